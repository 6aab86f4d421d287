/*
 * Defines the version text and the stamp of this file's last compilation.
 */
#include "core/version.h"

// Must agree with the header's major and minor numbers.
const char QuarnelVersionstring[] = "20.0";
const char QuarnelBuildDateTime[] = __DATE__ ", " __TIME__;
