// The command-line toolkit every program uses (host/cli.h): the number
// parses' edges, and how one walk over the arguments takes flags, values,
// aliases and operands and says what is wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/cli.h"
#include "host/runtime.h"

namespace {

// Each case parses into the range -3 to 100; the output starts at -1000 so a refused text is seen
// to leave it untouched: "101" is one over the top, "7x" and "1e2" have text after the digits.
TEST(Cli, NumbersAreTheWholeTextWithinTheirRange) {
  struct Case {
    const char* text;
    bool ok;
    long value;
  } const longs[] = {
      {"7", true, 7},   {"-3", true, -3}, {"100", true, 100}, {"101", false, 0},
      {"-4", false, 0}, {"", false, 0},   {"7x", false, 0},   {"x7", false, 0},
      {"1e2", false, 0}, {"99999999999999999999", false, 0},
  };
  for (const Case& c : longs) {
    long v = -1000;
    EXPECT_EQ(parse_long(c.text, -3, 100, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : -1000) << c.text << (c.ok ? "" : ": untouched on failure");
  }
  long v = 0;
  // A null text is refused; a last argument of 16 reads hexadecimal, so "ff00aa" gives 0xFF00AA,
  // inside the bound 0xFFFFFF.
  EXPECT_FALSE(parse_long(nullptr, 0, 1, &v));
  EXPECT_TRUE(parse_long("ff00aa", 0, 0xFFFFFF, &v, 16));
  EXPECT_EQ(v, 0xFF00AA);

  // Doubles within -40 to 24: "1e1" is 10 and taken, "24.01" is just over, and "nan", "inf" and a
  // trailing space are refused.
  struct DoubleCase {
    const char* text;
    bool ok;
  } const doubles[] = {{"-40", true}, {"24", true}, {"2.5", true}, {"1e1", true}, {"24.01", false},
                       {"nan", false}, {"inf", false}, {"", false}, {"3 ", false}};
  for (const DoubleCase& c : doubles) {
    double d = 0;
    EXPECT_EQ(parse_double(c.text, -40, 24, &d), c.ok) << c.text;
  }
}

// With a cap of 7200 seconds, "1:02:03" is 3600 + 120 + 3 = 3723 and "2:00:01" is 7201, refused.
// The first field has no upper limit ("100:00" is 6000), later ones stay below 60 with at most two
// digits, and only the last field may carry a fraction.
TEST(Cli, ClockTimesInSecondsMinutesAndHours) {
  struct Case {
    const char* text;
    bool ok;
    double seconds;
  } const cases[] = {
      {"90", true, 90},         {"1:30", true, 90},        {"1:30.5", true, 90.5},  {"0.3", true, 0.3},
      {"1:02:03", true, 3723},  {"01:05", true, 65},       {"0:7", true, 7},        {"100:00", true, 6000},
      {"1:60", false, 0},       {"1:030", false, 0},       {"1:2:3:4", false, 0},   {"", false, 0},
      {":30", false, 0},        {"1:", false, 0},          {"1.5:30", false, 0},    {"1.", false, 0},
      {"1.5e3", false, 0},      {"-5", false, 0},          {"1:30 ", false, 0},     {"2:00:01", false, 0},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    double t = -1;
    EXPECT_EQ(parse_clock(c.text, 7200, &t), c.ok) << c.text;
    EXPECT_EQ(t, c.ok ? c.seconds : -1) << c.text;
  }
}

// Everything one cli_parse run leaves behind: its status, printed text, and what the option and
// operand callbacks stored.
struct Parsed {
  int status;
  std::string out, err;
  bool flag = false;
  long level = 0;
  std::vector<std::string> operands;
};

// argv points into the strings of `args`, which live until parse returns. An option handler
// reports success as a bool; the operand callback returns an error message, empty when it accepts.
Parsed parse(std::vector<std::string> args) {
  Parsed p{};
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  const std::vector<CliOption> options = {
      {"--flag", nullptr, nullptr, [&p](const char*) { return p.flag = true; }},
      {"--level", "-l", "a level from 0 to 9", [&p](const char* v) { return parse_long(v, 0, 9, &p.level); }},
  };
  p.status = cli_parse(int(argv.size()), argv.data(), options, " [--flag] [--level N] FILE...\n",
                       [&p](const char* a) -> std::string {
                         if (std::string(a) == "bad") return "no bad files";
                         p.operands.push_back(a);
                         return "";
                       },
                       &p.out, &p.err);
  return p;
}

TEST(Cli, OneWalkTakesFlagsValuesAliasesAndOperands) {
  set_program_name("prog");
  // Level is set to 4 and then to 7; "-" lands among the operands in order; status -1 means the
  // walk ended without help, version or error.
  Parsed p = parse({"a", "--flag", "-l", "4", "-", "--level", "7", "b"});
  EXPECT_EQ(p.status, -1) << p.err;
  EXPECT_TRUE(p.flag);
  EXPECT_EQ(p.level, 7) << "the last one counts";
  EXPECT_EQ(p.operands, (std::vector<std::string>{"a", "-", "b"})) << "'-' is an operand";
  EXPECT_EQ(p.out + p.err, "");

  // A value is the next argument, whatever it looks like.
  p = parse({"--level", "--flag"});
  // "--flag" was taken as the value for --level, failed the 0 to 9 parse, and so never set the
  // flag.
  EXPECT_EQ(p.status, 2);
  EXPECT_EQ(p.err, "prog: --level needs a level from 0 to 9\nTry 'prog --help' for the options.\n");
  EXPECT_FALSE(p.flag);

  // The first deciding argument wins: "--help" ahead of "--bogus" prints usage with status 0, the
  // other order stops on the unknown option with status 2.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } const cases[] = {
      {{"--help", "--bogus"}, 0, "usage: prog [--flag] [--level N] FILE...\n", ""},
      {{"-h"}, 0, "usage: prog [--flag] [--level N] FILE...\n", ""},
      {{"-l"}, 2, "", "prog: -l needs a level from 0 to 9\nTry 'prog --help' for the options.\n"},
      {{"--level", "10"}, 2, "", "prog: --level needs a level from 0 to 9\nTry 'prog --help' for the options.\n"},
      {{"--bogus", "--help"}, 2, "", "prog: unknown option --bogus\nTry 'prog --help' for the options.\n"},
      {{"a", "bad"}, 2, "", "prog: no bad files\nTry 'prog --help' for the options.\n"},
  };
  for (const Case& c : cases) {
    Parsed r = parse(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // The version text begins with the program name and a space.
  Parsed version = parse({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("prog ", 0), 0u) << version.out;
}

}  // namespace
