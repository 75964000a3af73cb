#include "key_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace secure {

namespace {

constexpr size_t kHexChars = 2 * kKeyBytes;
constexpr size_t kBase64Chars = 44;  // 4 * ceil(32 / 3), with padding
// Longer content is surely not a key file; reading stops here.
constexpr size_t kMaxFileBytes = 128;

std::string describe(const char* path, const char* what) {
  std::string m = "key file ";
  m += path;
  m += ": ";
  m += what;
  return m;
}

std::string describeErrno(const char* path, const char* what, int err) {
  std::string m = describe(path, what);
  m += ": ";
  m += std::strerror(err);
  return m;
}

// Reads at most size bytes of fd; -1 on a read error.
ssize_t readAll(int fd, char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t r = read(fd, buf + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Whether only the owner has access. One more form is accepted: a read-only file of root's user
// and group with group read, which is how a systemd credential (LoadCredential=) looks to a
// service with User=: systemd writes it 0400 for root and grants the service's user read access
// with an access-control entry, whose mask shows as the group bits (0440). Only root can have
// made such a file, and root's group is as trusted as root.
bool isPrivate(const struct stat& st) {
  if ((st.st_mode & 077) == 0) return true;
  return (st.st_mode & 0777) == 0440 && st.st_uid == 0 && st.st_gid == 0;
}

bool decodeKey(const char* text, size_t len, Key& out) {
  size_t binLen = 0;
  const char* end = nullptr;
  if (len == kHexChars) {
    return sodium_hex2bin(out.bytes, kKeyBytes, text, len, nullptr, &binLen, &end) == 0 &&
           binLen == kKeyBytes && end == text + len;
  }
  if (len == kBase64Chars) {
    return sodium_base642bin(out.bytes, kKeyBytes, text, len, nullptr, &binLen, &end,
                             sodium_base64_VARIANT_ORIGINAL) == 0 &&
           binLen == kKeyBytes && end == text + len;
  }
  return false;
}

}  // namespace

Key::Key(const Key& other) {
  std::memcpy(bytes, other.bytes, kKeyBytes);
}

Key& Key::operator=(const Key& other) {
  std::memcpy(bytes, other.bytes, kKeyBytes);
  return *this;
}

Key::~Key() {
  sodium_memzero(bytes, kKeyBytes);
}

bool sodiumReady() {
  // sodium_init is safe to call from several threads and again; 1 means "already done".
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool loadKeyFile(const char* path, Key& out, std::string& message) {
  if (!sodiumReady()) {
    message = describe(path, "the crypto library cannot be initialised");
    return false;
  }
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    message = describeErrno(path, "cannot be opened", errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    message = describeErrno(path, "cannot be examined", errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    message = describe(path, "is not a regular file");
    close(fd);
    return false;
  }
  if (!isPrivate(st)) {
    char what[160];
    std::snprintf(what, sizeof what,
                  "has mode %04o: group or others have access; only its owner may (chmod 600)",
                  static_cast<unsigned>(st.st_mode & 07777));
    message = describe(path, what);
    close(fd);
    return false;
  }
  char text[kMaxFileBytes + 1];
  ssize_t got = readAll(fd, text, sizeof text);
  int readErr = errno;
  close(fd);
  if (got < 0) {
    message = describeErrno(path, "cannot be read", readErr);
    return false;
  }
  size_t len = static_cast<size_t>(got);
  bool ok = len <= kMaxFileBytes;
  // One line end after the key is allowed (LF or CR LF).
  if (ok && len > 0 && text[len - 1] == '\n') len--;
  if (ok && len > 0 && text[len - 1] == '\r') len--;
  Key decoded;
  ok = ok && decodeKey(text, len, decoded);
  sodium_memzero(text, sizeof text);
  if (!ok) {
    message = describe(path,
                       "is not a key: expected 32 bytes as 64 hexadecimal digits or 44 Base64 "
                       "characters, then at most a line end (write one with brenso_keygen)");
    return false;
  }
  out = decoded;
  message.clear();
  return true;
}

bool writeKeyFile(const char* path, bool force, std::string& message) {
  if (!sodiumReady()) {
    message = describe(path, "the crypto library cannot be initialised");
    return false;
  }
  if (force && unlink(path) != 0 && errno != ENOENT) {
    message = describeErrno(path, "cannot be replaced", errno);
    return false;
  }
  // O_EXCL: never write into a file that exists (with force it was just removed), so that the
  // new key is never readable under an old file's wider mode.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      message = describe(path, "exists; give --force to replace it");
    } else {
      message = describeErrno(path, "cannot be created", errno);
    }
    return false;
  }
  Key key;
  randombytes_buf(key.bytes, kKeyBytes);
  char text[kHexChars + 2];
  sodium_bin2hex(text, kHexChars + 1, key.bytes, kKeyBytes);
  text[kHexChars] = '\n';
  // The mode given to open is narrowed by the umask only; set it exactly all the same.
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < kHexChars + 1) {
    ssize_t w = write(fd, text + done, kHexChars + 1 - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<size_t>(w);
  }
  sodium_memzero(text, sizeof text);
  ok = ok && fsync(fd) == 0;
  int err = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(path);
    message = describeErrno(path, "cannot be written", err);
    return false;
  }
  message = describe(path, "written with a new key (mode 0600)");
  return true;
}

}  // namespace secure
