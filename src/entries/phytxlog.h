// PhyTxLog.csv table and PHY TX log events (EntryId 25).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dump/entry.h"
#include "dump/record.h"

struct Session;
class Writer;

struct SPhyTxLogRow {
    int32_t rowIndex = 0;      // the row's number
    int32_t logId = 0;         // Log Id read for this row
    char logText[1000] = {};   // "<id>:<text>", output separator, value names and "=", NUL-terminated
    int32_t numValues = 0;     // value words an event of this id carries
    int32_t defined = 0;       // 1 when a record of the file defined this id

    // The name of each value, in the order of the values: "lnCelId" for the local cell id of a
    // cell-filtered output, then the record's value cells as the file spells them (without the
    // mark the loader puts on the last cell of a line). There are numValues of them, whatever the
    // 999 characters of logText kept, unless a file piles up more than kMaxValueNameBytes of them
    // for one id: the values after those have no name. Name i is valueName(i).
    static constexpr size_t kMaxValueNameBytes = size_t(1) << 20;
    size_t numValueNames() const { return valueNameEnds_.size(); }
    std::string_view valueName(size_t i) const {
        const uint32_t from = i == 0 ? 0 : valueNameEnds_[i - 1];
        return std::string_view(valueNames_).substr(from, valueNameEnds_[i] - from);
    }
    // Loading: the name of one more value (`n` bytes); all names are forgotten.
    void addValueName(const char* name, size_t n);
    void clearValueNames() {
        valueNames_.clear();
        valueNameEnds_.clear();
        valueNamesFull_ = false;
    }

private:
    std::string valueNames_;              // the names one after another
    std::vector<uint32_t> valueNameEnds_;  // where each ends in valueNames_
    bool valueNamesFull_ = false;          // a name passed the limit: the later values have none
};

// The loaded table. Ids 0..maxIndex are addressable; only rows that a record selected are stored,
// so a sparse file with a large id costs 4 bytes per unused id instead of a full row.
struct PhyTxLogTable {
    int32_t maxIndex = 0;
    std::vector<uint32_t> rowOf;  // per id: 0 = no row, else 1 + index into rows
    std::vector<SPhyTxLogRow> rows;

    const SPhyTxLogRow* find(uint32_t id) const {
        if (id >= rowOf.size() || rowOf[id] == 0) return nullptr;
        return &rows[rowOf[id] - 1];
    }
};

// The places PhyTxLog.csv is looked for, in order: the -csv path (`csvPath`) or, without one, the
// PHY include folder of a source tree around the working directory; then the working directory.
std::vector<std::string> phyTxLogCandidates(const std::string& csvPath);

// Locates and loads PhyTxLog.csv (the -csv path, else the PHY include folder of a source tree
// around the working directory, else the working directory) into run.csv. False when no file was
// found; a failure to read it ends the run.
bool parsePhyTxLog(Session& run);
// The same, reporting to `out` and `err`, into `table` (a fresh one, empty when the file is not
// found): what a run that shares one table among its dumps loads once.
bool loadPhyTxLog(Writer& out, Writer& err, const std::string& path, std::shared_ptr<PhyTxLogTable>& table);
// Number of values of a log id (0 for an id without a row or without a table).
uint32_t phyTxLogNumValues(const PhyTxLogTable* table, uint32_t logId);
// A log event: decoded with the table in a PHY run (the record's logRow names its values);
// otherwise, or for an id without a row, the record holds a notice and the walk searches the next
// entry.
Step readLogEvent(DumpContext& ctx, const SEntry& e, const EntryKind& kind, EntryRecord& r);
void printLogEvent(DumpContext& ctx, const EntryRecord& r);
