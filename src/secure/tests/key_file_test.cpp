// Loading and writing the key file: the accepted forms, the refusals and their messages.
#include "key_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// 00 01 02 .. 1f
const char kHexKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// The same 32 bytes as kHexKey, so one check serves both forms. 32 bytes make 44 characters with a
// single '=' at the end, which is why cutting to 43 drops the padding and nothing else.
const char kBase64Key[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/brenso_keyfile_" + std::to_string(getpid()) + "_XXXXXX";
    // mkdtemp overwrites the six X's in place, so the pattern has to sit in a writable array; dir_
    // then holds the real folder name for the rest of the test.
    std::strcpy(dir_, pattern.c_str());
    ASSERT_NE(mkdtemp(dir_), nullptr);
  }
  void TearDown() override {
    std::string cmd = std::string("rm -rf ") + dir_;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // The mode is set by fchmod because open() filters its mode through the umask: under a umask of
  // 022, 0620 would become 0600 and the group-writable case would test nothing.
  std::string write(const char* name, const std::string& content, mode_t mode) {
    std::string path = std::string(dir_) + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    EXPECT_EQ(fchmod(fd, mode), 0);
    close(fd);
    return path;
  }
  char dir_[128];
};

void expectSequentialKey(const secure::Key& key) {
  for (size_t i = 0; i < secure::kKeyBytes; i++) EXPECT_EQ(key.bytes[i], i) << "byte " << i;
}

TEST_F(KeyFileTest, LoadsEachAcceptedFormAndRefusesTheRestNamingFileNotContent) {
  struct Case {
    const char* what;
    std::string content;
    mode_t mode;
    bool ok;
    // For a refused case, text that the message must contain; not looked at for an accepted one.
    const char* messagePart;
  };
  const std::string hex = kHexKey;
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  // The length cases sit one byte either side of 32: 62 digits make 31 bytes, 64 digits plus "20"
  // make 33. The bad-character cases swap only the first character, so the length stays right and
  // the character alone must cause the refusal.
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
    // The running number gives each case a file of its own, so a read-only file (0400) left by one
    // case never has to be reopened for writing by the next.
    std::string path = write(("key" + std::to_string(i++)).c_str(), c.content, c.mode);
    secure::Key key;
    // Filled beforehand so that an accepted file is seen to clear the message, not just to leave
    // it alone.
    std::string message = "stale";
    EXPECT_EQ(secure::loadKeyFile(path.c_str(), key, message), c.ok) << message;
    if (c.ok) {
      EXPECT_EQ(message, "");
      expectSequentialKey(key);
    } else {
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
      // The first 16 hex digits contain no letters, so this search also catches the upper-case
      // spelling; the next one looks for the start of the Base64 form.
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
  // A folder can be opened for reading, so this refusal has to come from a check of the file type,
  // not from a failed open.
  EXPECT_FALSE(secure::loadKeyFile(dir_, key, message));
  EXPECT_NE(message.find("not a regular file"), std::string::npos) << message;
}

TEST_F(KeyFileTest, WritesLoadableOwnerOnlyKeyAndReplacesOnlyWithForce) {
  const std::string path = std::string(dir_) + "/new.key";
  std::string message;
  ASSERT_TRUE(secure::writeKeyFile(path.c_str(), false, message)) << message;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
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
  EXPECT_EQ(std::memcmp(first.bytes, same.bytes, secure::kKeyBytes), 0);

  // With force even a file others could read is replaced by a new owner-only one.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(secure::writeKeyFile(path.c_str(), true, message)) << message;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  secure::Key second;
  ASSERT_TRUE(secure::loadKeyFile(path.c_str(), second, message)) << message;
  // The forced write must bring a new key, not just correct the mode of the old file.
  EXPECT_NE(std::memcmp(first.bytes, second.bytes, secure::kKeyBytes), 0);
}

}  // namespace
