// Downlink PHY trace entries (EntryId 5).
#pragma once

#include "core/hb.h"

int printTrace(const SEntry& e);
