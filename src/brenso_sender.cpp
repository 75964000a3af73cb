// brenso_sender: carries up to six cameras' RTP streams over one congestion-controlled UDP flow
// to brenso_receiver and keeps each camera's encoder at the bit rate the path can carry.
//
// Threads: the main thread (set-up, then the 200 ms log loop), txRtpThread (pacing and
// sending), rxRtpThread0..5 (one per camera), rxRtcpThread (feedback), videoControlThread
// (camera bit rates) and one control worker per camera (its HTTP exchanges, so that a camera
// that hangs delays only its own commands). Every controller call holds lock_brenso and then
// lock_rtp_queue, because the controller reads and clears the queues; direct queue operations
// hold lock_rtp_queue alone; nothing is held while sending, receiving, sleeping or talking HTTP.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BrensoTx.h"
#include "RtpQueue.h"
#include "common/clock.h"
#include "common/datagram_batch.h"
#include "common/wake_signal.h"
#include "secure/flow_crypto.h"
#include "sender/camera_control.h"
#include "sender/camera_intake.h"
#include "sender/camera_link.h"
#include "sender/camera_ssrc.h"
#include "sender/camera_turn.h"
#include "sender/camera_worker.h"
#include "sender/controller_setup.h"
#include "sender/frame_gate.h"
#include "sender/http.h"
#include "sender/log_line.h"
#include "sender/options.h"
#include "sender/transmit_burst.h"
#include "sender/wake.h"
#include "wire/inband_packet.h"

namespace {

// The time origin, read before the command line is looked at; every time handed to the
// controller and the queues is relative to it.
const uint64_t t0 = getTimeInUs();

uint64_t timeSinceStart_us() {
  return getTimeInUs() - t0;
}

constexpr int kRxBufferBytes = 2048;
constexpr int kSendBufferBytes = 1000000;
// A camera sends each frame as one burst of packets, a key frame at 8 Mbit/s is over 100 of
// them; the default receive buffer of a socket overflows on such a burst before the receive
// thread has taken the packets out.
constexpr int kCameraReceiveBufferBytes = 1000000;
constexpr uint64_t kLogInterval_us = 200000;
constexpr uint64_t kControlInterval_us = 10000;
constexpr useconds_t kShutdownGrace_us = 500000;
// Datagrams taken from a socket with one receive.
constexpr int kReceiveBatch = 32;
// Packets of one transmit burst that leave with one send; a longer burst sends in pieces.
constexpr int kTxBatch = 64;
// Longest single sleep of a thread: it wakes earlier whenever something is due.
constexpr uint64_t kMaxSleep_us = 1000000;

// Set once by the signal handler; read by every loop.
std::atomic<bool> stopThread{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal");
// The transmit thread sleeps on txWake: the camera and feedback threads notify it after they
// have handed the controller something new. The log loop and the camera control sleep on
// periodicWake, which only the stop wakes.
WakeSignal txWake;
WakeSignal periodicWake;
// The time of the first event (a packet queued, feedback handed over) since the transmit thread
// last asked the controller; kTxNever_us when there was none.
std::atomic<uint64_t> txFirstEvent_us{kTxNever_us};

// Configuration: written by main before any worker thread starts, read-only afterwards.
SenderConfig cfg;
in_addr in_ip_addr[kMaxSources];  // cameras' addresses, for the source check
in_addr out_ip_addr;              // the receiver's address, for the feedback source check

int fd_in_rtp[kMaxSources];
sockaddr_in in_rtp_addr[kMaxSources];
int fd_out_rtp = -1;
sockaddr_in out_rtp_addr;
sockaddr_in in_rtcp_addr;

BrensoTx* brensoTx = nullptr;          // guarded by lock_brenso
RtpQueue* rtpQueue[kMaxSources] = {};  // contents guarded by lock_rtp_queue
// Per camera, its receive thread's own.
std::unique_ptr<CameraSsrcCheck> ssrcCheck[kMaxSources];
std::mutex lock_brenso;
std::mutex lock_rtp_queue;

// Plain unless -keyfile is given; enabled by main before any worker thread starts.
secure::FlowCrypto flowCrypto;

// Both locks in the one order every thread uses.
struct ControllerLocks {
  std::lock_guard<std::mutex> brenso{lock_brenso};
  std::lock_guard<std::mutex> queues{lock_rtp_queue};
};

void stopAll(int) {
  stopThread = true;
  txWake.wakeAll();
  periodicWake.wakeAll();
}

// Ends the process at once: the worker threads are not waited for, so nothing may be torn
// down under them. Output already printed must still reach a pipe.
[[noreturn]] void endProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

void printSystemError(const char* message) {
  std::fprintf(stderr, "%s: %s\n", message, std::strerror(errno));
}

// Adds one datagram for the receiver to batch: as it is, or with -keyfile sealed into room
// (roomBytes, at least the datagram's length and the seal's overhead; in place when data is
// room + secure::kSealHeadroomBytes). Every datagram to the receiver passes here; one that
// cannot be sealed is not sent.
template <int N>
void addForReceiver(SendBatch<N>& batch, const void* data, int size, uint8_t* room,
                    size_t roomBytes) {
  if (size < 0) return;
  size_t wireBytes = 0;
  const uint8_t* wire =
      flowCrypto.seal(data, static_cast<size_t>(size), room, roomBytes, wireBytes);
  if (wire != nullptr) batch.add(wire, static_cast<int>(wireBytes));
}

// Every datagram to the receiver leaves through a batch of this kind.
template <int N>
void sendToReceiver(SendBatch<N>& batch) {
  batch.send(fd_out_rtp, &out_rtp_addr);
}

// The controller has been handed something at time_us that may change its answer. Only the
// first event since the transmit thread last asked needs to wake it: for a later one it already
// wakes at the first event's time, which comes no later.
void notifyTransmit(uint64_t time_us) {
  uint64_t first = txFirstEvent_us.load();
  while (time_us < first) {
    if (txFirstEvent_us.compare_exchange_weak(first, time_us)) {
      txWake.notify();
      return;
    }
  }
}

// Sleeps until sender time deadline_us; false when a stop came first.
bool sleepUntil(uint64_t deadline_us) {
  for (;;) {
    const uint32_t seen = periodicWake.sequence();
    if (stopThread) return false;
    const uint64_t now = timeSinceStart_us();
    if (now >= deadline_us) return true;
    periodicWake.wait(seen, true, std::min(deadline_us - now, kMaxSleep_us));
  }
}

// ---- Camera commands ----

// Per camera: how its control link fares, said once per change. Used by the main thread for the
// start values, then by the camera's worker alone.
std::unique_ptr<CameraLinkReport> cameraLink[kMaxSources];
// Per camera: the worker that carries out its commands, so that a camera that hangs delays only
// its own. Created before the start values go out; they end with the process.
CameraWorker* cameraWorker[kMaxSources] = {};

CameraExchange exchangeOf(CoderCommandResult result, const CoderAnswer& answer) {
  switch (result) {
    case CoderCommandResult::kConnectFailed:
    case CoderCommandResult::kNoSocket:
      return CameraExchange::kUnreachable;
    case CoderCommandResult::kSendFailed:
      return CameraExchange::kSendFailed;
    case CoderCommandResult::kOk:
      break;
  }
  if (answer.began) return CameraExchange::kAnswered;
  return answer.closed ? CameraExchange::kClosed : CameraExchange::kNoAnswer;
}

// One request to camera i. A camera that cannot be reached ends the program with status 1,
// unless -keepgoing is given: then false asks for the command to be tried again later, also when
// the camera took the request but gave no answer. A request that cannot be sent is given up.
bool commandCamera(int i, const char* request, int length) {
  const char* ip = cfg.in_ip[i].c_str();
  const HttpLimits limits;
  CoderAnswer answer;
  const CoderCommandResult result =
      sendCoderCommand(request, length, ip, kCameraHttpPort, limits, &answer);
  switch (result) {
    case CoderCommandResult::kOk:
      break;
    case CoderCommandResult::kNoSocket:
      std::fprintf(stderr, "Can't create TCP socket\n");
      endProcess(kExitCameraUnreachable);
    case CoderCommandResult::kConnectFailed:
      if (!cfg.keepGoing) {
        std::fprintf(stderr, "Could not connect to Video coder HTTP server %s\n", ip);
        endProcess(kExitCameraUnreachable);
      }
      break;
    case CoderCommandResult::kSendFailed:
      std::fprintf(stderr, "Can't send HTTP GET\n");
      break;
  }
  const CameraExchange exchange = exchangeOf(result, answer);
  const std::string line =
      cameraLink[i]->update(exchange, answer.httpStatus, limits.answer_ms / 1000);
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  return !cfg.keepGoing ||
         (exchange != CameraExchange::kUnreachable && exchange != CameraExchange::kNoAnswer);
}

// The bit-rate command and then the quality command. False (with -keepgoing only) when the
// camera could not be reached; the quality command is then left for the next attempt.
bool sendCameraCommand(int i, const CameraCommand& command) {
  char request[kHttpRequestBufferSize];
  const char* ip = cfg.in_ip[i].c_str();
  // The option parser bounds the credential, so the requests always fit.
  int n = 0;
  if (command.keyFrame) {
    n = writeKeyFrameRequest(request, sizeof request, ip, cfg.auth.c_str());
    if (n > 0 && !commandCamera(i, request, n)) return false;
  }
  if (command.kbps <= 0) return true;
  n = writeBitrateRequest(request, sizeof request, command.kbps, ip, cfg.auth.c_str());
  if (n > 0 && !commandCamera(i, request, n)) return false;
  n = writeQualityRequest(request, sizeof request, command.quality, ip, cfg.auth.c_str());
  return n <= 0 || commandCamera(i, request, n);
}

// Set by the transmit thread when the frame gate asks camera i for a key frame; the camera
// control thread hands the request to the camera's worker, so that no HTTP exchange holds up
// transmission or the other cameras.
std::atomic<bool> keyFrameWanted[kMaxSources];

// ---- Set-up ----

bool setup() {
  for (int i = 0; i < cfg.nSources; i++) {
    in_rtp_addr[i] = sockaddr_in{};
    in_rtp_addr[i].sin_family = AF_INET;
    in_rtp_addr[i].sin_addr.s_addr = htonl(INADDR_ANY);
    in_rtp_addr[i].sin_port = htons(static_cast<uint16_t>(cfg.in_port[i]));
    char message[100];
    if ((fd_in_rtp[i] = socket(AF_INET, SOCK_DGRAM, 0)) < 0) {
      std::snprintf(message, sizeof message, "cannot create socket for incoming RTP media %d",
                    i + 1);
      printSystemError(message);
      return false;
    }
    // Beyond the system's limit where the process may (as root); a failure is ignored.
    int receiveBuffer = kCameraReceiveBufferBytes;
    if (setsockopt(fd_in_rtp[i], SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer,
                   sizeof receiveBuffer) != 0) {
      (void)setsockopt(fd_in_rtp[i], SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    if (bind(fd_in_rtp[i], reinterpret_cast<sockaddr*>(&in_rtp_addr[i]), sizeof in_rtp_addr[i]) <
        0) {
      std::snprintf(message, sizeof message, "bind incoming_rtp_addr %d failed", i + 1);
      printSystemError(message);
      return false;
    }
    std::fprintf(stderr, "Listen on port %d to receive RTP media %d\n", cfg.in_port[i], i + 1);
  }

  out_rtp_addr = sockaddr_in{};
  out_rtp_addr.sin_family = AF_INET;
  out_rtp_addr.sin_addr = out_ip_addr;
  out_rtp_addr.sin_port = htons(static_cast<uint16_t>(cfg.out_port));

  if ((fd_out_rtp = socket(AF_INET, SOCK_DGRAM, 0)) < 0) {
    printSystemError("cannot create socket for outgoing RTP media");
    return false;
  }
  int sendBuffer = kSendBufferBytes;
  (void)setsockopt(fd_out_rtp, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);

  // The type-of-service byte is the -ect value itself: its two low bits are the ECN field
  // (1 = 01, 2 = 10, 0 = not ECN-capable), the six DSCP bits stay 0.
  int tos = cfg.ect;
  if (setsockopt(fd_out_rtp, IPPROTO_IP, IP_TOS, &tos, sizeof tos) < 0) {
    std::fprintf(stderr, "Not possible to set ECN bits\n");
  }
  int tosRead = -1;
  socklen_t tosLength = sizeof tosRead;
  getsockopt(fd_out_rtp, IPPROTO_IP, IP_TOS, &tosRead, &tosLength);
  if (tosRead == cfg.ect) {
    std::fprintf(stderr, "ECN set successfully\n");
  } else {
    std::fprintf(stderr, "ECN bits _not_ set successfully ? %d %d\n", cfg.ect, tosRead);
  }

  in_rtcp_addr = sockaddr_in{};
  in_rtcp_addr.sin_family = AF_INET;
  in_rtcp_addr.sin_addr.s_addr = htonl(INADDR_ANY);
  in_rtcp_addr.sin_port = htons(static_cast<uint16_t>(cfg.out_port));
  if (bind(fd_out_rtp, reinterpret_cast<sockaddr*>(&in_rtcp_addr), sizeof in_rtcp_addr) < 0) {
    printSystemError("bind outgoing_rtp_addr failed");
    return false;
  }
  std::fprintf(stderr, "Listen on port %d to receive RTCP from encoder \n", cfg.out_port);

  const ControllerSettings settings = controllerSettingsOf(cfg);
  brensoTx = createSenderController(settings);
  // The flight counts sealed datagrams (see BurstPort::popSendAndReport), so the window test
  // must weigh the next packet sealed too.
  if (flowCrypto.enabled()) brensoTx->setWireOverhead(static_cast<int>(flowCrypto.overhead()));
  for (int i = 0; i < cfg.nSources; i++) {
    rtpQueue[i] = new RtpQueue();
    ssrcCheck[i].reset(new CameraSsrcCheck(i + 1, cfg.in_ssrc[i]));
    registerCameraStream(*brensoTx, rtpQueue[i], cfg.in_ssrc[i], cfg.priority[i], settings);
  }
  return true;
}

// ---- Camera receive threads ----

using CameraBatch = ReceiveBatch<kReceiveBatch, kRxBufferBytes>;

// One camera datagram, the controller locks held: queued and reported when it is this camera's
// RTP of our payload type under its configured SSRC. True when it was.
bool processRtp(const unsigned char* buffer, int size, int i, const sockaddr_in& from,
                uint64_t time_us) {
  std::string line;
  const CameraIntakeDecision d = decideCameraDatagram(buffer, size, from.sin_addr.s_addr,
                                                      in_ip_addr[i].s_addr, *ssrcCheck[i], line);
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  if (d.verdict != CameraIntake::kCarry) return false;
  // A full queue, or a packet longer than a slot, drops the packet silently; the controller
  // still hears of it.
  rtpQueue[i]->push(buffer, size, d.seqNr, static_cast<float>(time_us) * 0.000001f);
  brensoTx->newMediaFrame(time_us, cfg.in_ssrc[i], size);
  return true;
}

// What has queued up on the camera's socket is taken with one receive and queued under one hold
// of the locks, each packet pushed and reported in turn; then the transmit thread is woken.
void rxRtpThread(int i) {
  std::unique_ptr<CameraBatch> batch(new CameraBatch());
  for (;;) {
    const int n = batch->receive(fd_in_rtp[i]);
    if (stopThread) return;  // the shutdown wakes the receive so that the socket can be closed
    if (n <= 0) continue;
    const uint64_t time_us = timeSinceStart_us();
    bool queued = false;
    {
      ControllerLocks locks;
      for (int k = 0; k < n; ++k) {
        queued |= processRtp(batch->data(k), batch->size(k), i, batch->from(k), time_us);
      }
    }
    if (queued) notifyTransmit(time_us);
  }
}

void rxRtpThread0() {
  rxRtpThread(0);
}
void rxRtpThread1() {
  rxRtpThread(1);
}
void rxRtpThread2() {
  rxRtpThread(2);
}
void rxRtpThread3() {
  rxRtpThread(3);
}
void rxRtpThread4() {
  rxRtpThread(4);
}
void rxRtpThread5() {
  rxRtpThread(5);
}

// ---- Transmit thread ----

// The transmit burst's view of the controller and the queues. The controller locks are held for
// the whole burst; the packets popped wait in the batch and leave together with one send once
// the locks are released (a burst longer than the batch sends the full batch in between, without
// the locks). Each packet is reported to the controller as it is taken, with the burst's time.
class BurstPort {
 public:
  void lock() {
    brenso_.lock();
    queues_.lock();
  }
  void unlock() {
    queues_.unlock();
    brenso_.unlock();
  }
  // Packets of one size that follow each other in a burst (most of a frame's) go through the
  // network stack as one segmented message.
  void segmentRuns() { (void)batch_.segmentRuns(fd_out_rtp); }
  // Sends what the burst took, sealed with -keyfile; outside the locks, since sealing costs
  // about a microsecond and a half per packet.
  void send() {
    for (int k = 0; k < taken_; ++k)
      addForReceiver(batch_, packets_[k] + secure::kSealHeadroomBytes, sizes_[k], packets_[k],
                     sizeof packets_[k]);
    taken_ = 0;
    sendToReceiver(batch_);
  }

  float isOkToTransmit(uint64_t time_us, uint32_t& ssrc) {
    lastAnswer = brensoTx->isOkToTransmit(time_us, ssrc);
    return lastAnswer;
  }
  int sizeOfQueue(uint32_t ssrc) {
    RtpQueue* queue = queueOf(ssrc);
    lastQueued = queue != nullptr ? queue->sizeOfQueue() : 0;
    return lastQueued;
  }
  void popSendAndReport(uint64_t time_us, uint32_t ssrc) {
    RtpQueue* queue = queueOf(ssrc);
    if (queue == nullptr) return;
    if (taken_ == kTxBatch) {
      unlock();
      send();
      lock();
    }
    unsigned char* slot = packets_[taken_] + secure::kSealHeadroomBytes;
    int size = 0;
    uint16_t seqNr = 0;
    FrameGateState* g = cfg.levers.frameDeadline > 0 ? gateOf(ssrc) : nullptr;
    if (g != nullptr) {
      // Frames that cannot arrive in time leave the queue unsent.
      const FrameGateSettings settings = frameGateSettingsOf(cfg);
      bool askKeyFrame = false;
      frameGateBeforeSend(*queue, *g, settings, *brensoTx, ssrc, time_us,
                          static_cast<float>(time_us) * 0.000001f, askKeyFrame);
      if (askKeyFrame) keyFrameWanted[g - gate_] = true;
    }
    if (!queue->pop(slot, size, seqNr)) return;
    if (g != nullptr) frameGateSent(*g, slot, time_us);
    sizes_[taken_++] = size;
    // The window counts what goes on the wire: a sealed packet is longer.
    brensoTx->addTransmitted(time_us, ssrc, size + static_cast<int>(flowCrypto.overhead()), seqNr);
  }

  // How the last burst ended: the controller's last answer and the granted queue's length.
  float lastAnswer = -1.0f;
  int lastQueued = 0;

 private:
  // Every queue registered is an RtpQueue of this program, so the controller's interface
  // pointer can be turned back into one for pop.
  static RtpQueue* queueOf(uint32_t ssrc) {
    return static_cast<RtpQueue*>(brensoTx->getStreamQueue(ssrc));
  }

  FrameGateState* gateOf(uint32_t ssrc) {
    for (int i = 0; i < cfg.nSources; i++)
      if (cfg.in_ssrc[i] == ssrc) return &gate_[i];
    return nullptr;
  }

  FrameGateState gate_[kMaxSources];  // -framedeadline only
  std::unique_lock<std::mutex> brenso_{lock_brenso, std::defer_lock};
  std::unique_lock<std::mutex> queues_{lock_rtp_queue, std::defer_lock};
  // Each packet with room around it to be sealed in place.
  unsigned char packets_[kTxBatch][kRtpQueueItemBytes + secure::kSealRoomBytes];
  int sizes_[kTxBatch] = {};
  int taken_ = 0;  // packets_ taken in this burst, not yet sent
  SendBatch<kTxBatch> batch_;
};

// Sleeps until the plan's burst time; a plan that waits for events ends its sleep at the poll
// that would have seen the first event.
void waitForBurst(const TxWakePlan& plan) {
  for (;;) {
    const uint32_t seen = txWake.sequence();
    if (stopThread) return;
    const uint64_t event = plan.onEvents ? txFirstEvent_us.load() : kTxNever_us;
    const uint64_t at = event != kTxNever_us ? txBurstTimeAfterEvent(plan, event) : plan.at_us;
    const uint64_t now = timeSinceStart_us();
    if (now >= at) return;
    txWake.wait(seen, plan.onEvents && event == kTxNever_us, std::min(at - now, kMaxSleep_us));
  }
}

// Asks the controller in bursts and sleeps in between until its answer can change, deciding as
// a thread that asks every kTxIdlePoll_us while nothing may be sent (sender/wake.h).
void txRtpThread() {
  std::unique_ptr<BurstPort> port(new BurstPort());
  port->segmentRuns();
  float accumulatedPaceTime = 0.0f;  // this thread's own
  TxWakePlan plan;                   // the first burst at once
  for (;;) {
    waitForBurst(plan);
    if (stopThread) return;
    // Events from here on are either seen by this burst or wake the thread after it.
    txFirstEvent_us.store(kTxNever_us);
    const uint64_t time_us = timeSinceStart_us();
    port->lock();
    const uint32_t sleep_us = runTransmitBurst(time_us, accumulatedPaceTime, *port);
    const bool idle = txBurstEndedIdle(port->lastAnswer, port->lastQueued);
    const uint64_t change = idle ? brensoTx->nextTransmitChangeTime_us(time_us) : kTxNever_us;
    port->unlock();
    port->send();
    plan = planTxWake(time_us, sleep_us, idle, change);
  }
}

// ---- Feedback thread ----

// Whether a camera queue holds a packet; lock_rtp_queue held.
bool anyPacketQueued() {
  for (int i = 0; i < cfg.nSources; i++)
    if (rtpQueue[i]->sizeOfQueue() > 0) return true;
  return false;
}

// What has queued up on the network socket is taken with one receive and handed to the
// controller under one hold of the locks; then the transmit thread is woken if the feedback can
// change its next answer.
void rxRtcpThread() {
  std::unique_ptr<ReceiveBatch<kReceiveBatch, kRxBufferBytes>> batch(
      new ReceiveBatch<kReceiveBatch, kRxBufferBytes>());
  for (;;) {
    const int n = batch->receive(fd_out_rtp);
    if (stopThread) return;
    if (n <= 0) continue;
    const uint64_t time_us = timeSinceStart_us();
    bool fed = false;
    {
      ControllerLocks locks;
      const uint64_t changeBefore = brensoTx->nextTransmitChangeTime_us(time_us);
      for (int k = 0; k < n; ++k) {
        // Anything from elsewhere is not our receiver's; what does not open is dropped (counted).
        if (batch->from(k).sin_addr.s_addr != out_ip_addr.s_addr) continue;
        size_t size = static_cast<size_t>(batch->size(k));
        const uint8_t* datagram = flowCrypto.open(batch->data(k), size, time_us);
        // Keep-alives are 1 byte.
        if (datagram == nullptr || size < 2) continue;
        brensoTx->incomingFeedback(time_us, datagram, static_cast<int>(size));
        fed = true;
      }
      fed = fed && txFeedbackIsEvent(anyPacketQueued(), changeBefore,
                                     brensoTx->nextTransmitChangeTime_us(time_us));
    }
    if (fed) notifyTransmit(time_us);
  }
}

// ---- Camera control thread ----

// What the camera control thread last commanded each camera, for the command report.
std::mutex lock_command_log;
CameraCommandLog commandLog[kMaxSources];

void videoControlThread() {
  CameraTurnState turn[kMaxSources];  // this thread's own
  while (!stopThread) {
    CameraTurnInput in;
    if (cfg.levers.queueDrain > 0) {
      const float now_s = static_cast<float>(timeSinceStart_us()) * 0.000001f;
      ControllerLocks locks;
      in.drainShare = streamsDrainShare(*brensoTx, now_s, cfg.levers.queueDrain);
    }
    for (int i = 0; i < cfg.nSources; i++) {
      {
        ControllerLocks locks;
        BrensoTx::Stream* s = brensoTx->getStream(cfg.in_ssrc[i]);
        in.queueDiscarded = s != nullptr && s->rtpQueueDiscarded;
        in.target_bps = brensoTx->getTargetBitrate(cfg.in_ssrc[i]);
      }
      in.keyFrameAsked = keyFrameWanted[i].exchange(false);
      in.now_us = timeSinceStart_us();
      const CameraTurnRecord record = cameraTurn(turn[i], in, cfg.levers);
      if (!record.commanded()) continue;
      cameraWorker[i]->post({record.step_kbps, record.quality, record.keyFrame});
      std::lock_guard<std::mutex> lock(lock_command_log);
      commandLog[i].take(record);
    }
    if (!sleepUntil(timeSinceStart_us() + kControlInterval_us)) return;
  }
}

// ---- Periodic log ----

// A line on standard output, flushed: the log is read through pipes while the sender runs.
void printLine(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// With -commandreport: the cameras' commands into line, printed; returns its length.
int commandReportLine(float t, char* line, int lineSize) {
  CameraCommandLog cameras[kMaxSources];
  {
    std::lock_guard<std::mutex> lock(lock_command_log);
    std::copy(commandLog, commandLog + cfg.nSources, cameras);
  }
  const int n = formatCommandLine(t, cameras, cfg.in_ssrc, cfg.nSources, line, lineSize);
  printLine(line);
  return n;
}

void logLoop() {
  uint64_t lastLogT = 0;
  char shortLog[kInbandBufferSize];
  char line[kInbandBufferSize];
  char commandLine[kInbandBufferSize];
  uint8_t logPacket[kInbandBufferSize];
  uint8_t commandPacket[kInbandBufferSize];
  uint8_t listPacket[kInbandBufferSize];
  uint8_t sealedLog[kInbandBufferSize + secure::kSealRoomBytes];
  uint8_t sealedCommand[kInbandBufferSize + secure::kSealRoomBytes];
  uint8_t sealedList[kInbandBufferSize + secure::kSealRoomBytes];
  SendBatch<3> inband;
  while (sleepUntil(lastLogT + kLogInterval_us + 1)) {
    const uint64_t now = timeSinceStart_us();
    if (now - lastLogT > kLogInterval_us) {
      const float t = static_cast<float>(now) / 1000000.0f;
      {
        ControllerLocks locks;
        brensoTx->getShortLog(t, shortLog);
      }
      const int n = formatSenderLogLine(t, shortLog, line, sizeof line);
      printLine(line);
      addForReceiver(inband, logPacket, buildLogLinePacket(line, n, logPacket, sizeof logPacket),
                     sealedLog, sizeof sealedLog);
      if (cfg.commandReport) {
        const int c = commandReportLine(t, commandLine, sizeof commandLine);
        addForReceiver(inband, commandPacket,
                       buildLogLinePacket(commandLine, c, commandPacket, sizeof commandPacket),
                       sealedCommand, sizeof sealedCommand);
      }
      addForReceiver(inband, listPacket,
                     buildSsrcListPacket(cfg.in_ssrc, cfg.nSources, listPacket, sizeof listPacket),
                     sealedList, sizeof sealedList);
      sendToReceiver(inband);
      lastLogT = now;
    }
  }
}

// ---- Start and shutdown ----

void installSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = stopAll;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// Every camera starts at the fixed start values; the camera control thread takes over from there.
void configureCameras() {
  for (int i = 0; i < cfg.nSources; i++) {
    cameraLink[i].reset(new CameraLinkReport(i + 1, cfg.in_ip[i]));
    cameraWorker[i] = new CameraWorker(
        [i](const CameraCommand& c) { return sendCameraCommand(i, c); }, cameraRetryDelay_ms);
  }
  std::fprintf(stderr, "Configure media sources  \n");
  const CameraCommand start = {kCameraStartRate_kbps, kCameraStartQuality};
  for (int i = 0; i < cfg.nSources; i++) {
    // A camera that cannot be reached (with -keepgoing) gets its start values from its worker
    // as soon as it answers, unless a newer command comes first.
    if (!sendCameraCommand(i, start)) cameraWorker[i]->post(start);
  }
  std::fprintf(stderr, "Brenso sender started \n");
}

// The threads that use the UDP sockets are joined before the sockets are closed; the camera
// control thread and the cameras' workers may be in the middle of an HTTP exchange and are left
// to end with the process.
std::thread socketThreads[2 + kMaxSources];
int nSocketThreads = 0;

void startThreads() {
  socketThreads[nSocketThreads++] = std::thread(txRtpThread);
  void (*const rxThreads[kMaxSources])() = {rxRtpThread0, rxRtpThread1, rxRtpThread2,
                                            rxRtpThread3, rxRtpThread4, rxRtpThread5};
  for (int i = 0; i < cfg.nSources; i++)
    socketThreads[nSocketThreads++] = std::thread(rxThreads[i]);
  std::fprintf(stderr, "RX RTP thread(s) started\n");
  socketThreads[nSocketThreads++] = std::thread(rxRtcpThread);
  std::fprintf(stderr, "RTCP thread started\n");
  std::thread(videoControlThread).detach();
  std::fprintf(stderr, "Media control thread started\n");
}

[[noreturn]] void shutdownAndExit() {
  usleep(kShutdownGrace_us);
  // Wakes the receives blocked on the sockets (on a datagram socket this works although it
  // reports "not connected"); each thread then sees the stop and ends.
  shutdown(fd_out_rtp, SHUT_RDWR);
  for (int i = 0; i < cfg.nSources; i++) shutdown(fd_in_rtp[i], SHUT_RDWR);
  for (int k = 0; k < nSocketThreads; k++) socketThreads[k].join();
  close(fd_out_rtp);
  for (int i = 0; i < cfg.nSources; i++) close(fd_in_rtp[i]);
  endProcess(0);
}

}  // namespace

int main(int argc, char* argv[]) {
  SenderArgsResult parsed = parseSenderArgs(argc, argv, cfg);
  if (!parsed.run) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.exitStatus;
  }
  std::fputs(parsed.warnings.c_str(), stderr);
  if (!cfg.keyFile.empty()) {
    std::string message;
    // The wall clock orders this run's restarts for the receiver.
    const bool sealed = flowCrypto.enable(cfg.keyFile.c_str(), secure::FlowRole::kSender,
                                          static_cast<uint32_t>(time(nullptr)), message);
    std::fprintf(stderr, "%s\n", message.c_str());
    if (!sealed) return kExitCommandLineError;
  }
  inet_pton(AF_INET, cfg.out_ip.c_str(), &out_ip_addr);  // validated by the parser
  for (int i = 0; i < cfg.nSources; i++) inet_pton(AF_INET, cfg.in_ip[i].c_str(), &in_ip_addr[i]);

  if (!setup()) return kExitSetupError;
  installSignalHandlers();
  configureCameras();
  startThreads();
  logLoop();
  shutdownAndExit();
}
