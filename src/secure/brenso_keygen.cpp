// brenso_keygen [--force] FILE: writes a new random key for the sealed flow to FILE (mode 0600),
// to be copied to both the sender and the receiver over a channel that keeps it secret.
#include <cstdio>
#include <cstring>
#include <string>

#include "key_file.h"

int main(int argc, char** argv) {
  bool force = false;
  const char* path = nullptr;
  bool usage = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--force") == 0) {
      force = true;
    } else if (path == nullptr && argv[i][0] != '-') {
      path = argv[i];
    } else {
      usage = true;
    }
  }
  if (usage || path == nullptr) {
    std::fprintf(stderr,
                 "usage: brenso_keygen [--force] FILE\n"
                 "  writes a new key (32 random bytes as 64 hexadecimal digits) to FILE with mode "
                 "0600;\n  an existing FILE is replaced only with --force\n");
    return 2;
  }
  std::string message;
  bool ok = secure::writeKeyFile(path, force, message);
  std::fprintf(stderr, "%s\n", message.c_str());
  return ok ? 0 : 1;
}
