// Merge mode: decoded text files of a folder merged into one file sorted by timestamp.
#pragma once

#include <string>
#include <vector>

#include "base/files.h"
#include "base/writer.h"

// Runs a merge for the command-line words `args` ("-MERGE", the source folder, then "-o FOLDER"
// and "-f NAME" in any order). What the run reports goes to `out`, its errors to `err`; returns
// the exit status: 0, or 1 when the run was refused or a file could not be read or written (the
// merged file then keeps its previous content, or stays absent).
// `showProgress`: a progress line on `err` while the files are rewritten and sorted.
// `outputs`: the identity of the caller's standard output (named so when refused), which must not
// be an input of the merge.
int mergeDecodedHb(const std::vector<std::string>& args, Writer& out, Writer& err, bool showProgress = false,
                   const std::vector<FileId>& outputs = {});

// Order of two rewritten lines (each ends at its '\n'): their texts from the fourth character on,
// compared byte by byte with lower-case letters taken as upper case; a text that ends first is less.
bool mergeKeyLess(const char* a, const char* b);

// Sorts rewritten lines by mergeKeyLess; lines of equal key keep their order.
void mergeSortLines(std::vector<const char*>& lines);

// The sequence field of the `counter`-th line of a brace block: "000" to "999", then one ':'
// per digit beyond three before the number (":1000", "::10000"), so that it sorts after "999".
std::string mergeSequenceText(long counter);
