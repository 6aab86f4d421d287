// PLACEHOLDER: replaced by the real implementation
#include "merge/merge.h"
int mergeDecodedHb(int, const char**) { return 0; }
