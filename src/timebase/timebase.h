// Tick synchronisation, UTC reconstruction and the timestamp prefix of every entry.
#pragma once

#include <cstdint>

#include "core/hb.h"

// Time-base state; zero at start, never reset during a run except preScanDone.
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
extern STickSyncState tickSync;

struct SUTCTime {
    uint32_t year, month, day, hours, minutes, seconds, milliseconds;
    uint64_t microseconds;
};
extern SUTCTime g_currUTC;
extern uint64_t g_stateInfoTicks_64bits;  // ticks at the UTC reference
extern uint64_t g_UTCUpToHoursInTicks;    // reference time of day in ticks since midnight
extern char g_UTCInfoStr[36];             // last UTC text
extern int g_HbFrozen_flag;               // message buffer frozen (EIDLomFreeze): no sync warnings

// Prints the UTC reference line and stores the reference; sets ptrToStateInfo.
void UTCDisplayTimeInfo(const SStateInfo* stateInfo);
// Handles a tick-sync entry (EntryId 9); returns 5.
int handleTickSyncEvent(unsigned ahead, const SEntry& entry);
// Same, from the raw words (ticksLow, ticksHigh, tcplTime) of a sync built from the State Info.
int handleTickSync(unsigned ahead, uint32_t ticksLow, uint32_t ticksHigh, uint32_t tcplTime);
// Prints the timestamp prefix of an entry, preceded by a sync warning when due.
void calcPrintTime(uint32_t ticksLow, uint32_t ticksHigh);
// Writes the UTC text "<dd.mm hh:mm:ss.mmmuuu>" of a tick count into `out` (36 bytes).
char* UTCGenerateInfoStr(char* out, uint32_t ticksLow, uint32_t ticksHigh);
// Moves g_currUTC's date by `days` days; direction "add" or "sub".
void UTCExtrapolateDaysMonthYear(unsigned long long days, const char* direction);
// Splits microseconds since midnight into g_currUTC's time fields.
void UTCExtrapolateHhMmSsMsUs(unsigned long long us);
