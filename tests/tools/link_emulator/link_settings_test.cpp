/*
 * Tests the parsers that turn text into link settings: single KEY=VALUE words, control lines with
 * a direction, and timed schedules. Tables fix the exact values and error texts for known input. A
 * long run of random text then checks general rules instead: whatever is accepted must pass
 * expectUsable, and whatever is refused must leave a reason. Both kinds of input go through the
 * same parse functions, which return a bool and fill either the result or the error string.
 */
#include "link_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "link_model/rng.h"

namespace linkemu {
namespace {

// Each case names the expected value of all the numeric fields, so a parser that fills a field
// belonging to another key fails too. A bare number depends on its key: "delay=40" means 40 ms,
// 40000000 ns, while "queue=150000" means bytes. The value -1 stands for no limit in "rate=inf"
// and for disabled in "ce=off".
TEST(ParseSetting, AcceptsUnitsAndForms) {
  struct Case {
    std::string text;
    SettingKey key;
    double rateBps;
    int64_t bytes, ns;
    double fraction;
  };
  const std::vector<Case> cases = {
      {"rate=6M", SettingKey::Rate, 6e6, 0, 0, 0},
      {"rate=800k", SettingKey::Rate, 8e5, 0, 0, 0},
      {"rate=1.5Mbit", SettingKey::Rate, 1.5e6, 0, 0, 0},
      {"rate=2000000", SettingKey::Rate, 2e6, 0, 0, 0},
      {"rate=inf", SettingKey::Rate, -1, 0, 0, 0},
      {"queue=300ms", SettingKey::Queue, 0, 0, 300000000, 0},
      {"queue=1.5s", SettingKey::Queue, 0, 0, 1500000000, 0},
      {"queue=150000", SettingKey::Queue, 0, 150000, 0, 0},
      {"queue=150kB", SettingKey::Queue, 0, 150000, 0, 0},
      {"queue=1MB", SettingKey::Queue, 0, 1000000, 0, 0},
      {"delay=40ms", SettingKey::Delay, 0, 0, 40000000, 0},
      {"delay=40", SettingKey::Delay, 0, 0, 40000000, 0},
      {"delay=250us", SettingKey::Delay, 0, 0, 250000, 0},
      {"jitter=5ms", SettingKey::Jitter, 0, 0, 5000000, 0},
      {"outage=2s", SettingKey::Outage, 0, 0, 2000000000, 0},
      {"ce=20ms", SettingKey::Ce, 0, 0, 20000000, 0},
      {"ce=off", SettingKey::Ce, 0, 0, -1, 0},
      {"loss=0.01", SettingKey::Loss, 0, 0, 0, 0.01},
      {"loss=2%", SettingKey::Loss, 0, 0, 0, 0.02},
      {"reorder=0.05", SettingKey::Reorder, 0, 0, 0, 0.05},
      {"duplicate=1%", SettingKey::Duplicate, 0, 0, 0, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Setting s;
    std::string error;
    ASSERT_TRUE(parseSetting(c.text, &s, &error)) << error;
    EXPECT_EQ(s.key, c.key);
    // Compared with a tolerance of a few units in the last place, since a scaled decimal such as
    // 2% need not give exactly the same double as 0.02.
    EXPECT_DOUBLE_EQ(s.rateBps, c.rateBps);
    EXPECT_EQ(s.bytes, c.bytes);
    EXPECT_EQ(s.ns, c.ns);
    EXPECT_DOUBLE_EQ(s.fraction, c.fraction);
  }
}

TEST(ParseSetting, RejectsWithReason) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"rate", "'rate' is not KEY=VALUE"},
      {"rate=0", "bad rate '0'"},
      {"rate=fast", "bad rate 'fast'"},
      {"rate=6X", "bad rate '6X'"},
      {"queue=0", "bad queue '0'"},
      {"queue=10GB", "bad queue '10GB'"},
      {"delay=-5ms", "bad delay '-5ms'"},
      {"delay=5min", "bad delay '5min'"},
      {"loss=1.5", "bad loss '1.5'"},
      {"loss=5x", "bad loss '5x'"},
      {"reorder=2", "bad reorder '2'"},
      {"duplicate=-1%", "bad duplicate '-1%'"},
      {"ce=on", "bad ce 'on'"},
      {"speed=1M", "unknown setting 'speed'"},
      {"trace=/nonexistent/t.up", "/nonexistent/t.up:0: cannot open the file"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    Setting s;
    std::string why;
    EXPECT_FALSE(parseSetting(text, &s, &why));
    // rfind with position 0 can match only at the start, so this is a prefix test: the message may
    // go on after the expected text.
    EXPECT_EQ(why.rfind(error, 0), 0u) << why;
  }
}

// The line for time 0 comes after a line for time 10 in the text, so file order alone would fail.
// The comma makes two entries out of one line, which is why four setting lines give five entries,
// and both inherit its time and direction.
TEST(ParseSchedule, OrdersByTimeAndKeepsDirections) {
  const std::string text =
      "# capacity steps\n"
      "10 up rate=2M      # step down\n"
      "\n"
      "0 both delay=40ms, queue=300ms\n"
      "10 down loss=1%\n"
      "20.5s up outage=2s\n";
  std::vector<ScheduledSetting> s;
  std::string error;
  ASSERT_TRUE(parseSchedule(text, "sched", &s, &error)) << error;
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].atNs, 0);
  EXPECT_EQ(s[0].dirs, kBoth);
  EXPECT_EQ(s[0].setting.key, SettingKey::Delay);
  EXPECT_EQ(s[1].setting.key, SettingKey::Queue);
  // Lines with the same time keep the order of the file.
  EXPECT_EQ(s[2].atNs, 10000000000);
  EXPECT_EQ(s[2].dirs, kUp);
  EXPECT_EQ(s[2].setting.key, SettingKey::Rate);
  EXPECT_EQ(s[3].dirs, kDown);
  // Fractions of a second survive the conversion: 20.5 s become 20500000000 ns.
  EXPECT_EQ(s[4].atNs, 20500000000);
  EXPECT_EQ(s[4].setting.ns, 2000000000);
}

TEST(ParseSchedule, ErrorsNameFileAndLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0 up rate=1M\nsoon up rate=2M\n", "s:2: 'soon' is not a time in seconds"},
      {"0 up rate=1M\n5 sideways rate=2M\n", "s:2: expected up, down or both"},
      {"5 up\n", "s:1: no setting after the direction"},
      {"\n\n5 up rate=x\n", "s:3: bad rate 'x'"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    std::vector<ScheduledSetting> s;
    std::string why;
    EXPECT_FALSE(parseSchedule(text, "s", &s, &why));
    EXPECT_EQ(why.rfind(error, 0), 0u) << why;
  }
}

// Words of settings lines: keys, values with and without units, and bent forms of them. Trace
// files are only ever ones that cannot exist, so no random path is opened.
const std::vector<std::string> kSettingWords = {"rate=",
                                                "queue=",
                                                "delay=",
                                                "jitter=",
                                                "loss=",
                                                "ce=",
                                                "outage=",
                                                "speed=",
                                                "=",
                                                "6M",
                                                "800k",
                                                "1.5Mbit",
                                                "2000000",
                                                "inf",
                                                "300ms",
                                                "150kB",
                                                "1MB",
                                                "40",
                                                "250us",
                                                "2s",
                                                "0.01",
                                                "1%",
                                                "off",
                                                "0",
                                                "-5",
                                                ".",
                                                ".5",
                                                "1e308",
                                                "1e308G",
                                                "1e-300",
                                                "1e999",
                                                "0x10",
                                                "nan",
                                                "99999999999999999999",
                                                "1e17ms",
                                                "ms",
                                                "%",
                                                "bit/s",
                                                "bps",
                                                "G",
                                                std::string(1, '\0'),
                                                "\r",
                                                " ",
                                                ",",
                                                "\t",
                                                "trace=/nonexistent/fuzz.up"};

std::string randomSettingText(linkmodel::Rng& rng) {
  std::string text;
  // Draws 0 to 5 words, so the text can be empty. Words are mostly glued together, which lets
  // "queue=" and "300ms" form a valid setting, while a space follows about one in three.
  for (int n = static_cast<int>(rng() % 6); n > 0; --n) {
    text += kSettingWords[rng() % kSettingWords.size()];
    if (rng() % 3 == 0) text += " ";
  }
  return text;
}

// An accepted setting carries a value that the link model can compute with.
void expectUsable(const Setting& s) {
  // An ASSERT in this helper returns from the helper only, so callers must look at
  // HasFatalFailure() to stop the test.
  switch (s.key) {
    case SettingKey::Rate:
      // Apart from the unlimited -1, a rate must be finite and at least 1 bit/s, so neither
      // "1e999" nor "1e-300" may get through as a rate.
      ASSERT_TRUE(s.rateBps == -1 || (std::isfinite(s.rateBps) && s.rateBps >= 1)) << s.rateBps;
      break;
    case SettingKey::Trace:
      ASSERT_NE(s.trace, nullptr);
      break;
    case SettingKey::Queue:
      // A queue limit is given as bytes or as time, so one of the two must be positive and neither
      // may be negative.
      ASSERT_TRUE(s.bytes > 0 || s.ns > 0);
      ASSERT_GE(s.bytes, 0);
      ASSERT_GE(s.ns, 0);
      break;
    case SettingKey::Loss:
      ASSERT_GE(s.fraction, 0);
      ASSERT_LE(s.fraction, 1);
      break;
    case SettingKey::Ce:
      // -1 is the switched-off threshold; 0 is a real one.
      ASSERT_GE(s.ns, -1);
      break;
    default:
      ASSERT_GE(s.ns, 0);
      break;
  }
}

// Random settings, control lines and schedules: every one ends in a decision; what is
// accepted is usable and free of stray bytes, what is refused says why (with file and line for
// a schedule).
TEST(ParseSetting, RandomWordsAndLines) {
  linkmodel::Rng rng(20261222);  // fixed seed: a failure replays
  // The last two are not directions, so some lines must fail before their settings matter.
  const char* const dirs[] = {"up", "down", "both", "sideways", ""};
  // The times probe the range of int64_t nanoseconds: 9223372036 s is 9223372036000000000 ns and
  // just fits, while 1e10 s does not.
  const std::vector<std::string> times = {"0",  "1.5",        "10s", "2",    "1e300", "1e10",
                                          "-1", "9223372036", "x",   "0.5s", ".",     "1e-400"};
  for (int iter = 0; iter < 20000; ++iter) {
    SCOPED_TRACE(testing::Message() << "iteration " << iter);
    const std::string word = randomSettingText(rng);
    Setting s;
    std::string error;
    if (parseSetting(word, &s, &error)) {
      // A std::string can hold a zero byte where C string functions would stop, so text after it
      // could slip through unnoticed; accepting such a word is a failure.
      ASSERT_EQ(word.find('\0'), std::string::npos) << testing::PrintToString(word);
      expectUsable(s);
      if (HasFatalFailure()) return;
    } else {
      ASSERT_FALSE(error.empty());
    }

    const std::string control = std::string(dirs[rng() % 5]) + " " + randomSettingText(rng);
    int d = 0;
    std::vector<Setting> settings;
    // Cleared because a message left from the parse above would satisfy the check for a non-empty
    // error below.
    error.clear();
    if (parseControl(control, &d, &settings, &error)) {
      ASSERT_TRUE(d == kUp || d == kDown || d == kBoth);
      ASSERT_FALSE(settings.empty());
      for (const Setting& x : settings) expectUsable(x);
      if (HasFatalFailure()) return;
    } else {
      ASSERT_FALSE(error.empty());
    }

    std::string schedule;
    // 0 to 4 lines. No word contains a newline, so nLines is the true line count that the error
    // check relies on. With 0 lines no reported line number could pass that check, so an empty
    // schedule has to be accepted.
    const int nLines = static_cast<int>(rng() % 5);
    for (int n = 0; n < nLines; ++n) {
      schedule += times[rng() % times.size()] + " " + dirs[rng() % 5] + " " +
                  randomSettingText(rng) + (rng() % 4 == 0 ? " # note\n" : "\n");
    }
    std::vector<ScheduledSetting> entries;
    error.clear();
    if (parseSchedule(schedule, "s", &entries, &error)) {
      for (size_t i = 0; i < entries.size(); ++i) {
        ASSERT_GE(entries[i].atNs, 0) << testing::PrintToString(schedule);
        if (i > 0) {
          // Equal times are allowed, as one line can give several entries.
          ASSERT_LE(entries[i - 1].atNs, entries[i].atNs);
        }
        expectUsable(entries[i].setting);
        if (HasFatalFailure()) return;
      }
    } else {
      ASSERT_EQ(error.rfind("s:", 0), 0u) << error;
      // Reads the number after "s:" and stops at the next colon. atoi gives 0 when there are no
      // digits, which the lower bound of 1 catches.
      const int line = std::atoi(error.c_str() + 2);
      ASSERT_GE(line, 1) << error;
      ASSERT_LE(line, nLines) << error;
      // The search starts after "s:", so it finds the separator between the line number and the
      // reason.
      ASSERT_NE(error.find(": ", 2), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace linkemu
