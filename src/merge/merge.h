// Merge mode: decoded text files of a folder merged into one file sorted by timestamp.
#pragma once

int mergeDecodedHb(int argc, const char** argv);
