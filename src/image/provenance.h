// Whether a target image can be the image that wrote a dump. An image of another build, or of
// another core, is read like the right one: its texts come out of the wrong addresses without a
// sound. Three tests of what the dump and the image say of themselves, each able only to speak
// against the image, never to prove it right, each silent where it cannot tell:
//   core     the core the State Info names (DSP types 15-17, ARM types 18-19) against the code the
//            image holds (COFF and ELF C6000: DSP; ELF ARM and AArch64: ARM); the i386 and x86-64
//            images that stand in for targets on a workstation say nothing
//   formats  the distinct format and text addresses of the dump's formatted, large-data and
//            radio-data entries against the sections the target loads and the expanded ".cinit"
//            data: the target wrote addresses of its own texts, so the right image holds them all
//            but for damage; two or more outside, and half or more of all, is another image
//   version  an image that holds another version text of the dump's software (the same text but
//            for its numbers) and not the dump's own is another build; an image that holds no
//            version text of it at all says nothing
#pragma once

#include <cstdint>
#include <string>

#include "base/reader.h"

struct OutFileData;
class Writer;

// Distinct format and text addresses looked at per dump, at most, among its first entries: enough
// for a clear majority, and a dump of millions of entries is not read twice.
constexpr uint32_t PROVENANCE_SAMPLES = 64;
constexpr uint32_t PROVENANCE_ENTRIES = 65536;

struct Provenance {
    uint32_t addresses = 0;  // distinct format and text addresses sampled from the dump's entries
    uint32_t outside = 0;    // of them, outside every loaded section and initialised-data record
    std::string imageVersion;  // a version text of the same software but not the dump's; empty if none
    // Why the image cannot be the dump's, as the warning says it; empty when nothing speaks against it.
    std::string reason;
};

// Whether image address `addr` lies where the target has the image in its memory: a loaded
// section (not a debug section, which the text lookup also reads, all at address 0) or an
// expanded initialised-data record; false when `image` is null.
bool imageHoldsAddress(const OutFileData* image, uint32_t addr);

// Runs the tests in turn (core, formats, version) and stops at the first that speaks against the
// image. `loadOffset` is taken off every target address, as the formatted entries do.
Provenance checkProvenance(const OutFileData* image, const HbImage& dump, const SStateInfo& si, uint32_t loadOffset);

// One "quarnel: warning: " line on `err`, naming the dump and the image, when the image cannot be
// the one that wrote the dump; nothing otherwise (nor without an image).
void warnIfForeignImage(Writer& err, const char* dumpName, const char* imageName, const OutFileData* image,
                        const HbImage& dump, const SStateInfo& si, uint32_t loadOffset);
