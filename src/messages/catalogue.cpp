// PLACEHOLDER: replaced by the real implementation
#include "messages/catalogue.h"
void getMsgStrings(uint32_t, const char** m, const char** s) { if (m) *m = ""; if (s) *s = ""; }
void redef_DL_PHY_msgStrings(uint32_t, const char**, const char**) {}
