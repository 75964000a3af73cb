// brenso_sender: carries up to six cameras' RTP streams over one congestion-controlled UDP flow
// to brenso_receiver and keeps each camera's encoder at the bit rate the path can carry.
//
// Threads: the main thread (set-up, then the 200 ms log loop), txRtpThread (pacing and
// sending), rxRtpThread (one per camera), rxRtcpThread (feedback), videoControlThread
// (camera bit rates) and one control worker per camera (its HTTP exchanges, so that a camera
// that hangs delays only its own commands). Every controller call holds lock_brenso and then
// lock_rtp_queue, because the controller reads and clears the queues; direct queue operations
// hold lock_rtp_queue alone; nothing is held while sending, receiving, sleeping or talking HTTP.
//
// The steps the threads run are the sender's shared ones (sender/*.h), which the simulator runs
// too; this file holds the threads, their shared state and the start and the end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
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
#include "sender/camera_command.h"
#include "sender/camera_control.h"
#include "sender/camera_counters.h"
#include "sender/camera_intake.h"
#include "sender/camera_ssrc.h"
#include "sender/camera_turn.h"
#include "sender/camera_worker.h"
#include "sender/controller_intake.h"
#include "sender/controller_setup.h"
#include "sender/log_line.h"
#include "sender/options.h"
#include "sender/outside_lines.h"
#include "sender/sockets.h"
#include "sender/transmit_port.h"
#include "sender/transmit_step.h"
#include "sender/uplink.h"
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
constexpr uint64_t kLogInterval_us = 200000;
constexpr uint64_t kControlInterval_us = 10000;
constexpr useconds_t kShutdownGrace_us = 500000;
// Datagrams taken from a socket with one receive.
constexpr int kReceiveBatch = 32;
// Longest single sleep of a thread: it wakes earlier whenever something is due.
constexpr uint64_t kMaxSleep_us = 1000000;

// ---- Process-wide state ----

// Written by main before any worker thread starts, read-only afterwards (no lock): the
// configuration, the cameras' addresses (for the source check), the sockets and the uplink's
// socket, address and key (its sealing and opening are safe as the threads use them: several
// threads seal, only the feedback thread opens).
SenderConfig cfg;
in_addr in_ip_addr[kMaxSources];
SenderSockets sockets;
ReceiverUplink uplink;

// The controller and the cameras' queues: every controller call holds lock_brenso and then
// lock_rtp_queue (ControllerLocks); direct queue operations hold lock_rtp_queue alone.
std::mutex lock_brenso;
std::mutex lock_rtp_queue;
BrensoTx* brensoTx = nullptr;          // guarded by lock_brenso
RtpQueue* rtpQueue[kMaxSources] = {};  // contents guarded by lock_rtp_queue
// Per camera, its receive thread's own (no lock).
std::unique_ptr<CameraSsrcCheck> ssrcCheck[kMaxSources];
std::unique_ptr<CameraOversizeReport> oversizeReport[kMaxSources];
CameraReturnDetector returnDetector[kMaxSources];
// Per camera, written by its receive thread, read by the camera control thread (atomic): the
// time of its latest carried packet (0 before the first), and whether it came back after a gap
// or a reboot since the control thread last looked.
std::atomic<uint64_t> lastMedia_us[kMaxSources];
std::atomic<bool> cameraReturned[kMaxSources];
// The lines on what the cameras (or strangers at their addresses) send, bounded in rate; used
// by every thread (a lock inside).
OutsideLines outsideLines(stderr);

// Set once by the signal handler (atomic); read by every loop.
std::atomic<bool> stopThread{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal");
// The transmit thread sleeps on txWake: the camera and feedback threads notify it after they
// have handed the controller something new. The log loop and the camera control sleep on
// periodicWake, which only the stop wakes. Each has its own lock inside.
WakeSignal txWake;
WakeSignal periodicWake;
// The time of the first event (a packet queued, feedback handed over) since the transmit thread
// last asked the controller; kTxNever_us when there was none. Atomic.
std::atomic<uint64_t> txFirstEvent_us{kTxNever_us};

// Per camera: the worker that carries out its commands, so that a camera that hangs delays only
// its own. Created by main before the start values go out, then used by the camera control
// thread alone (post locks inside the worker); they end with the process.
CameraWorker* cameraWorker[kMaxSources] = {};
// Per camera: its commands' sender, used by its worker; the camera control thread asks it only
// whether the camera's control came back (atomic).
CameraCommander* cameraCommander[kMaxSources] = {};
// Set by the transmit thread when the frame gate asks camera i for a key frame; the camera
// control thread hands the request to the camera's worker, so that no HTTP exchange holds up
// transmission or the other cameras. Atomic.
std::atomic<bool> keyFrameWanted[kMaxSources];
// Per camera: what the sender could not carry or chose not to send (each count atomic).
CameraCounters cameraCounters[kMaxSources];

// The threads that use the UDP sockets, joined before the sockets are closed; started and
// joined by the main thread alone. The camera control thread and the cameras' workers may be in
// the middle of an HTTP exchange and are left to end with the process.
struct SocketThreads {
  std::thread threads[2 + kMaxSources];
  int n = 0;
} socketThreads;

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

// Every datagram to the receiver passes here (sealed with -keyfile; see ReceiverUplink::add).
template <int N>
void addForReceiver(SendBatch<N>& batch, const void* data, int size, uint8_t* room,
                    size_t roomBytes) {
  uplink.add(batch, data, size, room, roomBytes);
}

// Every datagram to the receiver leaves through a batch of this kind.
template <int N>
void sendToReceiver(SendBatch<N>& batch) {
  uplink.send(batch);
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

// ---- Set-up ----

// The controller with every camera's queue registered.
void createController() {
  const ControllerSettings settings = controllerSettingsOf(cfg);
  brensoTx = createSenderController(settings, cfg.levers);
  // The flight counts sealed datagrams (see TransmitPort::popSendAndReport), so the window test
  // must weigh the next packet sealed too.
  if (uplink.sealed()) brensoTx->setWireOverhead(uplink.overhead());
  for (int i = 0; i < cfg.nSources; i++) {
    rtpQueue[i] = new RtpQueue();
    ssrcCheck[i].reset(new CameraSsrcCheck(i + 1, cfg.in_ssrc[i]));
    oversizeReport[i].reset(new CameraOversizeReport(i + 1));
    registerCameraStream(*brensoTx, rtpQueue[i], cfg.in_ssrc[i], cfg.priority[i], settings);
  }
}

bool setup(const in_addr& receiverIp) {
  if (!openSenderSockets(cfg, receiverIp, sockets)) return false;
  uplink.connect(sockets.uplink, sockets.receiver);
  createController();
  return true;
}

// ---- Camera receive threads ----

using CameraBatch = ReceiveBatch<kReceiveBatch, kRxBufferBytes>;

// A packet of camera i that is too long to carry: counted and reported.
void countOversize(int i, int size, bool truncated, uint64_t time_us) {
  const uint64_t total = ++cameraCounters[i].packetsOversize;
  outsideLines.print(oversizeReport[i]->dropped(size, truncated, total, time_us));
}

// A packet of camera i that goes on at time_us: whether the camera is back, its latest media.
void watchCarried(int i, int size, const CameraIntakeDecision& d, uint64_t time_us) {
  outsideLines.print(oversizeReport[i]->carried(size, uplink.sealed()));
  if (returnDetector[i].packet(time_us, d.seqNr, d.timestamp)) cameraReturned[i] = true;
  lastMedia_us[i] = std::max<uint64_t>(time_us, 1);
}

// Datagram k of a receive from camera i, the controller locks held: queued and reported when it
// is this camera's RTP of our payload type under its configured SSRC. True when it was.
bool processRtp(const CameraBatch& batch, int k, int i, uint64_t time_us) {
  std::string line;
  const int size = batch.size(k);
  const CameraIntakeDecision d =
      decideCameraDatagram(batch.data(k), size, batch.truncated(k), batch.from(k).sin_addr.s_addr,
                           in_ip_addr[i].s_addr, *ssrcCheck[i], line);
  outsideLines.print(line);
  if (d.verdict == CameraIntake::kOversize) countOversize(i, size, batch.truncated(k), time_us);
  if (d.verdict != CameraIntake::kCarry) return false;
  watchCarried(i, size, d, time_us);
  queueCameraPacket(*rtpQueue[i], *brensoTx, cfg.in_ssrc[i], batch.data(k), size, d.seqNr, time_us);
  return true;
}

// The n datagrams of one receive from camera i, queued under one hold of the locks, each packet
// pushed and reported in turn; then the transmit thread is woken.
void queueCameraBatch(CameraBatch& batch, int n, int i) {
  const uint64_t time_us = timeSinceStart_us();
  bool queued = false;
  {
    ControllerLocks locks;
    for (int k = 0; k < n; ++k) {
      queued |= processRtp(batch, k, i, time_us);
    }
  }
  if (queued) notifyTransmit(time_us);
}

// What has queued up on the camera's socket is taken with one receive.
void rxRtpThread(int i) {
  std::unique_ptr<CameraBatch> batch(new CameraBatch());
  for (;;) {
    const int n = batch->receive(sockets.camera[i]);
    if (stopThread) return;  // the shutdown wakes the receive so that the socket can be closed
    if (n > 0) queueCameraBatch(*batch, n, i);
  }
}

// ---- Transmit thread ----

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

// One burst under the locks, its packets sent after; returns the plan of the next burst.
TxWakePlan transmitBurst(TransmitPort& port, float& accumulatedPaceTime) {
  // Events from here on are either seen by this burst or wake the thread after it.
  txFirstEvent_us.store(kTxNever_us);
  const uint64_t time_us = timeSinceStart_us();
  port.lock();
  const TransmitStep step = runTransmitStep(time_us, accumulatedPaceTime, port, *brensoTx);
  port.unlock();
  port.send();
  return step.plan;
}

// Asks the controller in bursts and sleeps in between until its answer can change, deciding as
// a thread that asks every kTxIdlePoll_us while nothing may be sent (sender/wake.h).
void txRtpThread() {
  std::unique_ptr<TransmitPort> port(new TransmitPort(*brensoTx, lock_brenso, lock_rtp_queue, cfg,
                                                      uplink, keyFrameWanted, cameraCounters));
  float accumulatedPaceTime = 0.0f;  // this thread's own
  TxWakePlan plan;                   // the first burst at once
  for (;;) {
    waitForBurst(plan);
    if (stopThread) break;
    plan = transmitBurst(*port, accumulatedPaceTime);
  }
  if (port->resender() != nullptr) {
    char line[200];
    formatResendCounts(port->resender()->counts(), line, sizeof line);
    fprintf(stderr, "%s\n", line);
  }
}

// ---- Feedback thread ----

using FeedbackBatch = ReceiveBatch<kReceiveBatch, kRxBufferBytes>;

// The n datagrams of one receive, handed to the controller under one hold of the locks; then
// the transmit thread is woken if the feedback can change its next answer.
void handFeedbackBatch(FeedbackBatch& batch, int n) {
  const uint64_t time_us = timeSinceStart_us();
  bool wake = false;
  {
    ControllerLocks locks;
    FeedbackIntake intake(*brensoTx, time_us);
    for (int k = 0; k < n; ++k) {
      size_t size = static_cast<size_t>(batch.size(k));
      const uint8_t* feedback = uplink.openFeedback(batch.from(k), batch.data(k), size, time_us);
      if (feedback != nullptr) intake.take(feedback, static_cast<int>(size));
    }
    wake = intake.wakesTransmit();
  }
  if (wake) notifyTransmit(time_us);
}

// What has queued up on the network socket is taken with one receive.
void rxRtcpThread() {
  std::unique_ptr<FeedbackBatch> batch(new FeedbackBatch());
  for (;;) {
    const int n = batch->receive(sockets.uplink);
    if (stopThread) return;
    if (n > 0) handFeedbackBatch(*batch, n);
  }
}

// ---- Camera control thread ----

// What the camera control thread last commanded each camera, for the command report.
std::mutex lock_command_log;
CameraCommandLog commandLog[kMaxSources];

// The camera control thread's own per camera.
struct CameraControlState {
  CameraTurnState turn;
  std::unique_ptr<CameraSilenceReport> silence;
};

// Camera i's turn: its silence said, the controller asked, the command posted and logged.
void cameraControlTurn(int i, CameraControlState& camera, CameraTurnInput& in) {
  {
    ControllerLocks locks;
    BrensoTx::Stream* s = brensoTx->getStream(cfg.in_ssrc[i]);
    in.queueDiscarded = s != nullptr && s->rtpQueueDiscarded;
    in.target_bps = brensoTx->getTargetBitrate(cfg.in_ssrc[i]);
  }
  in.keyFrameAsked = keyFrameWanted[i].exchange(false);
  // Both flags are taken at every turn, so that neither waits for a later one.
  const bool mediaBack = cameraReturned[i].exchange(false);
  const bool controlBack = cameraCommander[i]->takeControlBack();
  in.cameraReturned = mediaBack || controlBack;
  in.maxRate_bps = cfg.maxRate;
  in.now_us = timeSinceStart_us();
  outsideLines.print(camera.silence->update(lastMedia_us[i].load(), in.now_us));
  const CameraTurnRecord record = cameraTurn(camera.turn, in, cfg.levers);
  if (!record.commanded()) return;
  cameraWorker[i]->post({record.step_kbps, record.quality, record.keyFrame});
  std::lock_guard<std::mutex> lock(lock_command_log);
  commandLog[i].take(record);
}

void videoControlThread() {
  CameraControlState cameras[kMaxSources];
  for (int i = 0; i < cfg.nSources; i++)
    cameras[i].silence.reset(new CameraSilenceReport(i + 1, cfg.in_ip[i]));
  while (!stopThread) {
    CameraTurnInput in;
    {
      const float now_s = static_cast<float>(timeSinceStart_us()) * 0.000001f;
      ControllerLocks locks;
      in.drainShare = streamsDrainShare(*brensoTx, now_s, cfg.levers);
    }
    for (int i = 0; i < cfg.nSources; i++) cameraControlTurn(i, cameras[i], in);
    // The count of lines left out is told also when the flood that caused it has ended.
    outsideLines.flush();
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
  CameraDropCounts drops[kMaxSources];
  for (int i = 0; i < cfg.nSources; ++i) {
    drops[i].framesDropped = cameraCounters[i].framesDropped.load();
    drops[i].packetsOversize = cameraCounters[i].packetsOversize.load();
  }
  const int n = formatCommandLine(t, cameras, drops, cfg.in_ssrc, cfg.nSources, line, lineSize);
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
  CameraCommander** commander = cameraCommander;
  for (int i = 0; i < cfg.nSources; i++) {
    // Used by this thread for the start values, then by the camera's worker alone; it ends with
    // the process, as the worker does.
    CameraCommander* camera = commander[i] = new CameraCommander(cfg, i, endProcess, outsideLines);
    cameraWorker[i] = new CameraWorker([camera](const CameraCommand& c) { return camera->send(c); },
                                       cameraRetryDelay_ms);
  }
  std::fprintf(stderr, "Configure media sources  \n");
  const CameraCommand start = {kCameraStartRate_kbps, kCameraStartQuality};
  for (int i = 0; i < cfg.nSources; i++) {
    // A camera that cannot be reached (with -keepgoing) gets its start values from its worker
    // as soon as it answers, unless a newer command comes first.
    if (!commander[i]->send(start)) cameraWorker[i]->post(start);
  }
  std::fprintf(stderr, "Brenso sender started \n");
}

void startThreads() {
  socketThreads.threads[socketThreads.n++] = std::thread(txRtpThread);
  for (int i = 0; i < cfg.nSources; i++)
    socketThreads.threads[socketThreads.n++] = std::thread(rxRtpThread, i);
  std::fprintf(stderr, "RX RTP thread(s) started\n");
  socketThreads.threads[socketThreads.n++] = std::thread(rxRtcpThread);
  std::fprintf(stderr, "RTCP thread started\n");
  std::thread(videoControlThread).detach();
  std::fprintf(stderr, "Media control thread started\n");
}

[[noreturn]] void shutdownAndExit() {
  usleep(kShutdownGrace_us);
  // Each thread blocked in a receive wakes, sees the stop and ends.
  shutdownSenderSockets(sockets, cfg.nSources);
  for (int k = 0; k < socketThreads.n; k++) socketThreads.threads[k].join();
  closeSenderSockets(sockets, cfg.nSources);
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
  std::fprintf(stderr, "%s\n", senderModeLine(cfg).c_str());
  if (!cfg.keyFile.empty()) {
    std::string message;
    // The wall clock orders this run's restarts for the receiver.
    const bool sealed =
        uplink.enableSealing(cfg.keyFile.c_str(), static_cast<uint32_t>(time(nullptr)), message);
    std::fprintf(stderr, "%s\n", message.c_str());
    if (!sealed) return kExitCommandLineError;
  }
  in_addr receiverIp{};
  inet_pton(AF_INET, cfg.out_ip.c_str(), &receiverIp);  // validated by the parser
  for (int i = 0; i < cfg.nSources; i++) inet_pton(AF_INET, cfg.in_ip[i].c_str(), &in_ip_addr[i]);

  if (!setup(receiverIp)) return kExitSetupError;
  installSignalHandlers();
  configureCameras();
  startThreads();
  logLoop();
  shutdownAndExit();
}
