// Program version and build stamp.
#pragma once

extern const char QuarnelVersionstring[];
extern const char QuarnelBuildDateTime[];  // one stamp for the whole program
constexpr int QUARNEL_VERSION_MAJOR = 20;
constexpr int QUARNEL_VERSION_MINOR = 0;
