/*
 * Formats a failure's report where it is raised; the closing line feed, and for some sites the
 * dump text, are added later by complete().
 */
#include "struct_dump/diagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace DumpStruct {

Diagnostic reportOf(const Site& site, const char* format, ...) {
    Diagnostic d{&site, "Error in dumpStruct line " + std::to_string(site.number) + ": "};
    va_list ap;
    va_start(ap, format);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    // n excludes the terminating null, so 255 characters still fit; 256 need the second pass. A
    // negative n leaves only the prefix.
    if (n > 0 && static_cast<size_t>(n) < sizeof small) {
        d.text.append(small, static_cast<size_t>(n));
    } else if (n > 0) {
        const size_t at = d.text.size();
        d.text.resize(at + static_cast<size_t>(n) + 1);
        va_start(ap, format);
        std::vsnprintf(&d.text[at], static_cast<size_t>(n) + 1, format, ap);
        va_end(ap);
        d.text.resize(at + static_cast<size_t>(n));
    }
    return d;
}

std::string Diagnostic::complete(const char* dumpText) const {
    std::string report = text;
    // For other endings dumpText is not read.
    if (site->ending == Ending::ERROR_WITH_TEXT) report.append("; buf=").append(dumpText);
    report += '\n';
    return report;
}

}  // namespace DumpStruct
