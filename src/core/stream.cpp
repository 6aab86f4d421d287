// PLACEHOLDER: replaced by the real implementation
#include "core/stream.h"
#include <cstdlib>
void multDeco_run(const char*, int) { std::exit(0); }
