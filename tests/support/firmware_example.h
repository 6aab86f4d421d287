// The firmware example under examples/firmware/: how its image is built, and the recipe of its
// dump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qt {

// The cross-compiler's command that builds the image `out` from a copy of examples/firmware/ in
// the folder `sources` (run there): the options of firmware.rsp and a fixed debug prefix, so that
// the image does not depend on where the sources lie.
std::vector<std::string> firmwareBuildCommand(const std::string& sources, const std::string& out);

// The source line of the one event that main() of phy_app.c writes.
constexpr uint32_t FIRMWARE_EVENT_LINE = 232;

// The dump that the History Buffer holds after main() of examples/firmware/phy_app.c has run on
// the image `elf` (its bytes): every entry main() writes, with the addresses of the image's
// symbols and the bytes of its initialised globals as message payloads and data, followed by the
// State Info. Empty, with `error` set, when the image lacks a symbol the run needs.
std::string firmwareDump(const std::string& elf, std::string* error);
// The value of a symbol of the image `elf` (its bytes); 0 when it has none.
uint32_t firmwareSymbol(const std::string& elf, const std::string& name);

}  // namespace qt
