// Reads one entry into its record as the walk does, inside the test process, so that tests can
// look at the fields a reader gave it by name and at the text printed from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/reader.h"
#include "base/writer.h"
#include "dump/context.h"
#include "dump/record.h"

namespace qt {

class EntryReader {
public:
    // A run with the options `o` (maxTraceLength 64); without them, a PHY run.
    explicit EntryReader(const RunOptions& o = phyRun());
    static RunOptions phyRun();
    ~EntryReader();

    RunOptions opt;
    Writer out, err;
    Session run;
    DumpContext ctx;
    SStateInfo si{};

    // Reads the entry at word 0 of `words` (followed by another entry's marker) into record();
    // returns the reader's step.
    Step read(std::vector<uint32_t> words);
    // Prints the record's text into `out` and returns what it printed.
    std::string print();
    const EntryRecord& record() const { return r_; }

    // The field named `name`; a test failure and an empty field when there is none.
    const Field& field(const char* name) const;
    bool has(const char* name) const;
    // The names of the record's fields, in order.
    std::vector<std::string> names() const;
    // The words of a Words field, and the text of a Text field.
    std::vector<uint32_t> words(const char* name) const;
    std::string text(const char* name) const;

private:
    HbImage img_;
    EntryRecord r_;
};

// An entry's words: marker, id (with hasData when `data` is not empty), ticks 0x10, `param`, then
// dataLength and `data`.
std::vector<uint32_t> entryOf(uint16_t id, uint32_t param, const std::vector<uint32_t>& data);

}  // namespace qt
