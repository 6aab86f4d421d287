/*
 * Gives the run-wide records their storage, zeroed before main, and an error exit that does not
 * unwind the stack.
 */
#include "core/globals.h"

#include <cstdio>
#include <cstdlib>

SCmd cmd;
int g_SCType;
SCorrInfo corrInfo;
int g_isARM;
uint32_t g_sharedObjectOffset;
const SStateInfo* ptrToStateInfo;

const char QuarnelVersionstring[] = "20.0";
const char QuarnelBuildDateTime[] = __DATE__ ", " __TIME__;

void error(const char* text) {
    std::fputs(text, stderr);
    std::exit(1);
}
