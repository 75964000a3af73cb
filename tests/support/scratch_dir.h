// A fresh folder for one test's files, removed with everything in it when the test ends:
//
//   ScratchDir dir;
//   ASSERT_TRUE(dir.ok());
//   std::string path = dir.file("packets.csv");
//
// Fixed names in the shared temporary folder collide when suites run in parallel, and files left
// there by root cannot be overwritten by the next user who runs the tests.
#pragma once

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/brenso-test-XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    if (!path_.empty()) nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  static int removeEntry(const char* p, const struct stat*, int, struct FTW*) {
    return std::remove(p);
  }
  std::string path_;
};
