// Live tests of brenso_sender: the program runs in a network namespace of its own ("S"), with
// the test's cameras on addresses of S's loopback interface; the test's receiver side lives in
// a second namespace ("R") joined to S by a veth pair, because the sender binds its network
// port on every address of S. The test process creates its sockets inside either namespace by
// switching its own thread there for the moment of creation.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/datagram_batch.h"
#include "sender/camera_command.h"
#include "sender/http.h"

#ifndef BRENSO_SENDER_PATH
#error "BRENSO_SENDER_PATH must name the brenso_sender binary"
#endif

namespace {

double nowS() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

bool run(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Addresses of the topology.
const char* const kSenderAddr = "10.201.0.1";    // S end of the veth pair
const char* const kReceiverAddr = "10.201.0.2";  // R end
const char* const kCamera1 = "10.201.1.1";       // on S's loopback
const char* const kCamera2 = "10.201.1.2";
const char* const kStranger = "10.201.1.3";   // sends media but is no configured camera
const char* const kOtherPeer = "10.201.0.3";  // in R beside the receiver, sends feedback
constexpr int kOutPort = 30000;
constexpr int kInPort1 = 30100;
constexpr int kInPort2 = 30102;
const char* const kAuth = "dXNlcjpwdw==";

class Topology {
 public:
  Topology() {
    const std::string id = std::to_string(getpid());
    s_ = "brs" + id + "s";
    r_ = "brs" + id + "r";
    const std::string a = "brs" + id + "a", b = "brs" + id + "b";
    ok_ = run("ip netns add " + s_) && run("ip netns add " + r_) &&
          run("ip link add " + a + " netns " + s_ + " type veth peer name " + b + " netns " + r_) &&
          run(inS("ip link set lo up")) && run(inR("ip link set lo up")) &&
          run(inS("ip addr add " + std::string(kSenderAddr) + "/24 dev " + a)) &&
          run(inR("ip addr add " + std::string(kReceiverAddr) + "/24 dev " + b)) &&
          run(inS("ip link set " + a + " up")) && run(inR("ip link set " + b + " up")) &&
          run(inS("ip addr add " + std::string(kCamera1) + "/32 dev lo")) &&
          run(inS("ip addr add " + std::string(kCamera2) + "/32 dev lo")) &&
          run(inS("ip addr add " + std::string(kStranger) + "/32 dev lo")) &&
          run(inR("ip addr add " + std::string(kOtherPeer) + "/24 dev " + b));
  }
  ~Topology() {
    run("ip netns del " + s_);
    run("ip netns del " + r_);
  }
  bool ok() const { return ok_; }
  std::string inS(const std::string& cmd) const { return "ip netns exec " + s_ + " " + cmd; }
  std::string inR(const std::string& cmd) const { return "ip netns exec " + r_ + " " + cmd; }
  const std::string& s() const { return s_; }
  const std::string& r() const { return r_; }

  // Runs make() with the calling thread inside namespace ns; sockets made there stay there.
  int inNamespace(const std::string& ns, const std::function<int()>& make) const {
    int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (self >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) {
      fd = make();
      setns(self, CLONE_NEWNET);
    }
    if (self >= 0) close(self);
    if (target >= 0) close(target);
    return fd;
  }

 private:
  std::string s_, r_;
  bool ok_ = false;
};

sockaddr_in addrOf(const char* ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

int boundSocket(int type, const char* ip, int port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = addrOf(ip, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  if (type == SOCK_STREAM) listen(fd, 8);
  return fd;
}

// The sender as a child process inside S, its standard output and error collected.
class SenderProcess {
 public:
  SenderProcess(const Topology& topo, const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      std::vector<std::string> words = {"ip", "netns", "exec", topo.s(), BRENSO_SENDER_PATH};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(&w[0]);
      argv.push_back(nullptr);
      execvp("ip", argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~SenderProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  // Collects output until the process ends or timeout_s passes; the exit status, or -1.
  int wait(double timeout_s) {
    const double end = nowS() + timeout_s;
    while (!exited_ && nowS() < end) {
      drain(0.02);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    drain(0.0);
    return exited_ ? status_ : -1;
  }
  void signal(int sig) { kill(pid_, sig); }
  // Keeps reading output for a while (the process keeps running).
  void drain(double seconds) {
    const double end = nowS() + seconds;
    do {
      pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (poll(p, 2, 10) <= 0) continue;
      char buf[4096];
      for (int k = 0; k < 2; k++) {
        if (p[k].revents == 0) continue;
        ssize_t n = read(p[k].fd, buf, sizeof buf);
        if (n > 0) (k == 0 ? stdout_ : stderr_).append(buf, static_cast<size_t>(n));
      }
    } while (nowS() < end);
  }
  const std::string& out() const { return stdout_; }
  const std::string& err() const { return stderr_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string stdout_, stderr_;
};

// An HTTP camera: accepts connections, records each request, answers 200 and closes.
class CameraHttp {
 public:
  // answer: what the camera answers every request with.
  CameraHttp(const Topology& topo, const char* ip,
             const char* answer = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")
      : answer_(answer) {
    fd_ = topo.inNamespace(topo.s(), [&] { return boundSocket(SOCK_STREAM, ip, 80); });
    if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~CameraHttp() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Waits until n requests have come in.
  bool waitRequests(size_t n, double timeout_s) {
    const double end = nowS() + timeout_s;
    while (nowS() < end) {
      if (count() >= n) return true;
      usleep(10000);
    }
    return false;
  }
  size_t count() {
    std::lock_guard<std::mutex> l(m_);
    return requests_.size();
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> l(m_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[2048];
      const double end = nowS() + 2.0;
      while (req.find("\r\n\r\n") == std::string::npos && nowS() < end) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 50) <= 0) continue;
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      close(c);
      std::lock_guard<std::mutex> l(m_);
      requests_.push_back(req);
    }
  }
  std::string answer_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> requests_;
};

// How often text occurs in all.
size_t occurrences(const std::string& all, const std::string& text) {
  size_t n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) n++;
  return n;
}

std::string bitrateRequest(int kbps, const char* ip) {
  return "GET /cgi-bin/set_h264?nr_h264_bandwidth=" + std::to_string(kbps) +
         " HTTP/1.0\r\nHost: " + ip + "\r\nAuthorization: Basic " + kAuth + "\r\n\r\n";
}
std::string qualityRequest(int q, const char* ip) {
  return "GET /cgi-bin/set_h264?nr_h264_quality=" + std::to_string(q) + " HTTP/1.0\r\nHost: " + ip +
         "\r\nAuthorization: Basic " + kAuth + "\r\n\r\n";
}

// One datagram as the test's receiver side sees it.
struct Datagram {
  std::vector<uint8_t> bytes;
  int tos = -1;
  double at = 0;
};

// The receiver's socket in R, at the port the sender sends to; reads the TOS byte of each
// datagram from its control data.
class ReceiverSide {
 public:
  explicit ReceiverSide(const Topology& topo) {
    fd_ =
        topo.inNamespace(topo.r(), [] { return boundSocket(SOCK_DGRAM, kReceiverAddr, kOutPort); });
    int one = 1;
    if (fd_ >= 0) setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &one, sizeof one);
  }
  ~ReceiverSide() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Everything that arrives within seconds, or until done says that what came is enough.
  std::vector<Datagram> collect(
      double seconds, const std::function<bool(const std::vector<Datagram>&)>& done = nullptr) {
    std::vector<Datagram> got;
    const double end = nowS() + seconds;
    while (nowS() < end && !(done && done(got))) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      Datagram d;
      d.bytes.resize(2048);
      iovec iov{d.bytes.data(), d.bytes.size()};
      char control[64];
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = recvmsg(fd_, &msg, 0);
      if (n < 0) continue;
      d.bytes.resize(static_cast<size_t>(n));
      d.at = nowS();
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) d.tos = *CMSG_DATA(c);
      }
      got.push_back(d);
    }
    return got;
  }
  void sendTo(const char* ip, int port, const std::vector<uint8_t>& bytes) {
    sockaddr_in a = addrOf(ip, port);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

 private:
  int fd_ = -1;
};

bool isInband(const Datagram& d) {
  return d.bytes.size() >= 2 && d.bytes[0] == 0x80 && (d.bytes[1] == 0x7F || d.bytes[1] == 0x7E);
}

std::vector<uint8_t> rtp(uint8_t second, uint16_t seq, uint32_t ssrc, size_t payload) {
  std::vector<uint8_t> p = {0x80,
                            second,
                            static_cast<uint8_t>(seq >> 8),
                            static_cast<uint8_t>(seq),
                            0x00,
                            0x01,
                            0x5F,
                            0x90,
                            static_cast<uint8_t>(ssrc >> 24),
                            static_cast<uint8_t>(ssrc >> 16),
                            static_cast<uint8_t>(ssrc >> 8),
                            static_cast<uint8_t>(ssrc)};
  for (size_t k = 0; k < payload; k++) p.push_back(static_cast<uint8_t>(k * 7 + seq));
  return p;
}

std::vector<std::string> oneCamera(const char* ip, const std::vector<std::string>& options = {}) {
  std::vector<std::string> a = options;
  std::vector<std::string> rest = {
      kAuth,  "1",  kReceiverAddr, std::to_string(kOutPort), ip, std::to_string(kInPort1),
      "1a2b", "1.0"};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

class SenderLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
    topo_.reset(new Topology());
    ASSERT_TRUE(topo_->ok()) << "could not create the namespaces";
  }
  void TearDown() override { topo_.reset(); }
  std::unique_ptr<Topology> topo_;
};

TEST_F(SenderLive, CameraRequestsByteForByteAndSigtermEndsWithZero) {
  CameraHttp cam1(*topo_, kCamera1), cam2(*topo_, kCamera2);
  ASSERT_TRUE(cam1.ok() && cam2.ok());
  SenderProcess sender(*topo_, {kAuth, "2", kReceiverAddr, std::to_string(kOutPort), kCamera1,
                                std::to_string(kInPort1), "11223344", "1.0", kCamera2,
                                std::to_string(kInPort2), "0xabcd", "0.5"});
  // The start values, then the control thread's first command: a new stream's target is its
  // start rate of 1 Mbit/s, step 1024 with quality 5, sent although 1024 is the start step.
  ASSERT_TRUE(cam1.waitRequests(4, 5.0)) << sender.err();
  ASSERT_TRUE(cam2.waitRequests(4, 5.0)) << sender.err();
  for (const char* ip : {kCamera1, kCamera2}) {
    SCOPED_TRACE(ip);
    EXPECT_EQ((ip == kCamera1 ? cam1 : cam2).requests(),
              (std::vector<std::string>{bitrateRequest(1024, ip), qualityRequest(9, ip),
                                        bitrateRequest(1024, ip), qualityRequest(5, ip)}));
  }
  sender.drain(0.3);
  const double t = nowS();
  sender.signal(SIGTERM);
  EXPECT_EQ(sender.wait(3.0), 0) << sender.err();
  EXPECT_LT(nowS() - t, 2.0);  // about half a second of grace
  EXPECT_NE(sender.err().find("Listen on port 30100 to receive RTP media 1\n"
                              "Listen on port 30102 to receive RTP media 2\n"
                              "ECN set successfully\n"
                              "Listen on port 30000 to receive RTCP from encoder \n"
                              "Configure media sources  \n"
                              "Brenso sender started \n"
                              "RX RTP thread(s) started\n"
                              "RTCP thread started\n"
                              "Media control thread started\n"),
            std::string::npos)
      << sender.err();
  EXPECT_EQ(sender.err().find(kAuth), std::string::npos) << "the credential was printed";
}

TEST_F(SenderLive, UnreachableCameraEndsWithOne) {
  // Nothing listens on the camera's port 80: the connection is refused.
  SenderProcess sender(*topo_, oneCamera(kCamera1));
  EXPECT_EQ(sender.wait(10.0), 1);
  // The line after it names the option that keeps the sender running.
  EXPECT_NE(sender.err().find("Could not connect to Video coder HTTP server 10.201.1.1\n"
                              "(start with -keepgoing to keep running while a camera cannot be "
                              "reached)\n"),
            std::string::npos)
      << sender.err();
}

TEST_F(SenderLive, CameraControlFailingIsSaidOncePerCamera) {
  // Camera 1 refuses the credential, camera 2 takes the requests but closes without an answer;
  // both get the start values and the first command, and each is named once, with its reason.
  CameraHttp cam1(*topo_, kCamera1, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n");
  CameraHttp cam2(*topo_, kCamera2, "");
  ASSERT_TRUE(cam1.ok() && cam2.ok());
  SenderProcess sender(*topo_, {kAuth, "2", kReceiverAddr, std::to_string(kOutPort), kCamera1,
                                std::to_string(kInPort1), "1", "1.0", kCamera2,
                                std::to_string(kInPort2), "2", "1.0"});
  ASSERT_TRUE(cam1.waitRequests(4, 5.0)) << sender.err();
  ASSERT_TRUE(cam2.waitRequests(4, 5.0)) << sender.err();
  sender.drain(0.3);
  sender.signal(SIGTERM);
  EXPECT_EQ(sender.wait(3.0), 0) << sender.err();
  EXPECT_EQ(occurrences(sender.err(),
                        "camera 1 (10.201.1.1): control failing: the camera answers "
                        "HTTP 401, it refuses the credential\n"),
            1u)
      << sender.err();
  EXPECT_EQ(occurrences(sender.err(),
                        "camera 2 (10.201.1.2): control failing: the camera closed "
                        "the connection without an answer\n"),
            1u)
      << sender.err();
}

TEST_F(SenderLive, KeepGoingRetriesAnUnreachableCameraUntilItAnswers) {
  // Camera 1's HTTP is down (a reboot), camera 2's answers. Without -keepgoing the sender ends
  // with status 1 (UnreachableCameraEndsWithOne); with it, camera 2 is commanded as usual and
  // camera 1 gets its command once it answers again.
  CameraHttp cam2(*topo_, kCamera2);
  ASSERT_TRUE(cam2.ok());
  SenderProcess sender(*topo_, {"-keepgoing", kAuth, "2", kReceiverAddr, std::to_string(kOutPort),
                                kCamera1, std::to_string(kInPort1), "1", "1.0", kCamera2,
                                std::to_string(kInPort2), "2", "1.0"});
  ASSERT_TRUE(cam2.waitRequests(4, 5.0)) << sender.err();
  sender.drain(1.5);
  const std::string unreachable =
      "camera 1 (10.201.1.1): control unreachable; the other streams go on, retrying with a "
      "growing interval\n";
  EXPECT_EQ(occurrences(sender.err(), unreachable), 1u) << sender.err();
  EXPECT_EQ(sender.err().find("Could not connect"), std::string::npos) << sender.err();
  {
    CameraHttp cam1(*topo_, kCamera1);
    ASSERT_TRUE(cam1.ok());
    // The next attempt comes at most 4 s later; it carries the latest command.
    ASSERT_TRUE(cam1.waitRequests(2, 15.0)) << sender.err();
    EXPECT_EQ(cam1.requests()[0], bitrateRequest(1024, kCamera1));
    sender.drain(0.3);
  }
  sender.signal(SIGTERM);
  EXPECT_EQ(sender.wait(3.0), 0) << sender.err();
  EXPECT_EQ(occurrences(sender.err(), "camera 1 (10.201.1.1): control works again\n"), 1u)
      << sender.err();
  EXPECT_EQ(occurrences(sender.err(), unreachable), 1u) << sender.err();
}

TEST_F(SenderLive, SocketSetUpFailuresEndWithTwo) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"two cameras on one port",
       {kAuth, "2", kReceiverAddr, std::to_string(kOutPort), kCamera1, std::to_string(kInPort1),
        "1", "1.0", kCamera2, std::to_string(kInPort1), "2", "1.0"},
       "bind incoming_rtp_addr 2 failed: Address already in use\n"},
      {"network port taken by a camera",
       {kAuth, "1", kReceiverAddr, std::to_string(kInPort1), kCamera1, std::to_string(kInPort1),
        "1", "1.0"},
       "bind outgoing_rtp_addr failed: Address already in use\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderProcess sender(*topo_, c.args);
    // A failed set-up is no success for a script or service manager.
    EXPECT_EQ(sender.wait(5.0), 2);
    EXPECT_NE(sender.err().find(c.message), std::string::npos) << sender.err();
    EXPECT_EQ(sender.err().find("Configure media sources"), std::string::npos);
  }
}

struct MediaCase {
  const char* name;
  std::vector<std::string> options;
  int tos;
};

TEST_F(SenderLive, MediaForwardedByteForByteWithTheEcnByte) {
  const MediaCase cases[] = {{"ect 1", {"-ect", "1"}, 1}, {"ect 2", {"-ect", "2"}, 2}};
  for (const MediaCase& c : cases) {
    SCOPED_TRACE(c.name);
    CameraHttp http(*topo_, kCamera1);
    ReceiverSide receiver(*topo_);
    ASSERT_TRUE(http.ok() && receiver.ok());
    int cam = topo_->inNamespace(topo_->s(), [] { return boundSocket(SOCK_DGRAM, kCamera1, 0); });
    int stranger =
        topo_->inNamespace(topo_->s(), [] { return boundSocket(SOCK_DGRAM, kStranger, 0); });
    ASSERT_GE(cam, 0);
    ASSERT_GE(stranger, 0);
    SenderProcess sender(*topo_, oneCamera(kCamera1, c.options));
    ASSERT_TRUE(http.waitRequests(2, 5.0)) << sender.err();
    sender.drain(0.2);  // the threads are running once the start values are out

    const sockaddr_in to = addrOf(kSenderAddr, kInPort1);
    auto send = [&](int fd, const std::vector<uint8_t>& p) {
      sendto(fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      usleep(2000);
    };
    const std::vector<uint8_t> a = rtp(98, 1, 0x1a2b, 1000);
    const std::vector<uint8_t> marked = rtp(0xE2, 3, 0x1a2b, 1188);  // 98 with the marker bit
    const std::vector<uint8_t> last = rtp(98, 5, 0x1a2b, 0);         // header only
    send(cam, a);
    send(cam, rtp(96, 2, 0x1a2b, 500));  // wrong payload type
    send(cam, marked);
    send(stranger, rtp(98, 4, 0x1a2b, 500));  // right type, wrong source
    send(cam, {0x80, 98, 0, 6, 0, 0, 0, 0});  // too short for an RTP header
    // Another SSRC than the configured one would only be dropped by the receiver.
    send(cam, rtp(98, 7, 0x5eed, 500));
    send(cam, rtp(98, 8, 0x5eed, 500));
    send(cam, last);

    // The three packets, as soon as they are through (the sender's threads may be slow to run
    // on a loaded machine), then a moment more for any packet that should not come.
    auto media3 = [](const std::vector<Datagram>& got) {
      int n = 0;
      for (const Datagram& d : got) n += isInband(d) ? 0 : 1;
      return n >= 3;
    };
    std::vector<Datagram> got = receiver.collect(5.0, media3);
    for (const Datagram& d : receiver.collect(0.2)) got.push_back(d);
    std::vector<std::vector<uint8_t>> media;
    for (const Datagram& d : got) {
      if (isInband(d)) continue;
      media.push_back(d.bytes);
      EXPECT_EQ(d.tos, c.tos);
    }
    EXPECT_EQ(media, (std::vector<std::vector<uint8_t>>{a, marked, last}));
    close(cam);
    close(stranger);
    sender.signal(SIGTERM);
    EXPECT_EQ(sender.wait(3.0), 0);
    const std::string mismatch =
        "camera 1 sends SSRC 5eed, but in_ssrc_1 is 1a2b: its packets are not carried";
    const size_t first = sender.err().find(mismatch);
    EXPECT_NE(first, std::string::npos) << sender.err();
    EXPECT_EQ(sender.err().find(mismatch, first + 1), std::string::npos) << "said more than once";
    EXPECT_NE(sender.err().find("camera 1 sends SSRC 1a2b as configured: its packets go out"),
              std::string::npos);
  }
}

TEST_F(SenderLive, InbandLogAndSsrcListEvery200ms) {
  CameraHttp cam1(*topo_, kCamera1), cam2(*topo_, kCamera2);
  ReceiverSide receiver(*topo_);
  ASSERT_TRUE(cam1.ok() && cam2.ok() && receiver.ok());
  SenderProcess sender(*topo_, {kAuth, "2", kReceiverAddr, std::to_string(kOutPort), kCamera1,
                                std::to_string(kInPort1), "11223344", "1.0", kCamera2,
                                std::to_string(kInPort2), "0000abcd", "0.5"});
  std::vector<Datagram> got = receiver.collect(2.5);
  // Standard output is a pipe here: the lines must have come through while the sender runs.
  sender.drain(0.05);
  size_t linesWhileRunning = 0;
  for (char ch : sender.out()) linesWhileRunning += ch == '\n';
  EXPECT_GE(linesWhileRunning, 4u);
  sender.signal(SIGTERM);
  EXPECT_EQ(sender.wait(3.0), 0);

  std::vector<double> logTimes;
  std::vector<std::string> logLines;
  int lists = 0;
  for (const Datagram& d : got) {
    ASSERT_TRUE(isInband(d));
    EXPECT_EQ(d.tos, 0);  // no -ect: not ECN-capable
    if (d.bytes[1] == 0x7F) {
      logTimes.push_back(d.at);
      logLines.emplace_back(d.bytes.begin() + 2, d.bytes.end());
    } else {
      lists++;
      EXPECT_EQ(d.bytes,
                (std::vector<uint8_t>{0x80, 0x7E, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0xAB, 0xCD}));
    }
  }
  // 2.5 s of listening, minus the start-up, at one log every 200 ms plus up to one 10 ms poll.
  ASSERT_GE(logTimes.size(), 4u);
  EXPECT_LE(logTimes.size(), 13u);
  EXPECT_EQ(static_cast<size_t>(lists), logTimes.size());
  // The period is judged over the whole time: on a loaded machine one log may come late, which
  // lengthens its gap (the next one is timed from it). None may come early.
  const double period =
      (logTimes.back() - logTimes.front()) / static_cast<double>(logTimes.size() - 1);
  EXPECT_GT(period, 0.195);
  EXPECT_LT(period, 0.25);
  for (size_t k = 1; k < logTimes.size(); k++) {
    const double gap = logTimes[k] - logTimes[k - 1];
    EXPECT_GT(gap, 0.19);
    EXPECT_LT(gap, 0.5);
  }
  // Each line sent is the line printed, without its newline.
  for (const std::string& line : logLines) {
    EXPECT_NE(sender.out().find(line + "\n"), std::string::npos) << line;
    EXPECT_EQ(line.back(), ' ');
    EXPECT_EQ(line.substr(8, 2), ", ");
  }
}

TEST_F(SenderLive, AnyDatagramOnTheNetworkSocketLeavesTheSenderRunning) {
  // Keep-alives (1 byte), reports of the wrong length and garbage arrive on the socket that
  // carries the feedback; none of it may stop the sender or its log.
  CameraHttp http(*topo_, kCamera1);
  ReceiverSide receiver(*topo_);
  ASSERT_TRUE(http.ok() && receiver.ok());
  SenderProcess sender(*topo_, oneCamera(kCamera1));
  ASSERT_TRUE(http.waitRequests(2, 5.0));
  for (int k = 0; k < 50; k++) {
    receiver.sendTo(kSenderAddr, kOutPort, std::vector<uint8_t>(static_cast<size_t>(k % 40), 0x80));
  }
  std::vector<Datagram> got = receiver.collect(0.5);
  EXPECT_FALSE(got.empty());
  sender.signal(SIGTERM);
  EXPECT_EQ(sender.wait(3.0), 0) << sender.err();
}

// The round-trip time in the sender's log line (its second column after the time) moves only
// when a report reaches the controller: a report from another address of the receiver's network
// must change nothing, the same report from the receiver must.
std::vector<uint8_t> feedbackReport(uint32_t ssrc, uint16_t highest, uint64_t vector) {
  std::vector<uint8_t> p = {0x80, 0xCF, 0x00, 0x06, 0, 0, 0, 10, 0xFF, 0x00, 0x00, 0x04};
  auto put32 = [&p](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<uint8_t>(v >> s));
  };
  put32(ssrc);
  p.push_back(static_cast<uint8_t>(highest >> 8));
  p.push_back(static_cast<uint8_t>(highest));
  p.push_back(0);
  p.push_back(0);
  put32(static_cast<uint32_t>(vector >> 32));
  put32(static_cast<uint32_t>(vector));
  put32(123456);
  return p;
}

// The round-trip time column of the last log line printed, or -1.
double lastLoggedRtt(const std::string& out) {
  size_t end = out.rfind('\n');
  if (end == std::string::npos) return -1;
  size_t start = out.rfind('\n', end - 1);
  std::string line = out.substr(start == std::string::npos ? 0 : start + 1, end);
  double t, qd, rtt;
  if (std::sscanf(line.c_str(), "%lf, %lf, %lf,", &t, &qd, &rtt) != 3) return -1;
  return rtt;
}

TEST_F(SenderLive, FeedbackCountsOnlyFromTheReceiversAddress) {
  CameraHttp http(*topo_, kCamera1);
  ReceiverSide receiver(*topo_);
  ASSERT_TRUE(http.ok() && receiver.ok());
  int cam = topo_->inNamespace(topo_->s(), [] { return boundSocket(SOCK_DGRAM, kCamera1, 0); });
  int other =
      topo_->inNamespace(topo_->r(), [] { return boundSocket(SOCK_DGRAM, kOtherPeer, kOutPort); });
  ASSERT_GE(cam, 0);
  ASSERT_GE(other, 0);
  SenderProcess sender(*topo_, oneCamera(kCamera1));
  ASSERT_TRUE(http.waitRequests(2, 5.0));
  sender.drain(0.2);

  const sockaddr_in toSender = addrOf(kSenderAddr, kOutPort);
  const sockaddr_in toCamPort = addrOf(kSenderAddr, kInPort1);
  auto fromOther = [&](const std::vector<uint8_t>& p) {
    sendto(other, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&toSender),
           sizeof toSender);
  };
  auto fromReceiver = [&](const std::vector<uint8_t>& p) {
    receiver.sendTo(kSenderAddr, kOutPort, p);
  };
  auto mediaThenReport = [&](const std::function<void(const std::vector<uint8_t>&)>& report,
                             uint16_t firstSeq) {
    for (uint16_t k = 0; k < 10; k++) {
      std::vector<uint8_t> p = rtp(98, static_cast<uint16_t>(firstSeq + k), 0x1a2b, 500);
      sendto(cam, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&toCamPort),
             sizeof toCamPort);
    }
    receiver.collect(0.05);  // the report answers media that left about 50 ms ago
    report(feedbackReport(0x1a2b, static_cast<uint16_t>(firstSeq + 9), ~0ull));
    receiver.collect(0.5);
    sender.drain(0.05);
  };
  mediaThenReport(fromOther, 100);
  EXPECT_EQ(lastLoggedRtt(sender.out()), 0.0) << sender.out();
  // A report one byte short, from the receiver, is not a report either.
  mediaThenReport(
      [&](const std::vector<uint8_t>& p) {
        fromReceiver(std::vector<uint8_t>(p.begin(), p.end() - 1));
      },
      200);
  EXPECT_EQ(lastLoggedRtt(sender.out()), 0.0) << sender.out();
  // The same report from the receiver. About 50 ms pass between the media and its report; the
  // round-trip estimate starts at 0 and takes an eighth of an eighth of the first sample, so it
  // shows as 0.001.
  mediaThenReport(fromReceiver, 300);
  const double rtt = lastLoggedRtt(sender.out());
  EXPECT_GT(rtt, 0.0) << sender.out();
  EXPECT_LT(rtt, 0.05) << sender.out();
  close(cam);
  close(other);
  sender.signal(SIGTERM);
  EXPECT_EQ(sender.wait(3.0), 0);
}

// The camera exchange's time limits, against listeners on the loopback interface.
TEST(CameraExchange, TimeLimitsAndFailures) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
  Topology topo;
  ASSERT_TRUE(topo.ok());
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  const int len = sizeof request - 1;
  HttpLimits quick;
  quick.connect_ms = quick.send_ms = quick.answer_ms = 300;
  int silent = topo.inNamespace(topo.s(), [] { return boundSocket(SOCK_STREAM, kCamera1, 80); });
  ASSERT_GE(silent, 0);
  int result = 0;
  double took = 0;
  CoderAnswer answer;
  // Accepts (the kernel completes the handshake) but never answers: given up after the limit.
  topo.inNamespace(topo.s(), [&] {
    const double t = nowS();
    result = static_cast<int>(sendCoderCommand(request, len, kCamera1, 80, quick, &answer));
    took = nowS() - t;
    return 0;
  });
  EXPECT_EQ(result, static_cast<int>(CoderCommandResult::kOk));
  EXPECT_FALSE(answer.began);  // no answer, and not closed either
  EXPECT_FALSE(answer.closed);
  EXPECT_GT(took, 0.25);
  EXPECT_LT(took, 1.0);
  close(silent);
  // Nobody listens: refused at once.
  topo.inNamespace(topo.s(), [&] {
    result = static_cast<int>(sendCoderCommand(request, len, kCamera1, 80, quick));
    return 0;
  });
  EXPECT_EQ(result, static_cast<int>(CoderCommandResult::kConnectFailed));
  // An address on the far side that does not exist: no answer to the neighbour lookup, so the
  // connection does not complete within the limit, which counts as a failed connection.
  topo.inNamespace(topo.s(), [&] {
    const double t = nowS();
    result = static_cast<int>(sendCoderCommand(request, len, "10.201.0.99", 80, quick));
    took = nowS() - t;
    return 0;
  });
  EXPECT_EQ(result, static_cast<int>(CoderCommandResult::kConnectFailed));
  EXPECT_LT(took, 1.0);
}

// The transmit thread's sends: runs of equal sizes leave as segmented messages and must arrive
// as the same datagrams in the same order; when the kernel refuses to segment (here: a socket
// that sends without UDP checksums) every datagram still goes, one at a time, then and later.
TEST(SegmentedSend, SameDatagramsInOrderAlsoWhenRefused) {
  const std::vector<int> sizes = {1200, 1200, 1200, 1199, 1199, 300, 1300, 1300, 1, 1200};
  std::vector<std::vector<uint8_t>> datagrams;
  for (size_t k = 0; k < sizes.size(); ++k) {
    std::vector<uint8_t> d(static_cast<size_t>(sizes[k]));
    for (size_t j = 0; j < d.size(); ++j) d[j] = static_cast<uint8_t>(k * 31 + j);
    datagrams.push_back(d);
  }
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "segmenting refused" : "segmenting");
    const int rx = socket(AF_INET, SOCK_DGRAM, 0);
    const int tx = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t length = sizeof addr;
    ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    if (refused) {
      const int one = 1;
      ASSERT_EQ(setsockopt(tx, SOL_SOCKET, SO_NO_CHECK, &one, sizeof one), 0);
    }
    std::unique_ptr<SendBatch<64>> batch(new SendBatch<64>());
    ASSERT_TRUE(batch->segmentRuns(tx));
    for (int round = 0; round < 2; ++round) {
      for (const auto& d : datagrams) batch->add(d.data(), static_cast<int>(d.size()));
      batch->send(tx, &addr);
      for (size_t k = 0; k < datagrams.size(); ++k) {
        pollfd p{rx, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1) << "round " << round << ", datagram " << k;
        uint8_t got[2048];
        const ssize_t n = recv(rx, got, sizeof got, 0);
        ASSERT_EQ(n, static_cast<ssize_t>(datagrams[k].size())) << "round " << round << ", " << k;
        EXPECT_EQ(std::memcmp(got, datagrams[k].data(), datagrams[k].size()), 0) << k;
      }
    }
    close(tx);
    close(rx);
  }
}

// One answer served on loopback (an ephemeral port) to one request, and how the client read it.
CoderAnswer answerOf(const std::string& answer) {
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), len), 0);
  EXPECT_EQ(listen(server, 1), 0);
  getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread camera([&] {
    const int conn = accept(server, nullptr, nullptr);
    char request[1000];
    (void)recv(conn, request, sizeof request, 0);
    (void)send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(conn);
  });
  CoderAnswer read;
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  HttpLimits limits;
  limits.answer_ms = 2000;
  EXPECT_EQ(sendCoderCommand(request, sizeof request - 1, "127.0.0.1", ntohs(addr.sin_port), limits,
                             &read),
            CoderCommandResult::kOk);
  camera.join();
  close(server);
  return read;
}

TEST(CameraAnswers, EachAnswerHasOneExchange) {
  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK";
  const std::string longHeader =
      "HTTP/1.0 200 OK\r\nX-Filler: " + std::string(1 << 20, 'y') + "\r\n\r\nOK";
  const struct {
    const char* name;
    std::string answer;
    CameraExchange exchange;
    int status;
  } cases[] = {
      {"ok", ok, CameraExchange::kAnswered, 200},
      {"refused", "HTTP/1.1 401 Unauthorized\r\n\r\n", CameraExchange::kAnswered, 401},
      {"status line only, then closed", "HTTP/1.0 200 OK\r\n", CameraExchange::kAnswered, 200},
      {"garbage", std::string("\x17\xfe garbage\r\n\r\n"), CameraExchange::kUnreadable, 0},
      // The status line is fine; the header does not end within the answer buffer.
      {"1 MB header", longHeader, CameraExchange::kHeaderTooLong, 200},
      {"closed at once", "", CameraExchange::kClosed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CoderAnswer a = answerOf(c.answer);
    EXPECT_EQ(exchangeOf(CoderCommandResult::kOk, a), c.exchange);
    EXPECT_EQ(a.httpStatus, c.status);
  }
}

}  // namespace
