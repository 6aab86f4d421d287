// Tick synchronisation, UTC reconstruction and the timestamp prefix of every entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/reader.h"

class Writer;

// Time-base state of the last tick synchronisation; zero at start, kept over the dumps of a run
// except preScanDone.
struct STickSyncState {
    int synced;               // a tick-sync entry has been handled
    int preScanDone;          // the walk's one-time look-ahead for a sync has run (per dump)
    int ahead;                // the current sync lies later in the buffer than the entries timed by it
    uint32_t syncTicksLow;    // ticksLow of the last tick-sync entry
    int hyperFrame;           // tcplTime bits 0-1
    int frameNumber;          // tcplTime bits 2-11
    int subFrame;             // tcplTime bit 12
    int usInSubFrame;         // microseconds within the subframe at the sync
    double tickFrequencyMHz;  // ticks per microsecond, set by the dump set-up
};

struct SUTCTime {
    uint32_t year, month, day, hours, minutes, seconds, milliseconds;
    uint64_t microseconds;
};

// The time of one entry, for the outputs that carry it as fields (JSON Lines, the selection): the
// ticks, the radio time and the UTC date and time that its prefix shows.
struct EntryTime {
    enum class Sync : uint8_t { Ticks, NoUtc, Utc };  // ticks only; radio time but no UTC; both
    Sync sync = Sync::Ticks;
    uint32_t ticksLow = 0, ticksHigh = 0;
    uint32_t hyperFrame = 0, frame = 0, subFrame = 0, us = 0;  // radio time (Sync::NoUtc and Utc)
    SUTCTime utc{};                                           // Sync::Utc

    uint64_t ticks() const { return static_cast<uint64_t>(ticksHigh) << 32 | ticksLow; }
    bool radioKnown() const { return sync != Sync::Ticks; }
    bool utcKnown() const { return sync == Sync::Utc; }
    // Microseconds since 1970-01-01 of the UTC fields (Sync::Utc only), as the text shows them.
    int64_t utcMicros() const;
};

class TimeBase {
public:
    // `out` receives the prefixes and sync lines; `printSyncs` is -g.
    TimeBase(Writer& out, bool printSyncs) : out_(out), printSyncs_(printSyncs) {}

    // Room that putStamp needs: a sync notice and the longest prefix.
    static constexpr size_t STAMP_ROOM = 192;

    STickSyncState tickSync{};

    // Prints the UTC reference line and stores the reference of `stateInfo`, which must outlive
    // the dump's decoding.
    void UTCDisplayTimeInfo(const SStateInfo* stateInfo);
    // Handles a tick-sync entry (EntryId 9): applies it and prints its -g line; returns 5.
    int handleTickSyncEvent(unsigned ahead, const SEntry& entry);
    // Same, from the raw words (ticksLow, ticksHigh, tcplTime) of a sync built from the State Info.
    int handleTickSync(unsigned ahead, uint32_t ticksLow, uint32_t ticksHigh, uint32_t tcplTime);
    // The state update of a tick sync alone: later entries are timed from it.
    void applyTickSync(unsigned ahead, uint32_t ticksLow, uint32_t tcplTime);
    // A radio time: hyperframe, frame, subframe and microseconds within the subframe.
    struct Radio {
        uint32_t hyperFrame, frame, subFrame, us;
    };
    // The radio time of the last sync as its tcplTime packs it (its microseconds can pass 999).
    Radio syncPoint() const;
    // The -g line of a sync: its UTC text (from `t`, the entryTime of its ticks once applied), its
    // radio time `s` and ticks; `p` needs TICK_SYNC_ROOM bytes. Returns its end.
    static constexpr size_t TICK_SYNC_ROOM = 160;
    static char* putTickSyncLine(char* p, const EntryTime& t, const Radio& s, bool ahead);
    // -g: tick syncs print their line.
    bool printsSyncs() const { return printSyncs_; }
    // Writes the timestamp prefix of an entry at `p`, preceded by a sync notice when due, and
    // returns its end; `p` needs STAMP_ROOM bytes. The decoders compose their lines with it.
    char* putStamp(char* p, uint32_t ticksLow, uint32_t ticksHigh);
    char* stamp(char* p, const SEntry& e) { return putStamp(p, e.ticksLow(), e.ticksHigh()); }
    // With `keep`, every prefix printed leaves its time in lastStamp(): an output that carries the
    // times as fields takes it there instead of deriving it again.
    void keepStamps(bool keep) { keepStamps_ = keep; }
    const EntryTime& lastStamp() const { return lastStamp_; }
    // The time of an entry as its prefix shows it; no sync notice is decided (the prefix does that).
    void entryTime(EntryTime& t, const SEntry& e) { timeOf(t, e.ticksLow(), e.ticksHigh()); }
    EntryTime entryTime(uint32_t ticksLow, uint32_t ticksHigh) {
        EntryTime t;
        timeOf(t, ticksLow, ticksHigh);
        return t;
    }
    // Prints the timestamp prefix of an entry, preceded by a sync notice when due.
    void calcPrintTime(uint32_t ticksLow, uint32_t ticksHigh);
    // The prefix of an entry's own ticks.
    void stamp(const SEntry& e) { calcPrintTime(e.ticksLow(), e.ticksHigh()); }
    // The message buffer was frozen (EIDLomFreeze): no sync warnings until the next sync.
    void freeze() { HbFrozen_flag_ = 1; }
    // Writes the UTC text "<dd.mm hh:mm:ss.mmmuuu>" of a tick count into `out` (36 bytes).
    char* UTCGenerateInfoStr(char* out, uint32_t ticksLow, uint32_t ticksHigh);
    // The dump whose reference was in force has ended: no UTC text until the next reference.
    void endDump() { ptrToStateInfo_ = nullptr; }

    // The "time sync. might be lost" warning is in force.
    bool syncWarning() const { return syncWarningFlag_ != 0; }

    // The date and time last derived.
    SUTCTime currUTC{};

private:
    // The UTC text of a tick count, without a NUL, cut to 35 characters; returns its end.
    char* putUtc(char* p, uint32_t ticksLow, uint32_t ticksHigh);
    // The UTC date and time of a tick count into currUTC; false without a frequency or reference.
    bool deriveUtc(uint32_t ticksLow, uint32_t ticksHigh);

    void timeOf(EntryTime& t, uint32_t ticksLow, uint32_t ticksHigh);
    // Microseconds from the last tick sync to a tick count, by the sync's ahead rule.
    int64_t usSinceSync(uint32_t ticksLow) const;
    // The radio time `usDiff` microseconds after the last tick sync.
    Radio radioAt(int64_t usDiff) const;
    // The date `days` days after (later) or before the reference date, into currUTC.
    void deriveDate(bool later, uint64_t days);

    Writer& out_;
    bool printSyncs_;
    const SStateInfo* ptrToStateInfo_ = nullptr;
    uint64_t stateInfoTicks_64bits_ = 0;  // ticks at the UTC reference
    uint64_t UTCUpToHoursInTicks_ = 0;    // reference time of day in ticks since midnight
    int HbFrozen_flag_ = 0;               // message buffer frozen: no sync warnings
    bool keepStamps_ = false;
    EntryTime lastStamp_;
    int syncWarningFlag_ = 0;             // the "might be lost" warning is in force

    // Ticks per day of the frequency last used (computed again when the frequency changes).
    double ticksPerDayFrequency_ = 0;
    uint64_t ticksPerDay_ = 0;
    // The date last derived, by its distance from the reference date: entries come in time
    // order, so most share their day with the entry before, and the next day is one step on.
    struct DayCache {
        bool valid = false;
        uint32_t refYear = 0, refMonth = 0, refDay = 0;  // the reference date it was derived from
        bool later = false;                              // the distance counts forward
        uint64_t days = 0;                               // days from the reference
        uint32_t year = 0, month = 0, day = 0;           // the date
    } dayCache_;
};

// Moves `date` by `days` days; direction "add" or "sub" (any other text prints an error to `out`
// and leaves the date). The date moves one day at a time by the calendar's roll rule, also from a
// stored date outside the calendar; a year divisible by 4 is a leap year.
void UTCExtrapolateDaysMonthYear(SUTCTime& date, unsigned long long days, const char* direction, Writer& out);
// Splits microseconds since midnight into the time fields of `t`.
void UTCExtrapolateHhMmSsMsUs(SUTCTime& t, unsigned long long us);
