// PhyTxLog.csv table and PHY TX log events (EntryId 25).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dump/entry.h"

struct Session;

struct SPhyTxLogRow {
    int32_t rowIndex;       // the row's number
    int32_t logId;          // Log Id read for this row
    char logText[1000];     // "<id>:<text>", output separator, value names and "=", NUL-terminated
    int32_t numValues;      // value words an event of this id carries
    int32_t defined;        // 1 when a record of the file defined this id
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
// Number of values of a log id (0 for an id without a row or without a table).
uint32_t phyTxLogNumValues(const PhyTxLogTable* table, uint32_t logId);
// A log event: decoded with the table in a PHY run; otherwise, or for an id without a row, the walk
// searches the next entry.
Step printLogEvent(DumpContext& ctx, const SEntry& e, const EntryKind& kind);
