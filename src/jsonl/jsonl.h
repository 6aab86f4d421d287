// JSON Lines output (--json FILE): one JSON object per line, rendered from the entry records.
//
// The objects of a run, each with its "type" (doc/quarnel-jsonl.schema.json describes them all;
// its version is SCHEMA_VERSION, written in the header):
//   header    once, first: tool, version, schema version, the command line
//   dump      per dump, after its set-up: file, image, target, tick frequency, UTC reference and
//             the State Info fields
//   entry     per selected entry: position, kind, ticks, UTC and radio time when known, the task it
//             names or the task known to run, its fields by name, the damage it met or what the
//             text says instead of decoding it, the payload of a message as a tree
//   dump_end  per dump: how its walk ended, reconstructions, words left, entries decoded and printed
//   end       once, last: the run's status, entries per kind, losses
//
// Numbers are JSON numbers; 64-bit values that may pass 2^53 (ticks) are decimal strings;
// addresses and raw 32-bit patterns are "0x%08x" strings; texts from the target keep every byte
// (bytes outside UTF-8 are escaped as \u00XX, see base/json.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

class Writer;
struct DumpContext;
struct EntryRecord;
struct Losses;
struct RunOptions;

class JsonLines {
public:
    // Removing or renaming a member of any object bumps it.
    static constexpr int SCHEMA_VERSION = 1;

    // Writes the header object; `version` is the program's.
    JsonLines(Writer& out, const RunOptions& opt, const char* version);
    JsonLines(const JsonLines&) = delete;
    JsonLines& operator=(const JsonLines&) = delete;

    // A dump's set-up is done: its dump object. `dsp` names its DSP type.
    void beginDump(const DumpContext& ctx, const char* fileName, const char* dsp);
    // A selected entry; with `text` (the HTML viewer's log), also the text the text printer wrote
    // for it, as "decoded_text".
    void entry(DumpContext& ctx, const EntryRecord& r, const std::string_view* text = nullptr);
    // The symbol at a task's address in the dump's image, empty when there is none.
    const std::string& taskName(const DumpContext& ctx, uint32_t address);
    // An entry was decoded (selected or not): counted by its kind's name.
    void decoded(const EntryRecord& r);
    // The dump's walk has ended, as `ended` says (null: its end was not recorded, such as a fatal
    // end); its dump_end object.
    void endDump(const DumpContext& ctx, const char* ended, uint32_t wordsLeft);
    // The run has ended with `status` (and `message` when a fatal condition ended it): the end object.
    void end(int status, const std::string& message, const Losses& losses);

private:
    static constexpr uint16_t kinds_ = 34;  // EntryIds with a row of their own; one more slot for the rest

    uint64_t totalDecoded() const {
        uint64_t n = 0;
        for (uint64_t k : decoded_) n += k;
        return n;
    }

    Writer& out_;
    bool dumpOpen_ = false;
    uint64_t dumpEntries_ = 0, dumpSelected_ = 0, selected_ = 0, dumps_ = 0;
    uint64_t dumpDecodedBase_ = 0;
    std::array<uint64_t, kinds_ + 1> decoded_{};  // by EntryId, the last slot for every id beyond
    std::array<const char*, kinds_ + 1> names_{};
    std::unordered_map<uint32_t, std::string> taskNames_;  // per dump: its image's symbols
};
