// PhyTxLog.csv table and PHY TX log events (EntryId 25).
//
// PhyTxLog.csv is text, one record per line, cells separated by ';'. Line 1 holds the headings:
// "Log Id" (decimal id of the record), "Message Text", a cell starting with "\"Output " (output kind;
// "cell-filtered SysLog" makes the local cell id the first value) and "Var 1" (first value name;
// every later column without another role names one more value). Lines are read in chunks of at
// most 998 characters; a longer line counts as several lines.
//
// A log event is an entry without data length: word 4 (param) holds the log id in its low 16 bits,
// words 5 .. 4 + numValues hold the values, numValues coming from the id's row of the table.
#include "entries/phytxlog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "dump/context.h"
#include "entries/simple.h"

namespace {

// Log ids of events are 16 bits wide, so larger ids in the file can never be printed: they neither
// enlarge the table nor get a row. This also bounds the table for any file content.
constexpr int64_t kMaxLogId = 0xFFFF;
// fgets with a buffer of 999 characters: at most 998 characters per line read.
constexpr size_t kLineChunk = 998;
constexpr size_t kLogTextMax = 999;
// Keeps 5 + numValues far from overflowing an int however many value cells a file repeats.
constexpr int32_t kMaxNumValues = 0x7FFFFF00;

constexpr char kPhySubPath[] = "C_Application/SC_PHY/SS_PHY_TX/Include/PhyTxLog.csv";
constexpr char kCsvName[] = "PhyTxLog.csv";

// Ends the run; the text belongs to the decoded output.
[[noreturn]] void fatal(const char* text) { throw FatalError{1, text, true}; }

// One line as fgets(buf, 999, f) gives it, with a CR LF line end read as LF (the file comes from
// a text-mode world); the text ends at a NUL byte as a C string would. Returns false at the end.
bool readCsvLine(FILE* f, std::string& line) {
    if (!readLine(f, line, kLineChunk, true)) return false;
    size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    return true;
}

void appendText(SPhyTxLogRow& row, const char* s, size_t n) {
    size_t len = strnlen(row.logText, kLogTextMax);
    size_t room = kLogTextMax - len;
    if (n > room) n = room;
    memcpy(row.logText + len, s, n);
    row.logText[len + n] = '\0';
}

// One more value of a row, named `name`; the count stops short of overflowing (and the names with it).
void addValue(SPhyTxLogRow& row, const char* name, size_t n) {
    if (row.numValues >= kMaxNumValues) return;
    row.numValues++;
    row.addValueName(name, n);
}

std::string currentDir() {
    std::vector<char> buf(512);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

}  // namespace

std::vector<std::string> phyTxLogCandidates(const std::string& csvPath) {
    std::string first;
    if (csvPath.empty()) {
        const std::string cwd = currentDir();
        size_t cut = cwd.find("T_Tools");
        if (cut == std::string::npos) cut = cwd.find("C_Test");
        first = cut != std::string::npos ? cwd.substr(0, cut) + kPhySubPath : std::string(kCsvName);
    } else {
        first.assign(csvPath, 0, 512);
    }
    return {first, kCsvName};
}

namespace {

// Opens a candidate table; one that is there but does not open (no permission, a FIFO) is named
// with its reason on the error stream, since the decoded text only says that none was found.
FILE* openCandidate(Writer& err, const std::string& path) {
    std::string reason;
    FILE* f = fopenRegular(path, reason);
    if (!f && reason != std::strerror(ENOENT)) err.printf("quarnel: %s: %s\n", path.c_str(), reason.c_str());
    return f;
}

// Finds the file: the -csv path, or the PHY include folder beside a T_Tools / C_Test working
// directory; either way the working directory is the last resort. `path` is left as given: the
// next dump of a stream run looks the file up the same way (a directory put there would not open).
FILE* locateCsv(Writer& out, Writer& err, const std::string& path) {
    const std::vector<std::string> candidates = phyTxLogCandidates(path);
    const std::string& candidate = candidates[0];
    FILE* f = openCandidate(err, candidate);
    if (f && candidate.find_first_of("/\\") != std::string::npos) {
        out.printf("PhyTxLog.csv found in %s\n\n", candidate.c_str());
        return f;
    }
    if (!f && candidates[1] != candidate) f = openCandidate(err, candidates[1]);
    if (f) {
        out.printf("PhyTxLog.csv found in current working directory: %s\n\n", currentDir().c_str());
        return f;
    }
    out.text("PhyTxLog.csv not found.\n\n");
    return nullptr;
}

// First pass: the largest id in the first cell of any line.
int32_t scanMaxIndex(FILE* f) {
    int64_t maxIndex = 0;
    std::string line;
    while (readCsvLine(f, line)) {
        size_t semi = line.find(';');
        const char* b = line.data();
        int64_t id = leadingNumber(b, b + (semi == std::string::npos ? line.size() : semi));
        if (id > maxIndex && id <= kMaxLogId) maxIndex = id;
    }
    return static_cast<int32_t>(maxIndex);
}

// Column numbers of the role headings; a missing heading stays at column 0.
struct Columns {
    size_t logId = 0, messageText = 0, output = 0, var1 = 0;
};

// The heading line is split as read (its last cell keeps the line end); empty cells count as columns.
Columns parseHeadings(const std::string& line) {
    Columns c;
    size_t k = 0, start = 0;
    for (;;) {
        size_t semi = line.find(';', start);
        std::string cell = line.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        if (cell == "Log Id")
            c.logId = k;
        else if (cell == "Message Text")
            c.messageText = k;
        else if (cell.compare(0, 8, "\"Output ") == 0)
            c.output = k;
        else if (cell == "Var 1")
            c.var1 = k;
        if (semi == std::string::npos) break;
        start = semi + 1;
        ++k;
    }
    return c;
}

// Marks empty cells with "*": between two adjacent ';' and in place of the line end, so that an
// empty value cell ends the record. A line without a line end (last line, or a cut long line)
// gets the "*" appended rather than losing its last character.
std::string markEmptyCells(const std::string& line) {
    std::string m;
    m.reserve(line.size() * 2 + 1);
    for (size_t i = 0; i < line.size(); ++i) {
        m.push_back(line[i]);
        if (line[i] == ';' && i + 1 < line.size() && line[i + 1] == ';') m.push_back('*');
    }
    if (!m.empty() && m.back() == '\n')
        m.back() = '*';
    else
        m.push_back('*');
    return m;
}

struct RecordState {
    long current = -1;         // index into rows of the row of the last Log Id cell, -1 none
    bool repeatedId = false;   // this record's Log Id was defined by an earlier record
};

void parseRecord(const std::string& raw, const Columns& col, PhyTxLogTable& t, RecordState& st) {
    const std::string line = markEmptyCells(raw);
    st.repeatedId = false;
    size_t pos = 0, k = 0;
    while (pos < line.size()) {
        // Split as strtok does: empty pieces (only a leading one is left after marking) are skipped.
        if (line[pos] == ';') {
            ++pos;
            continue;
        }
        size_t semi = line.find(';', pos);
        size_t end = semi == std::string::npos ? line.size() : semi;
        const char* cell = line.data() + pos;
        const size_t cellLen = end - pos;
        pos = end;

        SPhyTxLogRow* row = st.current >= 0 ? &t.rows[static_cast<size_t>(st.current)] : nullptr;
        if (k == col.logId) {
            int64_t id = leadingNumber(cell, cell + cellLen);
            if (id < 0 || id > t.maxIndex) {
                st.current = -1;
                return;  // no row: the rest of the record is ignored
            }
            uint32_t& slot = t.rowOf[static_cast<size_t>(id)];
            if (slot == 0) {
                t.rows.emplace_back();
                slot = static_cast<uint32_t>(t.rows.size());
            }
            st.current = static_cast<long>(slot) - 1;
            SPhyTxLogRow& r = t.rows[static_cast<size_t>(st.current)];
            st.repeatedId = r.defined != 0;
            r.rowIndex = r.logId = static_cast<int32_t>(id);
            r.defined = 1;
        } else if (k == col.messageText) {
            if (row) {
                snprintf(row->logText, sizeof row->logText, "%d:", row->logId);
                appendText(*row, cell, cellLen);
                // A repeated id describes the later record alone, so its value count restarts too.
                if (st.repeatedId) {
                    row->numValues = 0;
                    row->clearValueNames();
                }
            }
        } else if (k == col.output) {
            if (row) {
                if (cellLen == 20 && memcmp(cell, "cell-filtered SysLog", 20) == 0) {
                    appendText(*row, ": lnCelId", 9);
                    addValue(*row, "lnCelId", 7);
                } else {
                    appendText(*row, ": ", 2);
                }
            }
        } else if (k >= col.var1) {
            if (cell[0] == '*') break;  // first empty value cell ends the record
            if (row) {
                if (row->numValues > 0) appendText(*row, ",", 1);
                appendText(*row, cell, cellLen);
                // The last cell of a line carries the mark put in place of the line end.
                addValue(*row, cell, semi == std::string::npos ? cellLen - 1 : cellLen);
            }
        }
        ++k;
    }
    if (st.current >= 0) {
        SPhyTxLogRow& r = t.rows[static_cast<size_t>(st.current)];
        if (r.numValues > 0) appendText(r, "=", 1);
    }
}

}  // namespace

bool parsePhyTxLog(Session& run) {
    std::shared_ptr<PhyTxLogTable> table;
    const bool ok = loadPhyTxLog(run.out, run.err, run.opt.csvPath, table);
    run.csv = std::move(table);
    return ok;
}

bool loadPhyTxLog(Writer& out, Writer& err, const std::string& path, std::shared_ptr<PhyTxLogTable>& table) {
    table.reset(new PhyTxLogTable());
    PhyTxLogTable& PhyTxLog = *table;
    FILE* f = locateCsv(out, err, path);
    if (!f) return false;

    int32_t maxIndex = 0;
    try {
        maxIndex = scanMaxIndex(f);
    } catch (const std::bad_alloc&) {
        fatal("\nError: cannot allocate memory.");
    }
    try {
        PhyTxLog.maxIndex = maxIndex;
        PhyTxLog.rowOf.assign(static_cast<size_t>(maxIndex) + 1, 0);
    } catch (const std::bad_alloc&) {
        fatal("\nError: cannot allocate memory for PhyTxLog structure.");
    }
    clearerr(f);
    if (fseek(f, 0, SEEK_SET) != 0) fatal("\nError: cannot set file pointer to first byte.");

    try {
        std::string line;
        Columns col;
        if (readCsvLine(f, line)) col = parseHeadings(line);
        RecordState st;
        while (readCsvLine(f, line)) parseRecord(line, col, PhyTxLog, st);
    } catch (const std::bad_alloc&) {
        fatal("\nError: cannot allocate memory for PhyTxLog structure.");
    }
    fclose(f);
    return true;
}

void SPhyTxLogRow::addValueName(const char* name, size_t n) {
    // Only the piles of a hostile file reach the limit; it keeps the offsets within 32 bits.
    if (valueNamesFull_ || n > kMaxValueNameBytes - valueNames_.size()) {
        valueNamesFull_ = true;
        return;
    }
    valueNames_.append(name, n);
    valueNameEnds_.push_back(static_cast<uint32_t>(valueNames_.size()));
}

uint32_t phyTxLogNumValues(const PhyTxLogTable* table, uint32_t logId) {
    const SPhyTxLogRow* row = table ? table->find(logId) : nullptr;
    return row ? static_cast<uint32_t>(row->numValues) : 0;
}

// Log events: forms of their text.
enum LogForm : uint8_t { LOG_DECODED, LOG_NO_TABLE, LOG_NOT_PHY, LOG_UNDEFINED };

namespace {

// What the text says instead of decoding a log event.
const char NOTICE_NO_TABLE[] = "EIDLogEvent cannot be decoded, no PhyTxLog.csv found, try using '-csv' option.";
const char NOTICE_NOT_PHY[] = "EIDLogEvent only valid for System Component type \"PHY\".";
const char NOTICE_UNDEFINED[] = "Log Event found but unable to decode because LogId not defined in .csv file used";

}  // namespace

Step readLogEvent(DumpContext& ctx, const SEntry& e, const EntryKind&, EntryRecord& r) {
    if (ctx.isPHY() && !ctx.run.csvOk) {
        ++ctx.run.losses.logEventsNoTable;
        r.form = LOG_NO_TABLE;
        r.notice = NOTICE_NO_TABLE;
        return Step::search(0);
    }
    if (!ctx.isPHY()) {
        r.form = LOG_NOT_PHY;
        r.notice = NOTICE_NOT_PHY;
        return Step::search(0);
    }
    const uint32_t id = e.param() & 0xFFFFu;
    r.addUnsigned("log_id", id);
    const SPhyTxLogRow* row = ctx.run.csv ? ctx.run.csv->find(id) : nullptr;
    if (!row || !row->defined) {
        r.form = LOG_UNDEFINED;
        r.notice = NOTICE_UNDEFINED;
        return Step::search(0);
    }
    stampEntry(ctx, r);
    r.form = LOG_DECODED;
    r.logRow = row;
    r.addText("text", row->logText, strnlen(row->logText, sizeof row->logText));
    // The values as far as the dump holds them; the row says how many the text shows.
    r.addEntryWords("values", 5, static_cast<uint64_t>(row->numValues));
    return Step::consumed(row->numValues + 5);
}

void printLogEvent(DumpContext& ctx, const EntryRecord& r) {
    switch (r.form) {
    case LOG_NO_TABLE:
    case LOG_NOT_PHY:
        ctx.out.line(r.notice);
        return;
    case LOG_UNDEFINED:
        ctx.out.printf("Log Event found but unable to decode because LogId:%d not defined in .csv file used.\n",
                       static_cast<int>(r.field(0).u));
        return;
    default:
        break;
    }
    const std::string_view text = r.field(1).s;
    const Field& values = r.field(2);
    char* p = beginLine(ctx, r, text.size());
    p = putText(p, "PHY TX ");
    p = putBytes(p, text.data(), text.size());
    // The values "0x%x," and the last without its comma, a piece of them at a time; those beyond
    // the end of the dump read as 0, as the dump's words do there.
    const int32_t n = r.logRow->numValues;
    constexpr int32_t PIECE = 4096;
    for (int32_t i = 0; i < n;) {
        const int32_t end = n - i > PIECE ? i + PIECE : n;
        ctx.out.commit(p);
        p = ctx.out.reserve(static_cast<size_t>(end - i) * 11 + LINE_ROOM);
        for (; i < end; ++i) {
            p = putText(p, "0x");
            p = putHex(p, static_cast<uint64_t>(i) < values.count ? r.e.word(values.u + static_cast<uint64_t>(i)) : 0);
            if (i + 1 < n) *p++ = ',';
        }
    }
    *p++ = '\n';
    ctx.out.commit(p);
}
