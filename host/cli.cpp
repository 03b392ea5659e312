/*
 * Implements the shared command-line parsing. Its number and clock parsers accept the whole text
 * or nothing. One pass over argv sends each argument to --help, --version, a table option or the
 * operand callback. Every failure becomes a usage error string, which cli_say later prints.
 */
#include "host/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/runtime.h"
#include "show_version.h"

int usage_error(const std::string& what, std::string* err) {
  const std::string name = program_name();
  *err = name + ": " + what + "\nTry '" + name + " --help' for the options.\n";
  return 2;
}

bool parse_long(const char* text, long lo, long hi, long* out, int base) {
  if (text == nullptr || *text == 0) return false;
  char* end = nullptr;
  // Cleared first because strtol sets errno only on overflow, so a stale ERANGE would reject a
  // good value.
  errno = 0;
  const long v = std::strtol(text, &end, base);
  // A nonzero *end means trailing characters, though strtol still accepts leading blanks and a
  // sign.
  if (*end != 0 || errno != 0 || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool parse_double(const char* text, double lo, double hi, double* out) {
  if (text == nullptr || *text == 0) return false;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (*end != 0 || !std::isfinite(v) || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

bool parse_clock(const char* text, double hi, double* out) {
  if (text == nullptr || *text == 0) return false;
  double total = 0;
  int fields = 0;
  for (const char* p = text;;) {
    // One field: digits, on the last a decimal fraction too.
    const char* start = p;
    while (*p >= '0' && *p <= '9') ++p;
    const long digits = p - start;
    // Rejects an empty field, a fourth field, and more than two digits in any field after the
    // first. The first field may be any length, so "90" is 90 seconds.
    if (digits == 0 || ++fields > 3 || (fields > 1 && digits > 2)) return false;
    if (*p == '.') {
      const char* fraction = ++p;
      while (*p >= '0' && *p <= '9') ++p;
      if (p == fraction || *p != 0) return false;
    }
    // strtod: "0.3" is the double nearest 0.3.
    const double field = std::strtod(start, nullptr);
    if (fields > 1 && field >= 60) return false;
    // strtod stops at the ':' and so reads this field alone, and each field scales the total so
    // far by 60: for "1:30.5", total is 1, then 1 * 60 + 30.5 = 90.5.
    total = total * 60 + field;
    if (*p == 0) break;
    if (*p++ != ':') return false;
  }
  if (!(total <= hi)) return false;
  *out = total;
  return true;
}

int cli_parse(int argc, char** argv, const std::vector<CliOption>& options, const char* usage,
              const std::function<std::string(const char*)>& operand, std::string* out, std::string* err) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      *out = std::string("usage: ") + program_name() + usage;
      return 0;
    }
    if (std::strcmp(a, "--version") == 0) {
      *out = std::string(program_name()) + " " SHOW_VERSION "\n";
      return 0;
    }
    const CliOption* option = nullptr;
    for (const CliOption& o : options)
      if (std::strcmp(a, o.name) == 0 || (o.alias != nullptr && std::strcmp(a, o.alias) == 0)) option = &o;
    if (option != nullptr) {
      const char* value = nullptr;
      if (option->needs != nullptr) {
        if (i + 1 >= argc) return usage_error(std::string(a) + " needs " + option->needs, err);
        value = argv[++i];
      }
      if (!option->take(value))
        return usage_error(std::string(a) + (option->needs ? std::string(" needs ") + option->needs : " is not for here"),
                           err);
      continue;
    }
    // A lone "-" falls through to the operand callback.
    if (a[0] == '-' && a[1] != 0) return usage_error(std::string("unknown option ") + a, err);
    const std::string problem = operand(a);
    if (!problem.empty()) return usage_error(problem, err);
  }
  return -1;
}

int cli_say(int status, const std::string& out, const std::string& err) {
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return status;
}
