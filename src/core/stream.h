// Stream mode over numbered dump files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dump/context.h"

// Words of the following file's head that are looked at for an entry marker.
constexpr int FOLLOWING_HEAD_WORDS = 500;

// The paths of the stream files a run of `num` files from `firstName` would list (the file after
// the last one included): the inputs of that run, for keeping its outputs off them.
std::vector<std::string> multDeco_inputFiles(const char* firstName, int num);

// The list file a run from `firstName` writes as its record; empty when the name holds no ".bin".
std::string multDeco_listPath(const char* firstName);

// Decodes `num` (>= 2) consecutive stream files starting with `firstName`.
void multDeco_run(Session& run, const char* firstName, int num);

// Finds the first number and the prefix of `firstName`, lists the stream files into `names`,
// writes them to the list file as a record and checks them for holes. Returns false (and does
// nothing) when the name holds no ".bin". The program's own lines (a list file that cannot be
// written, a folder that cannot be read) go to `err`. A failed write of the list file ends the run
// with status 1.
bool multDeco_createTempFileList(Writer& out, Writer& err, const char* firstName, int num, std::string& listPath,
                                 std::string& streamPrefix, int& lastFileUnchecked, std::vector<std::string>& names);

// Checks that the listed numbers run from the first one without a hole and that at least `num`
// files were listed; ends the run with status 1 otherwise.
void multDeco_checkSequenceHoles(Writer& out, const std::vector<std::string>& names, const char* firstName,
                                 int num, int& lastFileUnchecked);

// Opens the following file named by `listLine` (a bare name of the prefix's folder), reads its
// head into `followingHead` and warns when the head holds no entry marker. Only a regular file is
// opened; when it does not open, the run ends with the reason on `err`.
FILE* multDeco_openFollowingFile(Writer& out, Writer& err, const std::string& listLine,
                                 const std::string& streamPrefix, std::string& followingPath,
                                 uint32_t followingHead[FOLLOWING_HEAD_WORDS]);

// The prefix of a first stream file name: everything before its first "hbstr", or without one
// its directory part (up to and including the last '/' or '\'); may be empty.
std::string multDeco_streamPrefix(const char* firstName);

// The bare names of the stream files next to `streamPrefix`: files of its directory whose names
// start with its file-name part, match "*p???.bin" and contain one of the numbers first .. last
// as written with "%03d"; sorted by name without regard to letter case. Returns 0, or the errno
// of a directory that cannot be read.
int multDeco_listStreamFiles(const std::string& streamPrefix, long long first, long long last,
                             std::vector<std::string>& names);
