// Task switch, string, event, timer and test entries, and the shared data dump.
#pragma once

#include "core/hb.h"

int printTaskSwitch(const SEntry& e);
int printString(const SEntry& e);
int printEvent(const SEntry& e);
int printTimerDeregister(const SEntry& e);
int printTestEntry(const SEntry& e);
// Data dump shared by test entries and DL PHY traces; returns the words the entry occupies.
int printEntryData(const SEntry& e);
