// The command-line toolkit every program shares: one form for usage errors,
// one parse for each kind of value, and one walk over the arguments driven
// by a program's table of options.
//
// Conventions: "--help" (or "-h") prints "usage: NAME" and the program's
// usage text to standard output; "--version" prints "NAME VERSION"; a usage
// error is two lines on standard error, "NAME: what" and "Try 'NAME --help'
// for the options.", with exit status 2. NAME is the name the program was
// started as (program_name()).
#pragma once
#include <functional>
#include <string>
#include <vector>

// The usage error's two lines in *err; returns 2, the exit status.
int usage_error(const std::string& what, std::string* err);

// A whole number (in `base`) or a decimal number within [lo, hi], the whole
// text; false for an empty or null text, trailing characters or a value out
// of range.
bool parse_long(const char* text, long lo, long hi, long* out, int base = 10);
bool parse_double(const char* text, double lo, double hi, double* out);
// A time in seconds: "90", "1:30", "1:30.5", "1:02:03" (hours, minutes and
// seconds; a field after the first is below 60, only the last may have a
// decimal fraction). False for anything else or more than `hi` seconds.
bool parse_clock(const char* text, double hi, double* out);

// One option of a program's table.
struct CliOption {
  const char* name;   // "--wav"
  const char* alias;  // another spelling ("-a"), or null
  const char* needs;  // what its value is ("a file name"), or null for a flag
  // Takes the value (null for a flag). False: "OPTION needs NEEDS".
  std::function<bool(const char* value)> take;
};

// Takes every argument of argv in turn: --help, --version, the options of
// the table (a value is the next argument, whatever it is), and operands
// (anything else not starting with '-', and "-" itself), which `operand`
// takes: it returns "" or what is wrong. Returns -1 to go on, 0 after
// --help or --version (text in *out), or 2 after a usage error (in *err).
int cli_parse(int argc, char** argv, const std::vector<CliOption>& options, const char* usage,
              const std::function<std::string(const char* argument)>& operand, std::string* out,
              std::string* err);

// Prints what a parse said (*out to standard output, *err to standard
// error) and passes its status on.
int cli_say(int status, const std::string& out, const std::string& err);
