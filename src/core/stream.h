// Stream mode over numbered dump files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/context.h"

// Words of the following file's head that are looked at for an entry marker.
constexpr int FOLLOWING_HEAD_WORDS = 500;

// The paths of the stream files a run of `num` files from `firstName` would list (the file after
// the last one included): the inputs of that run, for keeping its outputs off them.
std::vector<std::string> multDeco_inputFiles(const char* firstName, int num);

// Decodes `num` (>= 2) consecutive stream files starting with `firstName`.
void multDeco_run(Session& run, const char* firstName, int num);

// Finds the first number and the prefix of `firstName`, lists the stream files into the list
// file and checks them for holes. Returns false (and does nothing) when the name holds no ".bin".
bool multDeco_createTempFileList(Writer& out, const char* firstName, int num, std::string& listPath,
                                 std::string& streamPrefix, int& lastFileUnchecked);

// Checks that the listed numbers run from the first one without a hole and that at least `num`
// files were found; ends the run with status 1 otherwise.
void multDeco_checkSequenceHoles(Writer& out, const char* listPath, const char* firstName, int num,
                                 int& lastFileUnchecked);

// Opens the following file named by `listLine` (its line feed already cut), reads its head into
// `followingHead` and warns when the head holds no entry marker. Ends the run when the file
// does not open.
FILE* multDeco_openFollowingFile(Writer& out, const std::string& listLine, const std::string& streamPrefix,
                                 std::string& followingPath,
                                 uint32_t followingHead[FOLLOWING_HEAD_WORDS]);

// The prefix of a first stream file name: everything before its first "hbstr", or without one
// its directory part (up to and including the last '/' or '\'); may be empty.
std::string multDeco_streamPrefix(const char* firstName);

// The bare names of the stream files next to `streamPrefix`: files of its directory whose names
// start with its file-name part, match "*p???.bin" and contain one of the numbers first .. last
// as written with "%03d"; sorted by name without regard to letter case. False when the directory
// cannot be read.
bool multDeco_listStreamFiles(const std::string& streamPrefix, long long first, long long last,
                              std::vector<std::string>& names);
