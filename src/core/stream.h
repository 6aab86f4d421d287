// Stream mode over numbered dump files.
#pragma once

// Decodes `num` (>= 2) consecutive stream files starting with `firstName`; ends the program.
[[noreturn]] void multDeco_run(const char* firstName, int num);
