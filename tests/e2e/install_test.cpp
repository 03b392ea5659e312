// The installed tree (cmake --install, as make install runs it, staged under
// DESTDIR): the two programs under their installed names, working from
// there, and their manual pages, readable with man -l and in step with the
// programs' own --help and --version.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "support/process.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

// cmake --install is pointed at the parent of BIN_DIR, taken here as the build tree that holds the
// install rules.
const std::string BUILD_DIR = std::string(BIN_DIR) + "/..";

// True only for a regular file with all three execute bits set, so a failed stat, a directory or a
// file with mode 0744 gives false.
bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111;
}

// The long options a program's --help names.
std::set<std::string> options_of(const std::string& help) {
  std::set<std::string> found;
  // An option counts only at the start of a line or after a space or comma, so "  -a, --amp"
  // yields --amp; group 2 is the bare option, and the set drops repeats.
  std::regex option("(^|[ ,])(--[a-z][a-z-]*)");
  for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) found.insert((*it)[2]);
  return found;
}

TEST(Install, ProgramsAndManualPagesUnderThePrefix) {
  if (!have_program("cmake")) GTEST_SKIP() << "cmake not installed";
  Scratch dest;
  // With DESTDIR the /usr prefix is staged under the scratch directory, so /usr/bin/kestrinavo
  // lands at dest/usr/bin/kestrinavo.
  ProgramRun install = run_program("DESTDIR=" + dest.path() + " cmake --install " + BUILD_DIR + " --prefix /usr");
  ASSERT_EQ(install.status, 0) << install.out;
  std::set<std::string> files;
  // Each path has the staging prefix cut off so it compares with the absolute install paths;
  // directories are left out, and any extra or missing file fails the match.
  for (const auto& e : fs::recursive_directory_iterator(dest.path()))
    if (e.is_regular_file()) files.insert(e.path().string().substr(dest.path().size()));
  EXPECT_EQ(files, (std::set<std::string>{"/usr/bin/kestrinavo", "/usr/bin/kestrinavo-xmplay",
                                          "/usr/share/man/man1/kestrinavo-xmplay.1",
                                          "/usr/share/man/man6/kestrinavo.6"}));

  struct Program {
    std::string binary, page, built;
  };
  const Program programs[] = {
      {"/usr/bin/kestrinavo", "/usr/share/man/man6/kestrinavo.6", "demo"},
      {"/usr/bin/kestrinavo-xmplay", "/usr/share/man/man1/kestrinavo-xmplay.1", "xmplay"},
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(p.binary);
    // Dropping the leading '/' joins the install path below the staging directory.
    std::string binary = dest / p.binary.substr(1);
    ASSERT_TRUE(executable(binary));
    std::string name = fs::path(p.binary).filename().string();
    // It speaks under the name it was installed as.
    ProgramRun version = run_program(binary + " --version", false);
    EXPECT_EQ(version.status, 0);
    std::smatch v;
    // The whole output must match, newline included; v[1] keeps the version for the page check
    // below.
    ASSERT_TRUE(std::regex_match(version.out, v, std::regex(name + " ([0-9.]+)\n"))) << version.out;
    ProgramRun bad = run_program(binary + " --no-such-option");
    EXPECT_EQ(bad.status, 2);
    // The error must use the installed name, not the built name such as demo.
    EXPECT_EQ(bad.out, name + ": unknown option --no-such-option\nTry '" + name + " --help' for the options.\n");

    if (!have_program("man")) continue;
    // MANWIDTH=1000 keeps lines unwrapped so headings and options appear whole, and 2>&1 brings
    // man's warnings into out.
    ProgramRun page = run_program("MANWIDTH=1000 man --warnings -l " + (dest / p.page.substr(1)) + " 2>&1");
    ASSERT_EQ(page.status, 0) << page.out;
    EXPECT_EQ(page.out.find("warning"), std::string::npos) << page.out;
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "ENVIRONMENT", "EXIT STATUS",
                                "EXAMPLES"})
      EXPECT_NE(page.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    EXPECT_NE(page.out.find("kestrinavo " + std::string(v[1])), std::string::npos) << "the page's version";
    // Every option the program offers is in its page.
    std::string help = run_program(std::string(BIN_DIR) + "/" + p.built + " --help", false).out;
    std::set<std::string> options = options_of(help);
    // More than eight options ensures the regex found something, so the loop below cannot pass on
    // an empty set.
    EXPECT_GT(options.size(), 8u) << help;
    for (const std::string& o : options) EXPECT_NE(page.out.find(o), std::string::npos) << o << " is not in the page";
  }
}

// --help names each option once.
TEST(Install, HelpListsEveryOptionOnce) {
  for (const char* program : {"demo", "xmplay"}) {
    std::string help = run_program(std::string(BIN_DIR) + "/" + program + " --help", false).out;
    // The "-a, --amp" line starts with its short form, so it is matched whole; a false second from
    // insert means a repeat.
    std::regex line("\n  (--[a-z-]+|-a, --amp)");
    std::set<std::string> seen;
    for (std::sregex_iterator it(help.begin(), help.end(), line), end; it != end; ++it)
      EXPECT_TRUE(seen.insert((*it)[1]).second) << program << ": " << (*it)[1] << " twice";
    EXPECT_GT(seen.size(), 8u) << help;
  }
}

}  // namespace
