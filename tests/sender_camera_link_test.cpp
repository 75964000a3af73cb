#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sender/camera_link.h"
#include "sender/camera_worker.h"

namespace {

TEST(CameraLink, HttpStatusLine) {
  const struct {
    const char* answer;
    int status;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", 200},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n", 401},
      {"HTTP/1.0 404", 404},
      {"HTTP/1.0 503\r\n", 503},
      {"HTTP/1.0 20", 0},  // cut short: not a status line yet
      {"HTTP/1.0 2000 OK", 0},
      {"http/1.0 200 OK", 0},
      {"HTTP/1.0 2x0 OK", 0},
      {"garbage", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(parseHttpStatus(c.answer, static_cast<int>(std::strlen(c.answer))), c.status);
  }
}

TEST(CameraLink, ReportsEachChangeOnce) {
  // One camera's exchanges in a row and the line each one prints (empty: none).
  struct Step {
    CameraExchange outcome;
    int status;
    const char* line;
  };
  const std::string head = "camera 2 (10.0.1.2): ";
  const Step steps[] = {
      {CameraExchange::kAnswered, 200, ""},
      // An answer without a status line, or with a header no camera sends, is no working
      // control: the commands do not take.
      {CameraExchange::kUnreadable, 0,
       "control failing: the camera's answer is not HTTP (no status line)"},
      {CameraExchange::kUnreadable, 0, ""},
      {CameraExchange::kHeaderTooLong, 200,
       "control failing: the camera's answer header is longer than 10000 bytes"},
      {CameraExchange::kHeaderTooLong, 200, ""},
      {CameraExchange::kAnswered, 401,
       "control failing: the camera answers HTTP 401, it refuses "
       "the credential"},
      {CameraExchange::kAnswered, 401, ""},
      {CameraExchange::kSendFailed, 0, ""},  // has its own message every time
      {CameraExchange::kAnswered, 403,
       "control failing: the camera answers HTTP 403, it refuses "
       "the credential"},
      {CameraExchange::kAnswered, 500, "control failing: the camera answers HTTP 500"},
      {CameraExchange::kNoAnswer, 0, "control failing: no answer within 3 s"},
      {CameraExchange::kNoAnswer, 0, ""},
      {CameraExchange::kClosed, 0,
       "control failing: the camera closed the connection without an answer"},
      {CameraExchange::kUnreachable, 0,
       "control unreachable; the other streams go on, retrying with a growing interval"},
      {CameraExchange::kUnreachable, 0, ""},
      {CameraExchange::kAnswered, 204, "control works again"},
      {CameraExchange::kAnswered, 200, ""},
  };
  CameraLinkReport report(2, "10.0.1.2");
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    const std::string line = report.update(s.outcome, s.status, 3);
    EXPECT_EQ(line, *s.line ? head + s.line : "");
  }
}

TEST(CameraLink, RetryIntervalGrows) {
  const int expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (int failures = 1; failures <= 7; failures++) {
    EXPECT_EQ(cameraRetryDelay_ms(failures), expected[failures - 1]) << failures;
  }
  EXPECT_EQ(cameraRetryDelay_ms(1000), 30000);
}

// What the workers' send functions saw, and a gate that holds one camera's exchange.
struct Cameras {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<CameraCommand>> sent = std::vector<std::vector<CameraCommand>>(2);
  bool stalled = true;          // camera 0 hangs in its exchange until released
  int unreachableAttempts = 0;  // camera 1 cannot be reached this many times first
  std::vector<int> retryWaits;

  bool send(int camera, const CameraCommand& c) {
    std::unique_lock<std::mutex> lock(mutex);
    sent[camera].push_back(c);
    changed.notify_all();
    if (camera == 0) changed.wait(lock, [this] { return !stalled; });
    if (camera == 1 && unreachableAttempts > 0) {
      unreachableAttempts--;
      return false;
    }
    return true;
  }
  // Waits (at most a minute, so that a fault ends the test instead of hanging it) for camera's
  // count of exchanges to reach n.
  bool waitSent(int camera, size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60),
                            [&] { return sent[camera].size() >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    stalled = false;
    changed.notify_all();
  }
};

TEST(CameraWorker, AStalledCameraDelaysOnlyItsOwnCommands) {
  Cameras cams;
  {
    auto retry = [&](int failures) {
      std::lock_guard<std::mutex> lock(cams.mutex);
      cams.retryWaits.push_back(failures);
      return 1;
    };
    CameraWorker w0([&](const CameraCommand& c) { return cams.send(0, c); }, retry);
    CameraWorker w1([&](const CameraCommand& c) { return cams.send(1, c); }, retry);
    w0.post({1024, 5});
    ASSERT_TRUE(cams.waitSent(0, 1));
    // Camera 0 hangs in its exchange; camera 1's commands still go out, each one.
    w1.post({2048, 3});
    ASSERT_TRUE(cams.waitSent(1, 1));
    w1.post({3072, 3});
    ASSERT_TRUE(cams.waitSent(1, 2));
    // Meanwhile camera 0 gets three newer commands: only the latest is sent once it answers.
    w0.post({512, 9});
    w0.post({768, 7});
    w0.post({4096, 1});
    cams.release();
    ASSERT_TRUE(cams.waitSent(0, 2));
  }  // the workers end here
  ASSERT_EQ(cams.sent[0].size(), 2u);
  EXPECT_EQ(cams.sent[0][1].kbps, 4096);
  EXPECT_EQ(cams.sent[0][1].quality, 1);
  ASSERT_EQ(cams.sent[1].size(), 2u);
  EXPECT_EQ(cams.sent[1][0].kbps, 2048);
  EXPECT_EQ(cams.sent[1][1].kbps, 3072);
  EXPECT_TRUE(cams.retryWaits.empty());
}

TEST(CameraWorker, AnUnreachableCameraIsTriedAgainWithTheLatestCommand) {
  Cameras cams;
  cams.stalled = false;
  cams.unreachableAttempts = 3;
  {
    CameraWorker w1([&](const CameraCommand& c) { return cams.send(1, c); },
                    [&](int failures) {
                      std::lock_guard<std::mutex> lock(cams.mutex);
                      cams.retryWaits.push_back(failures);
                      return 1;
                    });
    w1.post({1024, 9});
    ASSERT_TRUE(cams.waitSent(1, 4));  // three unreachable attempts, then it answers
  }
  ASSERT_EQ(cams.sent[1].size(), 4u);
  for (const CameraCommand& c : cams.sent[1]) EXPECT_EQ(c.kbps, 1024);
  EXPECT_EQ(cams.retryWaits, (std::vector<int>{1, 2, 3}));

  // A newer command that comes while the camera is unreachable is the one tried next.
  Cameras again;
  again.stalled = false;
  again.unreachableAttempts = 1;
  CameraWorker* worker = nullptr;
  {
    CameraWorker w1(
        [&](const CameraCommand& c) {
          const bool reached = again.send(1, c);
          if (!reached) worker->post({2048, 3});
          return reached;
        },
        [](int) { return 1; });
    worker = &w1;
    w1.post({1024, 9});
    ASSERT_TRUE(again.waitSent(1, 2));
  }
  ASSERT_EQ(again.sent[1].size(), 2u);
  EXPECT_EQ(again.sent[1][0].kbps, 1024);
  EXPECT_EQ(again.sent[1][1].kbps, 2048);
}

}  // namespace
