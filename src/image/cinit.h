// Expansion of the run-length compressed initialised data (".cinit") of TI ELF images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/outfile_data.h"

// Largest total of expanded bytes kept for one image: a few compressed bytes can name runs of
// megabytes, so a hostile section must not be able to exhaust memory. The first record that
// would pass it ends the list. The fuzz build keeps the
// same logic at a smaller size: filling 256 MiB for one mutated input took seconds there.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr uint64_t CINIT_MAX_EXPANDED = 1ull << 20;
#else
constexpr uint64_t CINIT_MAX_EXPANDED = 256ull << 20;
#endif

// Builds the initialised-data list of `list` from the ".cinit" section `cinit` and the table base
// `cinitBase` (value of __TI_CINIT_Base). Returns false, leaving `list` empty, when the section is
// not run-length compressed (after a notice on `out`) or cannot be read; the image then has no list.
bool uncompress_cinit(FILE* file, uint64_t fileSize, const SectionInfo& cinit, uint32_t cinitBase,
                      std::vector<uint32_t>& list, Writer& out);

// Number of bytes the compressed block at `block` (its handler index byte) expands to. Reading
// stops at the end token or after `avail` bytes, whichever comes first.
uint64_t getUncompressedSize(const unsigned char* block, size_t avail);
// Writes the expansion of the block into `out` (room for `outCap` bytes, never exceeded) and
// returns the number of bytes written.
uint64_t uncompress(const unsigned char* block, size_t avail, unsigned char* out, size_t outCap);
