#pragma once
#include <string>

#include "host/runtime.h"

// Parses the command line into run_options(). Returns -1 to go on, or the
// exit status to leave with (0 after --help, 2 after a usage error); messages
// go to *out / *err.
int parse_options(int argc, char** argv, RunOptions* options, std::string* out, std::string* err);
