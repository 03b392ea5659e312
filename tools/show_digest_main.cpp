// show_digest HASHES DIGEST: folds a run's --hashes file into the short
// digest committed with the tests (`make show-digest` makes it).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/show_digest.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: show_digest HASHES DIGEST\n"
                "Writes the digest of HASHES (made by demo --headless --hashes) to DIGEST\n"
                "(-: standard output): one line per second of frames and the whole-sound line.\n");
    return 0;
  }
  // Wrong usage exits with 2, while an unreadable or invalid file exits with 1.
  if (argc != 3) {
    std::fprintf(stderr, "show_digest: needs HASHES and DIGEST (--help for usage)\n");
    return 2;
  }
  // Binary mode keeps any carriage returns, so the hashes see exactly the file's bytes.
  std::ifstream f(argv[1], std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "show_digest: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream text;
  text << f.rdbuf();
  std::string digest, why;
  if (!show_digest(text.str(), &digest, &why)) {
    std::fprintf(stderr, "show_digest: %s: %s\n", argv[1], why.c_str());
    return 1;
  }
  // A DIGEST of - writes straight to standard output with no temporary file.
  if (std::string(argv[2]) == "-") {
    std::fputs(digest.c_str(), stdout);
    return 0;
  }
  // Replaced only once complete.
  const std::string part = std::string(argv[2]) + ".part";
  // The digest is written to DIGEST.part and renamed over DIGEST only after the close has
  // succeeded.
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  out << digest;
  out.close();
  // If either the write or the rename fails, the .part file is deleted and DIGEST is not replaced.
  if (!out || std::rename(part.c_str(), argv[2]) != 0) {
    std::remove(part.c_str());
    std::fprintf(stderr, "show_digest: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
