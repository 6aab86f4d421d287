// How the structure dumper ends a dump early: the reporting sites of diagnostics.def and the
// values that are thrown to Dumper::dump.
#pragma once

#include <cstdint>
#include <string>

namespace DumpStruct {

// Every failure inside the dumper is thrown and caught in Dumper::dump: a plain exceptionType
// when there is nothing to report, a Diagnostic of its reporting site otherwise.
typedef int exceptionType;
constexpr exceptionType EXC_ERROR = 1;      // the dump failed
constexpr exceptionType EXC_STOP = 2;       // a value reaches past the end of the caller's data
constexpr exceptionType EXC_NOT_FOUND = 3;  // no typedef or structure of that name

// A reporting site of the dumper (diagnostics.def): how it ends the dump, and its text.
enum class Ending : uint8_t { ERROR, ERROR_WITH_TEXT, ERROR_AFTER_OUTPUT, STOP };
struct Site {
    const char* name;
    unsigned number;
    Ending ending;
    const char* text;  // a printf format
};

namespace sites {
#define DUMP_SITE(NAME, NUMBER, ENDING, TEXT)     \
    inline constexpr char NAME##_TEXT[] = TEXT; \
    inline constexpr Site NAME{#NAME, NUMBER, Ending::ENDING, NAME##_TEXT};
#include "struct_dump/diagnostics.def"
#undef DUMP_SITE
inline constexpr Site ALL[] = {
#define DUMP_SITE(NAME, NUMBER, ENDING, TEXT) NAME,
#include "struct_dump/diagnostics.def"
#undef DUMP_SITE
};
}  // namespace sites

// A report of a site: "Error in dumpStruct line N: " and the site's text with its values. A site
// that shows the dump text gets it from whoever catches the report, which knows what was printed.
struct Diagnostic {
    const Site* site;
    std::string text;  // without the dump text and the closing line feed

    exceptionType kind() const { return site->ending == Ending::STOP ? EXC_STOP : EXC_ERROR; }
    bool flushOutFirst() const { return site->ending == Ending::ERROR_AFTER_OUTPUT; }
    // The whole report, `dumpText` being what the dump had printed when the site was reached.
    std::string complete(const char* dumpText) const;
};

Diagnostic reportOf(const Site& site, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The report of the site NAME of diagnostics.def; the compiler checks the values against its text.
#define DUMP_REPORT(NAME, ...) \
    ::DumpStruct::reportOf(::DumpStruct::sites::NAME, ::DumpStruct::sites::NAME##_TEXT, ##__VA_ARGS__)
// Ends the dump with that report.
#define DUMP_FAIL(NAME, ...) throw DUMP_REPORT(NAME, ##__VA_ARGS__)

}  // namespace DumpStruct
