// Loading and writing the key file: the accepted forms, the refusals and their messages.
#include "key_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// 00 01 02 .. 1f
const char kHexKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// Another spelling of the key in kHexKey: files with either text must load to the bytes that
// expectSequentialKey checks.
const char kBase64Key[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// Gives each test a folder of its own and removes it with everything the test left in it, so file
// names need to be unique only within one test.
class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/brenso_keyfile_" + std::to_string(getpid()) + "_XXXXXX";
    // mkdtemp edits its argument, so the pattern is copied to dir_, which then holds the real
    // path. The prefix, the process number and the suffix stay far below the 128 bytes.
    std::strcpy(dir_, pattern.c_str());
    ASSERT_NE(mkdtemp(dir_), nullptr);
  }
  void TearDown() override {
    std::string cmd = std::string("rm -rf ") + dir_;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Creates a file with exactly the given content and mode and returns its path.
  std::string write(const char* name, const std::string& content, mode_t mode) {
    std::string path = std::string(dir_) + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // The mode is set on the open descriptor after writing: the umask would filter a mode given to
    // open, but does not affect fchmod.
    EXPECT_EQ(fchmod(fd, mode), 0);
    close(fd);
    return path;
  }
  char dir_[128];
};

// Expects byte i to hold the value i, so a swapped, shifted or missing byte is reported with its
// position.
void expectSequentialKey(const secure::Key& key) {
  for (size_t i = 0; i < secure::kKeyBytes; i++) EXPECT_EQ(key.bytes[i], i) << "byte " << i;
}

// Runs one loader call per row. Rows about content have an accepted mode and rows about the mode
// have valid content, so each refusal has a single cause.
TEST_F(KeyFileTest, LoadsEachAcceptedFormAndRefusesTheRestNamingFileNotContent) {
  struct Case {
    const char* what;
    std::string content;
    mode_t mode;
    bool ok;
    const char* messagePart;
  };
  const std::string hex = kHexKey;
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  // Accepted are 64 hex digits in either case or the padded Base64 text, followed by at most one
  // line end, LF or CR LF. A second line end, a leading blank or a digit pair too few or too many
  // is refused. Owner-only modes 0600 and 0400 pass.
  const Case cases[] = {
      {"hex", hex, 0600, true, ""},
      {"hex with newline", hex + "\n", 0600, true, ""},
      {"upper-case hex with CR LF", upper + "\r\n", 0400, true, ""},
      {"Base64 with newline", std::string(kBase64Key) + "\n", 0600, true, ""},
      {"hex one byte short", hex.substr(0, 62) + "\n", 0600, false, "is not a key"},
      {"hex one byte long", hex + "20\n", 0600, false, "is not a key"},
      {"hex with a bad character", "g" + hex.substr(1), 0600, false, "is not a key"},
      {"Base64 without padding", std::string(kBase64Key, 43), 0600, false, "is not a key"},
      {"Base64 with a bad character", "*" + std::string(kBase64Key + 1), 0600, false,
       "is not a key"},
      {"two line ends", hex + "\n\n", 0600, false, "is not a key"},
      {"leading blank", " " + hex, 0600, false, "is not a key"},
      {"empty", "", 0600, false, "is not a key"},
      {"long file", std::string(4096, 'a'), 0600, false, "is not a key"},
      {"readable by others", hex + "\n", 0644, false, "mode 0644"},
      {"readable by group", hex + "\n", 0640, false, "mode 0640"},
      {"writable by group", hex + "\n", 0620, false, "only its owner"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new name for each row avoids reopening an earlier file, which with mode 0400 could not be
    // opened for writing by an ordinary user.
    std::string path = write(("key" + std::to_string(i++)).c_str(), c.content, c.mode);
    secure::Key key;
    // Starts with old text to show that a successful load clears the message.
    std::string message = "stale";
    EXPECT_EQ(secure::loadKeyFile(path.c_str(), key, message), c.ok) << message;
    if (c.ok) {
      EXPECT_EQ(message, "");
      expectSequentialKey(key);
    } else {
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
      // Messages may end up in a log, so neither the start of the hex text nor that of the Base64
      // text may appear in them, and the message must stay on one line.
      EXPECT_EQ(message.find(hex.substr(0, 16)), std::string::npos) << message;
      EXPECT_EQ(message.find("AAECAwQF"), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

TEST_F(KeyFileTest, RefusesMissingFileAndFolder) {
  const std::string missing = std::string(dir_) + "/absent";
  secure::Key key;
  std::string message;
  EXPECT_FALSE(secure::loadKeyFile(missing.c_str(), key, message));
  EXPECT_NE(message.find(missing + ": cannot be opened"), std::string::npos) << message;
  // The folder exists, so this refusal has to come from the check of the file type and carries a
  // different message from the missing file.
  EXPECT_FALSE(secure::loadKeyFile(dir_, key, message));
  EXPECT_NE(message.find("not a regular file"), std::string::npos) << message;
}

// Follows one path through creation, a refused overwrite and a forced one, loading the key after
// each step to compare the bytes.
TEST_F(KeyFileTest, WritesLoadableOwnerOnlyKeyAndReplacesOnlyWithForce) {
  const std::string path = std::string(dir_) + "/new.key";
  std::string message;
  ASSERT_TRUE(secure::writeKeyFile(path.c_str(), false, message)) << message;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask includes the set-user, set-group and sticky bits, so none of them may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // 64 hex digits and one newline.
  EXPECT_EQ(st.st_size, 65);
  secure::Key first;
  ASSERT_TRUE(secure::loadKeyFile(path.c_str(), first, message)) << message;

  // Without force an existing file stays as it was.
  EXPECT_FALSE(secure::writeKeyFile(path.c_str(), false, message));
  EXPECT_NE(message.find("--force"), std::string::npos) << message;
  secure::Key same;
  ASSERT_TRUE(secure::loadKeyFile(path.c_str(), same, message)) << message;
  // The refused call must leave the key itself unchanged, not just a file at that path.
  EXPECT_EQ(std::memcmp(first.bytes, same.bytes, secure::kKeyBytes), 0);

  // With force even a file others could read is replaced by a new owner-only one.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // The mode was widened to 0644 just before, so a replacement that kept the old file's mode would
  // fail the 0600 check below.
  ASSERT_TRUE(secure::writeKeyFile(path.c_str(), true, message)) << message;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  secure::Key second;
  ASSERT_TRUE(secure::loadKeyFile(path.c_str(), second, message)) << message;
  // Forcing makes a new key, so a peer that still holds the first one no longer matches.
  EXPECT_NE(std::memcmp(first.bytes, second.bytes, secure::kKeyBytes), 0);
}

// What systemd makes of LoadCredential= for a service with User=: the file is root's with mode
// 0400 and an access-control entry lets the service's user read it; the entry's mask shows as
// the group bits, so the file reads as mode 0440. Written here as the kernel's ACL attribute.
bool grantReadByAcl(const std::string& path, uid_t uid) {
  // Two 16-bit fields and one 32-bit field make 8 bytes without padding, so the array can be
  // copied as it stands: 4 bytes of version and 5 entries of 8 give a blob of 44 bytes.
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  // Fills the id of the entries that name no particular user; only the second entry carries one.
  const uint32_t kNone = 0xFFFFFFFFu;
  const Entry entries[] = {{0x01, 4, kNone},   // owner r
                           {0x02, 4, uid},     // the service's user r
                           {0x04, 0, kNone},   // owning group -
                           {0x10, 4, kNone},   // mask r
                           {0x20, 0, kNone}};  // others -
  std::vector<uint8_t> blob(4 + sizeof entries);
  const uint32_t version = 2;
  std::memcpy(blob.data(), &version, 4);
  std::memcpy(blob.data() + 4, entries, sizeof entries);
  // False where the attribute cannot be set, for example on a file system without such lists; the
  // caller then skips the rest of its test.
  return setxattr(path.c_str(), "system.posix_acl_access", blob.data(), blob.size(), 0) == 0;
}

// Whether the user uid can load the key file (in a child process that takes on that user).
bool loadsAsUser(const std::string& path, uid_t uid) {
  // The change of user happens in a child because a process that has given up root cannot take it
  // back, and the test still needs root afterwards.
  pid_t pid = fork();
  if (pid == 0) {
    secure::Key key;
    std::string message;
    // The group changes first, since after setuid the process may no longer do so. The && chain
    // stops at the first failure, and _exit ends the child without running the test program's exit
    // handlers.
    _exit(setgid(uid) == 0 && setuid(uid) == 0 && secure::loadKeyFile(path.c_str(), key, message)
              ? 0
              : 1);
  }
  int status = 0;
  // The order matters: status is examined only once the fork and the wait have succeeded. A child
  // ended by a signal counts as not loaded.
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST_F(KeyFileTest, AcceptsRootsReadOnlyFileWithGroupReadAsSystemdCredentialsAreMade) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to root and another user";
  const uid_t kService = 65534;  // the user a unit's User= would name
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool ok;
  };
  // Group read is accepted only where owner and group are both 0. Changing either one to kService,
  // or adding read for others or write for the group, turns the same content into a refusal.
  const Case cases[] = {
      {"credential of a service run as root", 0400, 0, 0, true},
      {"root's group may read", 0440, 0, 0, true},
      {"another owner's group may read", 0440, kService, 0, false},
      {"another group may read", 0440, 0, kService, false},
      {"others may read too", 0444, 0, 0, false},
      {"group may write", 0460, 0, 0, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = write(("cred" + std::to_string(i++)).c_str(), kHexKey, c.mode);
    // Root can open these files whatever their mode, so the refusals come from the loader's own
    // check of owner, group and mode, not from a failed open.
    ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
    secure::Key key;
    std::string message;
    EXPECT_EQ(secure::loadKeyFile(path.c_str(), key, message), c.ok) << message;
  }

  // The file as systemd leaves it, read by the service's user itself.
  ASSERT_EQ(chmod(dir_, 0711), 0);
  std::string path = write("brenso.key", kHexKey, 0400);
  if (!grantReadByAcl(path, kService)) GTEST_SKIP() << "no access-control lists on " << dir_;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file was written with 0400; the entry list's read mask now shows as group read, although
  // the owning group itself was granted nothing.
  EXPECT_EQ(st.st_mode & 0777, 0440u);
  // The user is neither the file's owner nor granted read through the mode's other bits, so this
  // load depends on the entry added above.
  EXPECT_TRUE(loadsAsUser(path, kService));
  secure::Key key;
  std::string message;
  // Root must still be able to load the same file with the list in place.
  EXPECT_TRUE(secure::loadKeyFile(path.c_str(), key, message)) << message;
}

}  // namespace
