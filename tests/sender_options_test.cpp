/*
 * Checks how the sender's command line becomes a SenderConfig or a refusal, and pins the exact
 * texts, exit statuses and warnings that come with it. Most tests are tables: a row's words are
 * put together from a valid one-camera command line, go through parse() with a fresh config, and
 * the SenderArgsResult is compared with the row. A result either has run set, with an empty
 * message and perhaps warnings, or has run unset, with a message and an exit status. Helpers build
 * the word lists, the expected refusal texts and temporary credential files. A closing test feeds
 * the parser random word lists and checks only that the outcome has one of these two forms.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sender/camera_control.h"
#include "sender/options.h"

namespace {

// Puts a program name in front, as main would receive it, so the first of `words` is argument 1 in
// the parser's messages. The pointers in argv refer to the strings in `words` and hold only while
// that vector lives. No null pointer follows the last word, so the parser has to go by the count
// alone.
SenderArgsResult parse(const std::vector<std::string>& words, SenderConfig& cfg) {
  std::vector<const char*> argv;
  argv.push_back("brenso_sender");
  for (const auto& w : words) argv.push_back(w.c_str());
  return parseSenderArgs(static_cast<int>(argv.size()), argv.data(), cfg);
}

// One camera after the four fixed positionals: 5 + 4 = 9 words with the program name.
const std::vector<std::string> kOneCamera = {"dXNlcjpwdw==", "1",     "10.0.0.2", "30000",
                                             "10.0.1.1",     "30100", "1a2b",     "0.5"};

// Appends `back` to `front` and returns the result. Both come in by value, so shared lists such as
// kOneCamera stay unchanged. Options have to be the front part and the positional words the back
// part, as the parser expects options first.
std::vector<std::string> with(std::vector<std::string> front, std::vector<std::string> back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// kOneCamera with one word replaced.
enum Word { kAuth = 0, kOutPort = 3, kInPort = 5, kSsrc = 6, kPriority = 7 };
// The enum values are indexes into kOneCamera, so a change in the order of its words has to be
// made in Word as well. The result keeps its eight words; a refusal in a test built on it
// therefore comes from the replaced word and not from a wrong number of words.
std::vector<std::string> camera(Word word, const std::string& value) {
  std::vector<std::string> words = kOneCamera;
  words[word] = value;
  return words;
}

// A credential file with the given content, named after `pattern` (which ends in XXXXXX),
// removed again at the end of the test.
class CredentialFile {
 public:
  // Creates the file on disk and fills it before the test goes on. The checks are EXPECT and not
  // ASSERT because googletest's fatal assertions return from the function, which a constructor
  // does not allow.
  CredentialFile(const char* pattern, const std::string& content) : path_(pattern) {
    // mkstemp writes the unique name over the XXXXXX in place, so it needs the string's own
    // writable buffer, and path_ holds the real file name from here on. It creates the file with
    // mode 0600, which is why tests that do not call chmod get no warning about readable files.
    int fd = mkstemp(&path_[0]);
    EXPECT_GE(fd, 0);
    // A short write would leave a truncated credential and make a later comparison fail for the
    // wrong reason, so the number of bytes written is checked here.
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }
  // The file is gone once the object is, so the object has to outlive the parse that reads it.
  // Keep it as a local variable and do not copy it: the copy's destructor would remove the file
  // too.
  ~CredentialFile() { unlink(path_.c_str()); }
  // The command-line form of the credential: the leading @ makes the parser read the file of that
  // name instead of taking the word itself.
  std::string word() const { return "@" + path_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The line after a refused camera count: the word read as the count (`shown`: the word in
// quotes, or that it is not shown) and the words that must follow the options.
std::string readAsCount(int argument, const std::string& shown, const std::string& hint = "") {
  return "argument " + std::to_string(argument) + " " + shown +
         " was read as nsources; the words after the options must be: auth nsources out_ip "
         "out_port, then per camera in_ip in_port in_ssrc prio" +
         (hint.empty() ? "" : "; " + hint) + "\n";
}
// Expected in place of the quoted word wherever the word read as the count might be the
// credential, for instance when it has letters in it or equals the word before it.
const std::string kNotShown = "(not shown, it may be the credential)";

// One refused command line. `message` is the complete expected text including its line feeds,
// because the tests compare it whole and not by a part of it.
struct RefusalCase {
  const char* name;
  std::vector<std::string> words;
  int status;
  std::string message;
};

// Besides the texts this pins the order of the checks. Option values come first ("-ect 3 x" is
// refused for ect although no count follows), then the range of the count ("a 7" is refused for
// the 7 although words are missing), then the number of words, and then the contents of the
// positional words. Moving a check in the parser changes which message a command line with two
// mistakes gets.
TEST(ParseSenderArgs, Refusals) {
  // The "expected N arguments" numbers leave out the program name: option words, plus 4 fixed
  // words, plus 4 for each camera. Three options with values and one camera give 6 + 4 + 4 = 14.
  // Where the words end before a count, only the four fixed ones are asked for: "-ect 1" alone
  // expects 2 + 4 = 6. SSRCs are compared as numbers, so 1a2b and 0x1A2B clash, and the message
  // repeats the word as it was typed.
  const RefusalCase cases[] = {
      {"ect 3, before the count is checked", {"-ect", "3", "x"}, 2, "ect must be 0, 1 or 2 \n"},
      {"ect -1", with({"-ect", "-1"}, kOneCamera), 2, "ect must be 0, 1 or 2 \n"},
      {"cwvmem 61", with({"-cwvmem", "61"}, kOneCamera), 2, "cwvmem must be in range [2 .. 60]\n"},
      {"cwvmem 1", with({"-cwvmem", "1"}, kOneCamera), 2, "cwvmem must be in range [2 .. 60]\n"},
      {"0 cameras, before the count",
       {"a", "0", "x"},
       2,
       "nsources must be in range [1 .. 6]\n" + readAsCount(2, "(\"0\")")},
      {"7 cameras, before the count",
       {"a", "7"},
       2,
       "nsources must be in range [1 .. 6]\n" + readAsCount(2, "(\"7\")")},
      // Three options and one camera need 5 + 6 + 4 = 15 words; 14 are given.
      {"one word short",
       with({"-ect", "1", "-scale", "1.0", "-cwvmem", "10"},
            {"a", "1", "10.0.0.2", "30000", "10.0.1.1", "30100", "1a2b"}),
       2, "expected 14 arguments, but see 13 ditto ?\n"},
      {"one word too many", with(kOneCamera, {"extra"}), 2,
       "expected 8 arguments, but see 9 ditto ?\n"},
      {"options only", {"-ect", "1"}, 2, "expected 6 arguments, but see 2 ditto ?\n"},
      {"credential without camera count", {"a"}, 2, "expected 4 arguments, but see 1 ditto ?\n"},
      {"option without its value", {"-scale"}, 2, "missing value for option -scale\n"},
      {"option without value after another",
       {"-ect", "1", "-maxrate"},
       2,
       "missing value for option -maxrate\n"},
      {"a dash word that names no option", with({"-verbose"}, kOneCamera), 2,
       "unknown option in argument 1 (not shown, it may be the credential)\n"},
      {"a dash word after an option", with({"-ect", "1", "x-y"}, kOneCamera), 2,
       "unknown option in argument 3 (not shown, it may be the credential)\n"},
      {"option without value, named as the option",
       {"--cwvmem"},
       2,
       "missing value for option -cwvmem\n"},
      {"queue age 0", with({"-queueage", "0"}, kOneCamera), 2, "queueage must be above 0\n"},
      {"negative frame deadline", with({"-framedeadline", "-1"}, kOneCamera), 2,
       "framedeadline must be 0 or more\n"},
      {"rate interval beyond 10 s", with({"-rateinterval", "11"}, kOneCamera), 2,
       "rateinterval must be in range [0 .. 10]\n"},
      {"step rounding at 1", with({"-stepround", "1"}, kOneCamera), 2,
       "stepround must be at least 0 and below 1\n"},
      {"negative step mix", with({"-stepmix", "-0.1"}, kOneCamera), 2,
       "stepmix must be in range [0 .. 10]\n"},
      {"negative queue drain", with({"-queuedrain", "-0.1"}, kOneCamera), 2,
       "queuedrain must be in range [0 .. 10]\n"},
      {"first start beyond 10 s", with({"-firststart", "11"}, kOneCamera), 2,
       "firststart must be in range [0 .. 10]\n"},
      {"negative steady floor", with({"-steadyfloor", "-0.01"}, kOneCamera), 2,
       "steadyfloor must be in range [0 .. 10]\n"},
      {"negative start queue", with({"-startqueue", "-1"}, kOneCamera), 2,
       "startqueue must be in range [0 .. 10]\n"},
      {"keyfile without its value", {"-keyfile"}, 2, "missing value for option -keyfile\n"},
      {"keyfile with an empty name", with({"-keyfile", ""}, kOneCamera), 2,
       "keyfile needs a file name\n"},
      {"receiver address not dotted IPv4",
       {"a", "1", "receiver.local", "30000", "10.0.1.1", "30100", "1", "1"},
       2,
       "out_ip is not a dotted IPv4 address: receiver.local\n"},
      {"camera address not dotted IPv4",
       {"a", "2", "10.0.0.2", "30000", "10.0.1.1", "30100", "1", "1", "10.0.1.300", "30102", "2",
        "1"},
       2,
       "in_ip_2 is not a dotted IPv4 address: 10.0.1.300\n"},
      {"two cameras with one SSRC",
       {"a", "2", "10.0.0.2", "30000", "10.0.1.1", "30100", "1a2b", "1", "10.0.1.2", "30102",
        "0x1A2B", "1"},
       2,
       "in_ssrc_2 is the SSRC of camera 1 too: 0x1A2B\n"},
      {"credential file missing",
       with({"@/nonexistent/brenso-auth"}, {kOneCamera.begin() + 1, kOneCamera.end()}), 2,
       "cannot read the credential file /nonexistent/brenso-auth: No such file or directory\n"},
      {"delay target 0", with({"-delaytarget", "0"}, kOneCamera), 2,
       "delaytarget must be a number of seconds above 0\n"},
      {"delay target not a number", with({"-delaytarget", "soon"}, kOneCamera), 2,
       "delaytarget must be a number of seconds above 0\n"},
      {"credential too long for a request",
       with({std::string(5000, 'A')}, {kOneCamera.begin() + 1, kOneCamera.end()}), 2,
       "auth is longer than 4096 characters\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh config for each row, so that an option value stored by one command line cannot
    // influence the next.
    SenderConfig cfg;
    SenderArgsResult r = parse(c.words, cfg);
    EXPECT_FALSE(r.run);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.message, c.message);
  }
}

TEST(ParseSenderArgs, RefusedCountNamesTheWordReadAsItAndTheLikelyMistake) {
  // Most mistakes on the command line shift the positional words, and the count is the first
  // one checked: the line after the refusal points at the mistake instead. A word that may be
  // the credential is never shown.
  const std::vector<std::string> afterCount = {kOneCamera.begin() + 2, kOneCamera.end()};
  // A reference into kOneCamera, so the rows use the same credential as the valid command line. It
  // has letters and = signs in it, which is what makes the parser hold it back when it lands in
  // the count's place.
  const std::string& auth = kOneCamera[0];
  // Each row shifts the words by one typical slip. With "-scale", credential, "1" the option takes
  // the credential as its value, the "1" becomes the credential and the receiver's address becomes
  // the count. An address or an option word is shown in quotes, while a word with other letters in
  // it is not. Two rows expect no hint: after -keyfile the slip cannot be told apart, and a plain
  // 9 after valid options points to no slip at all.
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::string explanation;
  } cases[] = {
      {"credential and count swapped", with({"1", auth}, afterCount),
       readAsCount(2, kNotShown,
                   "the credential and the count look swapped (the credential comes first)")},
      {"an option after the credential", with({auth, "-ect", "1", "1"}, afterCount),
       readAsCount(2, "(\"-ect\")", "options go before the credential")},
      {"an option holding a name after the credential",
       with({auth, "--keepgoing", "1"}, afterCount),
       readAsCount(2, "(\"--keepgoing\")", "options go before the credential")},
      {"an option without its value takes the credential", with({"-scale", auth, "1"}, afterCount),
       readAsCount(4, "(\"10.0.0.2\")",
                   "the option -scale may lack its value (it took the word after it)")},
      {"the same after other options",
       with({"-lowdelay", "-ect", "1", "-stepmix", auth, "1"}, afterCount),
       readAsCount(7, "(\"10.0.0.2\")",
                   "the option -stepmix may lack its value (it took the word after it)")},
      {"a number after -lowdelay", with({"-lowdelay", "1", auth, "1"}, afterCount),
       readAsCount(3, kNotShown, "-lowdelay takes no value")},
      {"a real number after -lowdelay", with({"-lowdelay", "0.3", auth, "1"}, afterCount),
       readAsCount(3, kNotShown, "-lowdelay takes no value")},
      // -keyfile takes a name: it may have taken the credential, or the two may be swapped.
      {"a number after the key file's name", with({"-keyfile", "k.key", "1", auth}, afterCount),
       readAsCount(4, kNotShown)},
      // An option with a numeric value before the credential is no sign of a missing value.
      {"count 9 after options", with({"-ect", "1", auth, "9"}, afterCount),
       readAsCount(4, "(\"9\")")},
      {"count word the same as the credential word", {"7", "7"}, readAsCount(2, kNotShown)},
      {"count word that looks like a credential", {"x", auth}, readAsCount(2, kNotShown)},
      {"count word with letters", {"x", "cam1"}, readAsCount(2, kNotShown)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderConfig cfg;
    SenderArgsResult r = parse(c.words, cfg);
    EXPECT_FALSE(r.run);
    EXPECT_EQ(r.exitStatus, 2);
    // The range message comes first and the explanation is a second line after it. Both are
    // compared together, so a missing or an additional hint fails the row.
    EXPECT_EQ(r.message, "nsources must be in range [1 .. 6]\n" + c.explanation);
  }
}

// A help word wins even when a complete, valid command line follows it: every row puts the word in
// front of kOneCamera and none of them may run. The rows with help unset show that near misses are
// unknown options, among them "x-h", which only has a dash inside, and "-H", as case counts.
TEST(ParseSenderArgs, HelpWords) {
  // "-h" is matched as the whole word only; -help, as every other option, by substring.
  const struct {
    const char* word;
    bool help;
  } cases[] = {{"-help", true}, {"--help", true}, {"-h", true},  {"--h", true},
               {"-hx", false},  {"x-h", false},   {"-H", false}, {"---h", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    SenderConfig cfg;
    SenderArgsResult r = parse(with({c.word}, kOneCamera), cfg);
    EXPECT_FALSE(r.run);
    if (c.help) {
      // Asking for help is no failure, hence status 0, although run is false as it is for a
      // refusal. A caller has to look at exitStatus to tell the two apart.
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_EQ(r.message, senderUsageText() + senderExtendedHelpText());
    } else {
      EXPECT_EQ(r.exitStatus, 2);
      EXPECT_EQ(r.message, "unknown option in argument 1 (not shown, it may be the credential)\n");
    }
  }
  // As an option's value "-h" is that value.
  SenderConfig cfg;
  // The option takes the next word whatever it looks like, so the help word is used up as a value
  // and the command line runs.
  EXPECT_TRUE(parse(with({"-maxrate", "-h"}, kOneCamera), cfg).run);
  EXPECT_NE(senderExtendedHelpText().find("\n -h, --help       : "), std::string::npos);
}

TEST(ParseSenderArgs, CredentialWithAControlCharacterInTheCredentialsPlace) {
  // No option word holds a control character: such a word followed by a count and the words it
  // asks for stands in the credential's place, even with a "-" or an option name in it.
  const std::string control = "auth contains a line break or another control character\n";
  const std::vector<std::string> afterAuth = {kOneCamera.begin() + 1, kOneCamera.end()};
  // The deciding question is whether the words after the suspicious one fit its count. For "-ect"
  // with a carriage return, the next word "1" would be the count and ask for 2 + 4 = 6 more words,
  // but 8 follow, so it is read as an option with the value 1. One surplus "x" after a broken
  // credential spoils the fit in the same way and leads to the unknown-option message.
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::string message;  // empty: taken
  } cases[] = {
      {"with a dash", with({"dXNl\ncjpw-dw=="}, afterAuth), control},
      {"holding an option name", with({"ab-ect\ncd=="}, afterAuth), control},
      {"after options", with({"-ect", "1", "-lowdelay", "dXNl\r\n-x"}, afterAuth), control},
      // Where the words after it do not fit, the parser cannot tell.
      {"a word too many", with(with({"dXNl\ncjpw-dw=="}, afterAuth), {"x"}),
       "unknown option in argument 1 (not shown, it may be the credential)\n"},
      // An option word with a control character, followed by its value, is still the option.
      {"an option word with a carriage return", with({"-ect\r", "1"}, kOneCamera), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderConfig cfg;
    SenderArgsResult r = parse(c.words, cfg);
    // An empty expected message stands for a command line that runs, so one field of the row
    // covers both outcomes.
    EXPECT_EQ(r.run, c.message.empty());
    EXPECT_EQ(r.message, c.message);
    if (r.run) {
      // Shows that the option really took effect: ect is 0 by default, so a 1 can only come from
      // the word with the carriage return.
      EXPECT_EQ(cfg.ect, 1);
    }
  }
}

// The warning depends on the read bits of group and others (044). Mode 0620 lets the group write
// but not read and gives none, while 0640 and 0604 each set one read bit and do. The command line
// runs in either case, so a warning must not turn into a refusal.
TEST(ParseSenderArgs, CredentialFileReadableByOthersIsTakenWithAWarning) {
  const struct {
    mode_t mode;
    bool warned;
  } cases[] = {{0600, false}, {0400, false}, {0620, false},
               {0640, true},  {0604, true},  {0644, true}};
  for (const auto& c : cases) {
    // The trace prints the mode as a decimal number: a failure in the 0600 row shows up as 384,
    // one in the 0640 row as 416.
    SCOPED_TRACE(c.mode);
    CredentialFile file("/tmp/brenso-auth-XXXXXX", "dXNlcjpwdw==\n");
    // chmod sets the bits exactly, as the umask applies only when a file is created. It is an
    // ASSERT because the row would otherwise be judged with the wrong mode.
    ASSERT_EQ(chmod(file.path().c_str(), c.mode), 0);
    SenderConfig cfg;
    SenderArgsResult r = parse(camera(kAuth, file.word()), cfg);
    ASSERT_TRUE(r.run) << r.message;
    EXPECT_EQ(cfg.auth, "dXNlcjpwdw==");
    const std::string warning = "credential file " + file.path() +
                                " is readable by others (chmod 600 " + file.path() + ")\n";
    EXPECT_EQ(r.warnings, c.warned ? warning : "");
  }
}

TEST(ParseSenderArgs, ValuesThatWouldMisbehaveAreRefusedNamingTheWord) {
  // A priority below 0.1 swamps the other streams' credit (1 / priority); a port outside
  // 1 to 65535 would be printed as given while another one is used.
  const struct {
    Word word;
    const char* value;
  } cases[] = {
      {kPriority, "0"},     {kPriority, "-1"},     {kPriority, "abc"},
      {kPriority, "1e-30"}, {kPriority, "0.099"},  {kPriority, "0.5x"},
      {kPriority, "1e39"},  {kPriority, "inf"},    {kOutPort, "99999"},
      {kOutPort, "0"},      {kOutPort, "30000.5"}, {kInPort, "port"},
      {kInPort, "-30100"},  {kInPort, "65536"},    {kInPort, "99999999999999999999"},
      {kInPort, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Words that belong to a camera are named with the camera's number, starting at 1, while
    // out_port is there once and has none. The message ends with the word as given, so for the
    // empty port nothing stands between the colon's blank and the line feed.
    const std::string what = c.word == kPriority ? "prio_1 is not a priority of at least 0.1: "
                             : c.word == kOutPort
                                 ? "out_port is not a port number from 1 to 65535: "
                                 : "in_port_1 is not a port number from 1 to 65535: ";
    SenderConfig cfg;
    SenderArgsResult r = parse(camera(c.word, c.value), cfg);
    EXPECT_FALSE(r.run);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.message, what + c.value + "\n");
  }
  // The edges of the ranges are taken.
  for (const auto& words : {camera(kPriority, "0.1"), camera(kOutPort, "1"),
                            camera(kInPort, "65535"), camera(kInPort, "000030100")}) {
    SenderConfig cfg;
    // The second parse runs only when the check fails, as googletest evaluates what is streamed to
    // it in that case alone. It is there to show why the value was refused.
    EXPECT_TRUE(parse(words, cfg).run) << parse(words, cfg).message;
  }
}

TEST(ParseSenderArgs, CredentialMustBeBase64WithoutControlCharacters) {
  // A line break inside the credential would put header lines of its own into every camera
  // request. The message never shows the credential.
  const std::string control = "auth contains a line break or another control character\n";
  const std::string notBase64 =
      "auth is not Base64 text (letters, digits, + and /, padded with = to a multiple of 4 "
      "characters)\n";
  // The control character check has to come before the Base64 check. The header injection row
  // breaks both rules, since its line break, colon and blank are no Base64 either, and it must get
  // the control message. Length counts as well: the row with one = too few has 11 characters,
  // which is no multiple of 4.
  const struct {
    const char* name;
    std::string auth;
    std::string message;  // empty: taken
  } cases[] = {
      {"user:pw", "dXNlcjpwdw==", ""},
      {"one padding character", "dXNlcjpwdzE=", ""},
      {"no padding", "dXNlcjpwdzEy", ""},
      {"all symbols", "ab+/", ""},
      {"header injection", "dXNlcjpwdw==\r\nHost: elsewhere", control},
      {"line feed inside", "dXNl\ncjpwdw==", control},
      {"tab", "dXNl\tcjpwdw==", control},
      {"delete", "dXNlcjpwdw=\x7f", control},
      {"plain user:password", "user:secret", notBase64},
      {"blank inside", "dXNl cjpwdw==", notBase64},
      {"not a multiple of 4", "dXNlcjpwdw=", notBase64},
      {"padding inside", "dX=lcjpwdw==", notBase64},
      {"three padding characters", "dXNlcjpw===", notBase64},
      {"empty", "", notBase64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderConfig cfg;
    SenderArgsResult r = parse(camera(kAuth, c.auth), cfg);
    EXPECT_EQ(r.run, c.message.empty());
    // For a credential that is taken this also checks that the message stays empty.
    EXPECT_EQ(r.message, c.message);
    if (!r.run) {
      EXPECT_EQ(r.exitStatus, 2);
    }
  }
  // From a file, where a line break inside is easy to leave: only the trailing ones go.
  CredentialFile file("/tmp/brenso-auth-XXXXXX", "dXNlcjpwdw==\nHost: elsewhere\n");
  SenderConfig cfg;
  SenderArgsResult r = parse(camera(kAuth, file.word()), cfg);
  EXPECT_FALSE(r.run);
  EXPECT_EQ(r.message, control);
}

TEST(ParseSenderArgs, HelpAndAnOptionWithoutValue) {
  // -keepgoing (its values are in OptionValues) takes no value: it adds one word to the count.
  SenderConfig cfg;
  // Words without the program name: 1 for the flag, 4 fixed and 4 for the camera make 9, and 3 are
  // given. If the flag took a value it would swallow the "a", and the numbers would come out
  // differently. The second flag below raises both numbers by one.
  EXPECT_EQ(parse(with({"-keepgoing"}, {"a", "1"}), cfg).message,
            "expected 9 arguments, but see 3 ditto ?\n");
  EXPECT_EQ(parse(with({"-commandreport", "-keepgoing"}, {"a", "1"}), cfg).message,
            "expected 10 arguments, but see 4 ditto ?\n");
  // -help: the usage text as specified, then the rest; no failure.
  SenderArgsResult help = parse({"-help"}, cfg);
  EXPECT_FALSE(help.run);
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.message, senderUsageText() + senderExtendedHelpText());
  // Each option has to appear at the start of a help line with its colon in the common column, so
  // the search text includes the line feed before it and the padding after it.
  EXPECT_NE(help.message.find("\n -keepgoing       : "), std::string::npos);
  EXPECT_NE(help.message.find("\n -commandreport   : "), std::string::npos);
  EXPECT_NE(help.message.find("2 for\n a refused command line"), std::string::npos);
}

// The only case with status 255: a bare program name gives the usage text without the extended
// help, whereas a refused command line gives 2 and -help gives 0.
TEST(ParseSenderArgs, NoArgumentsGivesTheUsageAnd255) {
  SenderConfig cfg;
  const char* argv[] = {"brenso_sender"};
  SenderArgsResult r = parseSenderArgs(1, argv, cfg);
  EXPECT_FALSE(r.run);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.message, senderUsageText());
  // Counting line feeds notices a line added to or dropped from the usage text. New options are
  // described in senderExtendedHelpText() instead, which leaves this number alone.
  int lines = 0;
  for (char ch : r.message) lines += ch == '\n';
  EXPECT_EQ(lines, 27);
  EXPECT_EQ(r.message.substr(0, 9), "Usage : \n");
  EXPECT_NE(r.message.find("\n nsources     : Number of sources, min=1, max=6\n"),
            std::string::npos);
}

// Parses the shortest valid command line and checks where each positional word lands, then the
// values that hold when no option is given. The tests further down rely on these defaults to see
// that an option was not touched.
TEST(ParseSenderArgs, DefaultsAndPositionals) {
  SenderConfig cfg;
  ASSERT_TRUE(parse(kOneCamera, cfg).run);
  EXPECT_EQ(cfg.auth, "dXNlcjpwdw==");
  EXPECT_EQ(cfg.nSources, 1);
  EXPECT_EQ(cfg.out_ip, "10.0.0.2");
  EXPECT_EQ(cfg.out_port, 30000);
  // The per-camera arrays start at index 0, while the messages number the cameras from 1: what a
  // refusal calls in_ip_2 is in_ip[1] here.
  EXPECT_EQ(cfg.in_ip[0], "10.0.1.1");
  EXPECT_EQ(cfg.in_port[0], 30100);
  EXPECT_EQ(cfg.in_ssrc[0], 0x1a2bu);
  EXPECT_EQ(cfg.priority[0], 0.5f);
  EXPECT_EQ(cfg.ect, 0);
  EXPECT_EQ(cfg.congestionScaleFactor, 0.9f);
  EXPECT_EQ(cfg.delayTarget, 0.1f);
  EXPECT_EQ(cfg.bytesInFlightHistSize, 5);
  // The option's value is multiplied by 1000 before it is stored, as "-maxrate 2000" in
  // OptionValues gives 2000000. The default therefore equals "-maxrate 8192".
  EXPECT_EQ(cfg.maxRate, 8192000.0f);
}

// One set of options and the complete state expected after it, so a row also shows that the
// options it does not name kept their defaults. The two flags have initial values and come last,
// which lets most rows leave them out.
struct ValueCase {
  const char* name;
  std::vector<std::string> options;
  int ect;
  float scale, delayTarget;
  int cwvmem;
  float maxRate;
  bool keepGoing = false;
  bool commandReport = false;
};

TEST(ParseSenderArgs, OptionValues) {
  // The options are handled from left to right and each one overwrites what an earlier one stored:
  // with -maxrate 100 and later -maxrate 3000 the result is 3000 * 1000. A -maxrate that is no
  // number is taken as 0 and not refused, unlike an ect or cwvmem outside its range.
  const ValueCase cases[] = {
      {"all five",
       {"-ect", "2", "-scale", "1.0", "-delaytarget", "0.05", "-cwvmem", "60", "-maxrate", "2000"},
       2,
       1.0f,
       0.05f,
       60,
       2000000.0f},
      {"any order, later value wins",
       {"-maxrate", "100", "-ect", "1", "-maxrate", "3000", "-ect", "0"},
       0,
       0.9f,
       0.1f,
       5,
       3000000.0f},
      {"substring match: --ect selects -ect",
       {"--ect", "1", "--cwvmem", "2"},
       1,
       0.9f,
       0.1f,
       2,
       8192000.0f},
      {"non-numeric maxrate reads as 0", {"-maxrate", "fast"}, 0, 0.9f, 0.1f, 5, 0.0f},
      // Beyond the usage text: a flag without a value, anywhere among the options.
      {"keepgoing", {"-keepgoing"}, 0, 0.9f, 0.1f, 5, 8192000.0f, true},
      {"keepgoing between options",
       {"-ect", "1", "--keepgoing", "-cwvmem", "3"},
       1,
       0.9f,
       0.1f,
       3,
       8192000.0f,
       true},
      {"commandreport", {"-commandreport"}, 0, 0.9f, 0.1f, 5, 8192000.0f, false, true},
      {"commandreport and keepgoing among options",
       {"-maxrate", "900", "-commandreport", "--keepgoing", "-ect", "2"},
       2,
       0.9f,
       0.1f,
       5,
       900000.0f,
       true,
       true},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    SenderConfig cfg;
    SenderArgsResult r = parse(with(c.options, kOneCamera), cfg);
    ASSERT_TRUE(r.run) << r.message;
    EXPECT_EQ(cfg.ect, c.ect);
    EXPECT_EQ(cfg.congestionScaleFactor, c.scale);
    EXPECT_EQ(cfg.delayTarget, c.delayTarget);
    EXPECT_EQ(cfg.bytesInFlightHistSize, c.cwvmem);
    EXPECT_EQ(cfg.maxRate, c.maxRate);
    EXPECT_EQ(cfg.keepGoing, c.keepGoing);
    EXPECT_EQ(cfg.commandReport, c.commandReport);
    // The credential is the first word after the options. If a flag took a value, or an option
    // left its value behind, another word would stand here.
    EXPECT_EQ(cfg.auth, kOneCamera[0]);
  }
}

// First the levers with no option given, then the same levers with every one of them set. The
// second half runs all options in one command line, so it also shows that no word is taken for
// another option's.
TEST(ParseSenderArgs, FurtherOptionsDefaultToTheSpecifiedBehaviour) {
  SenderConfig d;
  ASSERT_TRUE(parse(kOneCamera, d).run);
  EXPECT_EQ(d.levers.queueAge, 0.5f);
  EXPECT_EQ(d.levers.frameDeadline, 0.0f);
  // Joined with || so that a single lever switched on by default is enough to fail.
  EXPECT_FALSE(d.levers.dropUntilKey || d.levers.keyRequest || d.levers.stepCap ||
               d.levers.noRefresh || d.levers.minWindow || d.levers.gapStart ||
               d.levers.keyOnLoss || d.levers.resume || d.levers.randomLoss);
  EXPECT_EQ(d.levers.rateInterval, 0.2f);
  EXPECT_EQ(d.levers.stepRound, kStepRoundUpAt);
  EXPECT_EQ(d.levers.stepMix, 0.0f);
  EXPECT_EQ(d.levers.startQueue, 0.0f);
  EXPECT_FALSE(d.levers.gateRate);
  EXPECT_EQ(d.levers.queueDrain, 0.0f);
  EXPECT_EQ(d.levers.firstStart, 0.0f);
  EXPECT_EQ(d.levers.steadyFloor, 0.0f);

  SenderConfig cfg;
  // The words alternate between option and value; on/off levers take a "1" as their value, unlike
  // -keepgoing and -lowdelay. A new lever needs a pair here and a check in both halves of the
  // test.
  const std::vector<std::string> options = {
      "-queueage",    "0.2",  "-framedeadline", "0.3", "-dropuntilkey", "1",
      "-keyrequest",  "1",    "-stepcap",       "1",   "-rateinterval", "0.05",
      "-norefresh",   "1",    "-minwindow",     "1",   "-gapstart",     "1",
      "-delaytarget", "0.07", "-keyonloss",     "1",   "-resume",       "1",
      "-stepround",   "0.6",  "-stepmix",       "0.1", "-startqueue",   "0.05",
      "-gaterate",    "1",    "-randomloss",    "1",   "-queuedrain",   "0.3",
      "-firststart",  "0.04", "-steadyfloor",   "0.05"};
  SenderArgsResult r = parse(with(options, kOneCamera), cfg);
  ASSERT_TRUE(r.run) << r.message;
  EXPECT_EQ(cfg.levers.queueAge, 0.2f);
  EXPECT_EQ(cfg.levers.frameDeadline, 0.3f);
  EXPECT_TRUE(cfg.levers.dropUntilKey && cfg.levers.keyRequest && cfg.levers.stepCap &&
              cfg.levers.noRefresh && cfg.levers.minWindow && cfg.levers.gapStart &&
              cfg.levers.keyOnLoss && cfg.levers.resume && cfg.levers.randomLoss);
  EXPECT_EQ(cfg.levers.rateInterval, 0.05f);
  EXPECT_EQ(cfg.delayTarget, 0.07f);
  EXPECT_EQ(cfg.levers.stepRound, 0.6f);
  EXPECT_EQ(cfg.levers.stepMix, 0.1f);
  EXPECT_EQ(cfg.levers.startQueue, 0.05f);
  EXPECT_EQ(cfg.levers.queueDrain, 0.3f);
  EXPECT_EQ(cfg.levers.firstStart, 0.04f);
  EXPECT_EQ(cfg.levers.steadyFloor, 0.05f);
  EXPECT_TRUE(cfg.levers.gateRate);
  EXPECT_EQ(cfg.auth, kOneCamera[0]);

  // The options alone, as the simulator passes them: p stops at the first word that is none.
  const char* words[] = {"-stepcap", "1", "-queueage", "0.3", "camera"};
  // p is both input and output: the index of the first word to look at, and afterwards of the
  // first word that is no option. It starts at 0 because this list has no program name in front.
  // Two options with their values fill indexes 0 to 3, so p ends at 4, on "camera".
  int p = 0;
  SenderConfig alone;
  ASSERT_TRUE(parseSenderOptions(5, words, p, alone).run);
  EXPECT_EQ(p, 4);
  EXPECT_TRUE(alone.levers.stepCap);
  EXPECT_EQ(alone.levers.queueAge, 0.3f);
}

// Checks the mode in two steps: which fields applyLowDelayMode() sets on a default config, called
// directly, and then how -lowdelay behaves among other options on a command line.
TEST(ParseSenderArgs, LowDelayTakesNoValueAndLaterOptionsChangeItsParts) {
  SenderConfig mode;
  applyLowDelayMode(mode);
  EXPECT_EQ(mode.levers.frameDeadline, 0.3f);
  EXPECT_TRUE(mode.levers.dropUntilKey && mode.levers.keyRequest && mode.levers.noRefresh &&
              mode.levers.minWindow && mode.levers.resume && mode.levers.randomLoss);
  EXPECT_EQ(mode.levers.stepMix, 0.05f);
  EXPECT_EQ(mode.levers.rateInterval, 0.12f);
  EXPECT_TRUE(mode.levers.gateRate);
  EXPECT_EQ(mode.levers.queueDrain, 0.2f);
  EXPECT_EQ(mode.levers.firstStart, 0.05f);
  EXPECT_EQ(mode.levers.steadyFloor, 0.04f);
  // What it leaves alone stays the specified behaviour.
  EXPECT_EQ(mode.levers.queueAge, 0.5f);
  EXPECT_EQ(mode.levers.stepRound, kStepRoundUpAt);
  EXPECT_EQ(mode.levers.startQueue, 0.0f);
  EXPECT_EQ(mode.delayTarget, 0.1f);
  EXPECT_FALSE(mode.levers.stepCap || mode.levers.gapStart || mode.levers.keyOnLoss);

  // The mode is applied at the point where its word stands. "-framedeadline 0.2 -lowdelay"
  // therefore ends at the mode's 0.3, whereas "-lowdelay -keyrequest 0" keeps the request off
  // while the rest of the mode stays on.
  const struct {
    const char* name;
    std::vector<std::string> options;
    float frameDeadline;
    float delayTarget;
    bool keyRequest;
  } cases[] = {
      {"alone, the credential follows", {"-lowdelay"}, 0.3f, 0.1f, true},
      {"a specified option after it", {"-lowdelay", "-delaytarget", "0.07"}, 0.3f, 0.07f, true},
      {"a further option after it", {"-lowdelay", "-keyrequest", "0"}, 0.3f, 0.1f, false},
      {"an option before it is set anew", {"-framedeadline", "0.2", "-lowdelay"}, 0.3f, 0.1f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderConfig cfg;
    SenderArgsResult r = parse(with(c.options, kOneCamera), cfg);
    ASSERT_TRUE(r.run) << r.message;
    EXPECT_EQ(cfg.levers.frameDeadline, c.frameDeadline);
    EXPECT_EQ(cfg.delayTarget, c.delayTarget);
    EXPECT_EQ(cfg.levers.keyRequest, c.keyRequest);
    EXPECT_TRUE(cfg.levers.dropUntilKey && cfg.levers.noRefresh && cfg.levers.minWindow &&
                cfg.levers.resume);
    // With -lowdelay as the last option the credential is the very next word, so an unchanged
    // credential and a count of 1 show that it was not taken as a value.
    EXPECT_EQ(cfg.auth, kOneCamera[0]);
    EXPECT_EQ(cfg.nSources, 1);
  }
}

TEST(ParseSenderArgs, HelpListsTheFurtherOptionsAfterTheUsage) {
  SenderConfig cfg;
  SenderArgsResult r = parse({"-help"}, cfg);
  EXPECT_FALSE(r.run);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.message, senderUsageText() + senderExtendedHelpText());
  // Words are matched by substring: no option's name may hold another's (even without the
  // "-"), or the one tested first would take the other's words.
  std::vector<std::string> words = {"-ect",     "-scale",    "-delaytarget", "-cwvmem",
                                    "-maxrate", "-lowdelay", "-keepgoing",   "-commandreport",
                                    "-help",    "-keyfile"};
  for (const LeverRow& row : kLevers) words.push_back(row.word);
  for (const std::string& word : words) {
    for (const std::string& other : words) {
      // Compares addresses and not texts, so an entry is skipped only against itself. Two entries
      // with the same text still meet and fail, which catches an option listed twice.
      if (&word != &other) {
        // substr(1) drops the dash, which makes the rule stricter than the matching needs: "ect"
        // may not occur anywhere in another option's word, with or without a dash before it.
        EXPECT_EQ(other.find(word.substr(1)), std::string::npos) << other << " holds " << word;
      }
    }
  }
}

// The file name is kept as given; this test has no such files and the command line still runs. The
// value "k-ect.key" holds an option name and must neither be read as that option nor disturb the
// options around it.
TEST(ParseSenderArgs, KeyFileIsAnOptionWithAValue) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* keyFile;
  } cases[] = {
      {"not given: plain", {}, ""},
      {"given", {"-keyfile", "/etc/brenso/flow.key"}, "/etc/brenso/flow.key"},
      {"among the others, substring match",
       {"-ect", "1", "--keyfile", "k-ect.key", "-maxrate", "2000"},
       "k-ect.key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderConfig cfg;
    SenderArgsResult r = parse(with(c.options, kOneCamera), cfg);
    ASSERT_TRUE(r.run) << r.message;
    EXPECT_EQ(cfg.keyFile, c.keyFile);
    // A positional word far behind the credential: had -keyfile taken one word too many or too
    // few, the SSRC would come from the wrong place.
    EXPECT_EQ(cfg.in_ssrc[0], 0x1a2bu);
  }
  EXPECT_NE(senderExtendedHelpText().find("\n -keyfile FILE    : "), std::string::npos);
}

TEST(ParseSenderArgs, RealNumbersAreDecimal) {
  // Hexadecimal, infinity and not-a-number forms are no decimal numbers: they read as far as a
  // decimal number goes (0x10 as 0) or as 0, never as 16, an infinity or an undefined value.
  // The scale takes whatever they read as; the delay target and the priority refuse what reads
  // as no usable value (a priority also refuses text after the number).
  const struct {
    const char* text;
    float value;
    bool priorityTaken;
  } cases[] = {{"0.5", 0.5f, true},       {"1e-1", 0.1f, true},      {" 0.25", 0.25f, true},
               {"0.75abc", 0.75f, false}, {"-0.5", -0.5f, false},    {"0x10", 0.0f, false},
               {"0X1p3", 0.0f, false},    {"inf", 0.0f, false},      {"-INF", 0.0f, false},
               {"nan", 0.0f, false},      {"infinity", 0.0f, false}, {"abc", 0.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SenderConfig cfg;
    ASSERT_TRUE(parse(with({"-scale", c.text}, kOneCamera), cfg).run);
    EXPECT_EQ(cfg.congestionScaleFactor, c.value);
    // Separate configs for the three parses, so each field checked can only come from its own
    // command line.
    SenderConfig target;
    EXPECT_EQ(parse(with({"-delaytarget", c.text}, kOneCamera), target).run, c.value > 0.0f);
    if (c.value > 0.0f) {
      EXPECT_EQ(target.delayTarget, c.value);
    }
    SenderConfig prio;
    EXPECT_EQ(parse(camera(kPriority, c.text), prio).run, c.priorityTaken);
    if (c.priorityTaken) {
      EXPECT_EQ(prio.priority[0], c.value);
    }
  }
}

// The warnings are collected in a field of their own, and message stays empty because the command
// line runs. This is the counterpart to the refusals: values that are merely unusual are named and
// used.
TEST(ParseSenderArgs, HarmlessValuesOutsideTheAdvisedRangesAreTakenWithAWarning) {
  // The scale is reported as the number it was read as ("abc" shows as 0), the priority and the
  // SSRC as the word typed. The SSRC warning also gives the value in use, in hexadecimal: "12zz"
  // stops at 12, and of the nine digits of "123456789" the low 32 bits remain, which are the last
  // eight digits, 23456789.
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::string warnings;
  } cases[] = {
      {"all advised", kOneCamera, ""},
      {"scale 0.5 and priorities 0.1 and 1.0", with({"-scale", "0.5"}, camera(kPriority, "0.1")),
       ""},
      {"priority 1.0", camera(kPriority, "1.0"), ""},
      {"scale 2", with({"-scale", "2"}, kOneCamera),
       "-scale 2 is outside the advised range [0.5..1.0]\n"},
      {"scale not a number", with({"-scale", "abc"}, kOneCamera),
       "-scale 0 is outside the advised range [0.5..1.0]\n"},
      {"priority 5.0", camera(kPriority, "5.0"),
       "prio_1 5.0 is outside the advised range [0.1..1.0]\n"},
      {"SSRC not hexadecimal", camera(kSsrc, "zzzz"),
       "in_ssrc_1 is not a 32-bit hexadecimal number: zzzz (read as 0)\n"},
      {"SSRC with junk after it", camera(kSsrc, "12zz"),
       "in_ssrc_1 is not a 32-bit hexadecimal number: 12zz (read as 12)\n"},
      {"SSRC longer than 32 bits", camera(kSsrc, "123456789"),
       "in_ssrc_1 is not a 32-bit hexadecimal number: 123456789 (read as 23456789)\n"},
      {"two warnings, the option's first",
       [] {
         std::vector<std::string> w = with({"-scale", "0.2"}, camera(kSsrc, ""));
         // The camera's words come last, so back() is the priority. Together with the empty SSRC
         // this gives one option and two positional words out of range, and their warnings have to
         // come out in command-line order.
         w.back() = "3";
         return w;
       }(),
       "-scale 0.2 is outside the advised range [0.5..1.0]\n"
       "in_ssrc_1 is not a 32-bit hexadecimal number:  (read as 0)\n"
       "prio_1 3 is outside the advised range [0.1..1.0]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderConfig cfg;
    SenderArgsResult r = parse(c.words, cfg);
    ASSERT_TRUE(r.run) << r.message;
    EXPECT_EQ(r.warnings, c.warnings);
    EXPECT_TRUE(r.message.empty());
  }
}

// The value is read in base 16 with or without the prefix: 1a2b is 4096 + 10 * 256 + 2 * 16 + 11 =
// 6699. All 32 bits are usable, as the FFFFFFFF row shows.
TEST(ParseSenderArgs, SsrcIsHexadecimalWithOrWithout0x) {
  const struct {
    const char* text;
    uint32_t ssrc;
  } cases[] = {{"1a2b", 6699}, {"0x1a2b", 6699}, {"FFFFFFFF", 0xFFFFFFFFu}, {"zz", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SenderConfig cfg;
    std::vector<std::string> w = kOneCamera;
    w[6] = c.text;
    ASSERT_TRUE(parse(w, cfg).run);
    EXPECT_EQ(cfg.in_ssrc[0], c.ssrc);
  }
}

TEST(ParseSenderArgs, SixCamerasInOrder) {
  // The four fixed words with the largest count allowed; the loop adds 6 * 4 = 24 more, 28 in all.
  std::vector<std::string> w = {kOneCamera[0], "6", "10.0.0.2", "30000"};
  for (int i = 0; i < 6; i++) {
    w.push_back("10.0.1." + std::to_string(i + 1));
    w.push_back(std::to_string(30100 + 2 * i));
    // Written in decimal but read as hexadecimal: the words "10" to "15" become 0x10 to 0x15, that
    // is 16 to 21, which is why the check below adds i to 0x10. They differ from each other, as
    // two cameras with one SSRC are refused.
    w.push_back(std::to_string(i + 10));
    w.push_back("1.0");
  }
  SenderConfig cfg;
  ASSERT_TRUE(parse(w, cfg).run);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(cfg.in_ip[i], "10.0.1." + std::to_string(i + 1));
    EXPECT_EQ(cfg.in_port[i], 30100 + 2 * i);
    EXPECT_EQ(cfg.in_ssrc[i], static_cast<uint32_t>(0x10 + i));
  }
}

TEST(ParseSenderArgs, CredentialFromFileWithoutTrailingNewline) {
  // A file name with a dash in it, even one holding an option name, is still the credential and
  // not an option: alone, and right after an option whose value has just been taken.
  CredentialFile file("/tmp/brenso-maxrate-XXXXXX", "dXNlcjpwdw==\r\n");
  const struct {
    const char* name;
    std::vector<std::string> options;
  } cases[] = {{"no options", {}}, {"after -ect 1", {"-ect", "1"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderConfig cfg;
    SenderArgsResult r = parse(with(c.options, camera(kAuth, file.word())), cfg);
    EXPECT_TRUE(r.run) << r.message;
    EXPECT_EQ(cfg.auth, "dXNlcjpwdw==");
    // Still the default: had the file name been matched as the -maxrate option, the rate would
    // have changed.
    EXPECT_EQ(cfg.maxRate, 8192000.0f);
  }
}

TEST(ParseSenderArgs, NoMessageEverShowsTheCredential) {
  // Also a credential with a "-" in it, which the parser takes for an option, and one that
  // holds an option name.
  for (const std::string secret : {"c2AvgiS5EoKqC0KdnG==", "se-cret", "my-maxrate"}) {
    const std::vector<std::vector<std::string>> lines = {
        {secret, "1"},
        {secret, "9"},
        {secret, "1", "bad-ip", "1", "1.2.3.4", "1", "1", "1"},
        {secret, "1", "1.2.3.4", "1", "bad", "1", "1", "1"},
        {"-ect", "1", secret, "1", "10.0.0.2", "30000", "10.0.1.1", "30100", "1", "0"},
        {secret},
        // The explanation after a refused count: the credential read as the count ...
        {"1", secret, "10.0.0.2", "30000", "10.0.1.1", "30100", "1", "1"},
        {"-lowdelay", "1", secret, "1", "10.0.0.2", "30000", "10.0.1.1", "30100", "1", "1"},
        // ... or after an option that took it as its value.
        {"-scale", secret, "1", "10.0.0.2", "30000", "10.0.1.1", "30100", "1", "1"},
    };
    for (const auto& w : lines) {
      SCOPED_TRACE(secret);
      SenderConfig cfg;
      SenderArgsResult r = parse(w, cfg);
      // Each line has to be refused, since a command line that runs has an empty message and the
      // search below would then show nothing.
      EXPECT_FALSE(r.run);
      EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
    }
  }
}

}  // namespace

namespace {

// Random command lines from words that matter to the parser: option names, their substrings,
// numbers, addresses and @ forms. The parser must end every one with a decision and never
// look past the last word (the argument vector here has no terminating null, so a read past
// the end is caught by the address sanitizer build).
TEST(ParseSenderArgs, RandomCommandLinesAlwaysEndInADecision) {
  // "-help" and "-h" are left out on purpose: they end with status 0, which the check on refused
  // lines below does not allow. Combined words such as "-ect-scale" hold two option names, so the
  // parser has to settle on one of them.
  const char* const kWords[] = {"-ect",
                                "--ect",
                                "-scale",
                                "-delaytarget",
                                "-cwvmem",
                                "-maxrate",
                                "-",
                                "-x",
                                "1",
                                "2",
                                "6",
                                "7",
                                "0",
                                "a",
                                "10.0.0.1",
                                "30000",
                                "0x1a2b",
                                "1.0",
                                "@/nonexistent",
                                "dXNlcjpwdw==",
                                "",
                                "-ect-scale",
                                "61",
                                "-stepround",
                                "-lowdelay",
                                "-commandreport",
                                "-keepgoing",
                                "-queueage-stepmix",
                                "0.5"};
  const int nWords = static_cast<int>(sizeof kWords / sizeof kWords[0]);
  uint32_t seed = 12345;  // fixed, so a failure repeats
  // A linear congruential generator whose arithmetic wraps at 32 bits, which is well defined for
  // unsigned numbers. The low bits of such a generator repeat after short periods, so the lowest 8
  // are dropped before the callers take a remainder.
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 20000; round++) {
    // From 1 to 30 words with the program name. Six cameras need 1 + 4 + 24 = 29, so even the
    // longest line without options is within reach.
    const int argc = 1 + static_cast<int>(next() % 30);
    // Sized to exactly argc entries, so index argc already lies outside the allocation.
    std::vector<const char*> argv(static_cast<size_t>(argc));
    argv[0] = "brenso_sender";
    for (int k = 1; k < argc; k++) argv[static_cast<size_t>(k)] = kWords[next() % nWords];
    SenderConfig cfg;
    SenderArgsResult r = parseSenderArgs(argc, argv.data(), cfg);
    if (r.run) {
      // ASSERT stops at the first bad line, as thousands of further rounds would bury it.
      // kMaxSources is the size the count must not exceed, since the per-camera words are stored
      // by index.
      ASSERT_GE(cfg.nSources, 1);
      ASSERT_LE(cfg.nSources, kMaxSources);
      ASSERT_TRUE(r.message.empty());
    } else {
      ASSERT_FALSE(r.message.empty());
      // Status 255 belongs to the bare program name alone; with one or more words after it, a line
      // that does not run has to be an ordinary refusal with status 2.
      ASSERT_TRUE(r.exitStatus == 2 || (r.exitStatus == 255 && argc == 1));
    }
  }
}

}  // namespace
