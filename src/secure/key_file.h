// The key file shared by the sender and the receiver: 32 random bytes written as 64 hexadecimal
// digits or as 44 Base64 characters (standard alphabet, with its "=" padding), optionally followed
// by a line end. Only its owner may have access to it: a file that group or others may read,
// write or execute is refused, because whoever reads it can watch and steer every camera. The one
// exception is a read-only file of root's user and group with group read (mode 0440), the form
// of a systemd credential that the service reads through an access-control entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace secure {

constexpr size_t kKeyBytes = 32;

struct Key {
  uint8_t bytes[kKeyBytes] = {};
  Key() = default;
  Key(const Key& other);
  Key& operator=(const Key& other);
  ~Key();  // wipes the bytes
};

// Reads the key file at path into out. On failure returns false and sets message to one line
// that names the file and the reason (never any of the file's content).
bool loadKeyFile(const char* path, Key& out, std::string& message);

// Writes a new random key as hexadecimal digits and a newline to a new file at path with mode
// 0600. An existing file is refused unless force is set, in which case it is replaced. On failure
// returns false with message set; on success message says what was written.
bool writeKeyFile(const char* path, bool force, std::string& message);

// Initialises libsodium once (thread-safe); false when it cannot be used.
bool sodiumReady();

}  // namespace secure
