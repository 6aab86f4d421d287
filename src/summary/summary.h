// The crash summary (--summary FILE): one JSON object for a run, printed from the entry records
// the walk hands it, as the JSON Lines are. doc/quarnel-summary.schema.json describes it; its
// version is SCHEMA_VERSION, written in the object.
//
// It holds what a person triaging many dumps looks at first: the time span of the entries
// printed, their count per kind, how each dump's walk ended, the damage and losses, per task the
// last entry and the last message sent and received, the last error events, and a signature
// that is the same for two dumps that ended the same way (see signatureBasis in summary.cpp and
// the README).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class Writer;
struct DumpContext;
struct EntryRecord;
struct Losses;
struct RunOptions;

class Summary {
public:
    // Removing or renaming a member bumps it.
    static constexpr int SCHEMA_VERSION = 1;
    // Error events kept, and of them the newest that go into the signature.
    static constexpr size_t LAST_ERRORS = 8;

    Summary(Writer& out, const RunOptions& opt, const char* version);
    Summary(const Summary&) = delete;
    Summary& operator=(const Summary&) = delete;

    void beginDump(const DumpContext& ctx, const char* fileName);
    // An entry was decoded (selected or not).
    void decoded() { ++decoded_; }
    // A selected entry, its time derived.
    void entry(DumpContext& ctx, const EntryRecord& r);
    void endDump(const DumpContext& ctx, const char* ended, uint32_t wordsLeft);
    // The run has ended with `status` (`message`: the text of a fatal end): the object is written.
    void end(int status, const std::string& message, const Losses& losses);

    // One entry as the summary keeps it: copies, since a record's views end with its entry.
    struct Event {
        uint32_t word = 0;
        uint16_t id = 0;
        std::string kind;
        uint64_t ticks = 0;
        std::string utc, radio;  // empty when not known
        bool hasTask = false;
        uint32_t task = 0;
        std::string taskName;
        // The fields that say what happened, by their JSON names; absent when the kind has none.
        std::string message, format, text, file;
        bool hasMessageId = false, hasSeverity = false, hasLine = false;
        uint64_t messageId = 0, severity = 0, line = 0;
    };

    // The lines the signature is the hash of (summary.cpp says what goes in).
    std::vector<std::string> signatureBasis() const;

private:
    struct Task {
        uint64_t entries = 0;
        Event last, lastSent, lastReceived;
        bool sent = false, received = false;
    };
    struct DumpEnd {
        std::string file;
        std::string ended;  // empty: not recorded (a fatal end)
        bool endedKnown = false;
        int reconstructions = 0;
        uint32_t wordsLeft = 0;
        uint64_t entries = 0, selected = 0;
    };

    const std::string& taskName(const DumpContext& ctx, uint32_t address);

    Writer& out_;
    const RunOptions& opt_;
    std::string version_;
    uint64_t decoded_ = 0, selected_ = 0, damaged_ = 0;
    uint64_t dumpDecodedBase_ = 0, dumpSelectedBase_ = 0;
    bool any_ = false;
    Event first_, last_;
    std::map<std::string, uint64_t> perKind_;
    std::map<uint32_t, Task> tasks_;  // by address: a stable order
    std::deque<Event> errors_;        // the newest LAST_ERRORS, oldest first
    std::vector<DumpEnd> dumps_;
    std::unordered_map<uint32_t, std::string> taskNames_;  // per dump: its image's symbols
};
