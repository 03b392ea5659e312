// A scratch directory of the test's own, removed with everything in it.
#pragma once
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/show_test_XXXXXX";
    dir_ = mkdtemp(name) ? name : "/tmp";
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string operator/(const std::string& f) const { return dir_ + "/" + f; }
  const std::string& path() const { return dir_; }
  // The names in the directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }

 private:
  std::string dir_;
};
