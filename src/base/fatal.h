// The one way a fatal condition leaves the library: thrown where it is found, caught at the
// library's entry points and turned into their returned status; the program prints the text and
// exits in one place.
#pragma once

#include <string>

struct FatalError {
    int status;
    std::string message;
    bool toStdout = false;  // the text belongs to the decoded output (else standard error)
};
