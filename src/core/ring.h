// One dump as set-up leaves it to the walk, and the ring they both move through: the one step from
// an entry to the next, the marker search of every recovery and the search for an entry that can
// be trusted (--resync).
//
// Ring layout: an optional LOM header of startOffset bytes (DSP targets), the ring of entries
// up to wrapOffset (wrapped) or currOffset (never wrapped), the validity flag at currOffset,
// unused words, and the 61-word State Info at the end of the dump.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/reader.h"
#include "dump/context.h"
#include "dump/record.h"

// Everything the walk needs of one dump.
struct Dump {
    Dump(Session& run, HbImage& image) : ctx(run), img(image) {}
    DumpContext ctx;
    HbImage& img;
    SStateInfo si;             // State Info as the walk sees it (after stream / freeze changes)
    uint32_t stateInfoIndex;   // words - 61
    uint32_t nWords;           // words left to decode
    uint32_t ringStart;        // where the walk goes on after wrapOffset
    uint32_t start;            // first entry
    bool decodedWhole = false;  // an entry was followed by the next one's marker (--resync)
    uint64_t lastTicks = 0;     // the ticks of the last such entry
    EntryRecord record;         // the entry being decoded, reused from entry to entry
    bool selecting = false;     // some entries may not be printed (--since, --task, ...)
    bool resynced = false;      // the next entry was found by a search for a marker
    std::string htmlSpill;      // an entry's text flushed before the viewer page took it (Writer::startCapture)
    bool taskKnown = false;     // a task switch said which task runs
    uint32_t runningTask = 0;
    // How the walk ended, in words: set where it ends (the words used up, unless another end is said).
    const char* ended = nullptr;
};

[[noreturn]] inline void quit(int status, std::string message = std::string()) {
    throw FatalError{status, std::move(message)};
}

// Who steps: the walk takes a stream file's words as they lie (no wrap point, no end at
// currOffset) and, after a failed freeze, goes on past currOffset; its pre-scan looks ahead by
// the State Info's offsets alone.
enum class StepRule : uint8_t { Walk, PreScan };

// Where a step lands, and whether that still lies in the valid data (in a ring that never
// wrapped: before currOffset).
struct RingPos {
    uint64_t next;
    bool within;
};

// One step of `n` words from word `pos`: at or past the wrap point of a wrapped ring it lands on
// the ring's start.
RingPos ringStep(const Dump& d, uint64_t pos, uint64_t n, StepRule rule);

// Marker search used by every recovery: for k = 1..count looks at word p + k; returns k at a
// marker or at index `wrap` (when wrap is not 0), -1 at a validity flag, 0 when nothing matches
// within `count` words or before the end of the image.
int getNextValidEntry(const HbImage& img, uint32_t p, uint32_t count, uint32_t wrap);

// Where the entries of the ring end: its wrap point, or (never wrapped, or a stream file) the
// State Info.
uint64_t regionEnd(const Dump& d);

// A marker is found inside payloads too: a candidate is trusted only when its header reads as an
// entry (a known EntryId, a data flag of 0 or 1), its length fits before the end of the ring and
// the word after it starts the next entry (a marker) or ends the data (the validity flag, the end
// of the ring). An entry right before more damage has no such word after it: with `after` (the
// ticks of the last entry decoded whole) it is trusted too when its ticks follow those closely,
// which words of a payload that merely look like a header do not.
bool trustedEntry(const Dump& d, uint64_t q, const uint64_t* after = nullptr);

// What a search for a trusted entry found.
struct Found {
    enum class Kind { Entry, Flag, Nothing } kind;
    uint64_t at;      // the entry, or the validity flag
    uint32_t passed;  // words passed over before it
};

// The first trusted entry from word `from` on (that word included), within `count` words; a
// wrapped ring is followed across its wrap point. The validity flag ends the search unless the
// freeze failed (the flag is then distrusted, as the walk distrusts it).
Found findTrustedEntry(const Dump& d, uint64_t from, uint32_t count);
