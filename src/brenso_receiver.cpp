// brenso_receiver: the far end of the camera uplink. Receives the sender's flow, prints its
// in-band log lines, forwards each stream's RTP packets unchanged to a local renderer port, and
// returns feedback (and keep-alives) to the sender from a second thread. A third thread takes
// over the forwarding of whole batches when the receive loop falls behind a fast flow.
//
//   brenso_receiver incoming_ip incoming_port
//
// The decisions (which kind a datagram is, the SSRC map, the CE mark, the time rules, when
// feedback is due, who forwards a batch) live in src/receiver/; this file holds the sockets and
// the threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "BrensoRx.h"
#include "common/clock.h"
#include "common/datagram_batch.h"
#include "common/wake_signal.h"
#include "receiver/datagram.h"
#include "receiver/ecn.h"
#include "receiver/feedback_decision.h"
#include "receiver/feedback_wake.h"
#include "receiver/forward_stage.h"
#include "receiver/options.h"
#include "receiver/resend_dedupe.h"
#include "receiver/timing.h"
#include "secure/flow_crypto.h"
#include "wire/resend_packet.h"

namespace {

// The receiver's own SSRC, written into every feedback packet.
const uint32_t SSRC_RTCP = 10;

const char* in_ip = nullptr;  // the sender's address as given
in_addr in_ip_addr{};         // the same, for the source check
int in_port = 0;              // our listening port and the sender's port
const char* local_ip = "127.0.0.1";
int local_port[kRendererStreams];

int fd_in_rtp = -1;  // receives the flow; sends feedback and keep-alives
int fd_local_rtp[kRendererStreams];
bool local_rtp_connected[kRendererStreams];  // sends need no address
sockaddr_in in_rtp_addr{};
sockaddr_in out_rtcp_addr{};
sockaddr_in local_rtp_addr[kRendererStreams];

// Main thread only.
SsrcMap ssrcMap;
ResendDedupe resendDedupe;  // the sender's resent copies

// Plain unless -keyfile is given; enabled by main before the feedback thread starts. Sealing is
// safe from both threads, opening is the main thread's.
secure::FlowCrypto flowCrypto;

// Guarded by lock_brenso: the pointer and every call on the object, and the feedback thread's
// plan, which the receive loop brings forward when its packets make feedback due earlier.
std::unique_ptr<BrensoRx> brensoRx;
FeedbackSchedule feedbackSchedule;
std::mutex lock_brenso;
// Wakes the feedback thread when the receive loop has brought its pass forward.
WakeSignal feedbackWake;

// Time of the last datagram sent to the sender. Set by the main thread before the feedback thread
// starts, then only by the feedback thread.
uint64_t lastPunchNatT_us = 0;

// The keep-alive's value has no meaning: the sender drops every datagram shorter than 2 bytes.
const uint8_t kKeepAliveByte = 0;
// Receive buffer of the incoming socket, in bytes (the system doubles it for its bookkeeping):
// about 40 ms of the flow at 200,000 packets/s, so that the receiver keeps up through the times
// when a busy machine does not run its threads.
const int kIncomingReceiveBufferBytes = 8000000;
// Datagrams taken with one receive; the loop handles them before it receives again.
constexpr int kReceiveBatch = 64;
// Control data of one datagram: only its type-of-service byte is asked for.
constexpr int kTosControlBytes = 64;
// Longest single sleep of the feedback thread; it wakes earlier whenever something is due.
constexpr uint64_t kMaxFeedbackSleep_us = 1000000;

void sendToSender(const void* data, size_t size) {
  flowCrypto.sendTo(fd_in_rtp, data, size, reinterpret_cast<const sockaddr*>(&out_rtcp_addr),
                    sizeof out_rtcp_addr);
}

// ---- Feedback thread ----

// Sleeps until the next pass: the keep-alive's or the planned feedback pass, whichever comes
// first; the receive loop may bring the feedback pass forward meanwhile.
void waitForPass(uint64_t keepAlivePass_us) {
  for (;;) {
    const uint32_t seen = feedbackWake.sequence();
    uint64_t pass;
    {
      std::lock_guard<std::mutex> lock(lock_brenso);
      pass = std::min(feedbackSchedule.feedbackPass_us, keepAlivePass_us);
    }
    const uint64_t now = getTimeInUs();
    if (now >= pass) return;
    feedbackWake.wait(seen, true, std::min(pass - now, kMaxFeedbackSleep_us));
  }
}

void rtcpPeriodicThread() {
  uint8_t buf[kWorkBufferSize];
  int size = 0;
  uint64_t interval;
  {
    std::lock_guard<std::mutex> lock(lock_brenso);
    interval = brensoRx->getRtcpFbInterval();
    feedbackSchedule.interval_us = interval;
  }
  uint64_t keepAlivePass_us = 0;  // the first pass at once
  for (;;) {
    waitForPass(keepAlivePass_us);
    uint64_t now = getTimeInUs();
    if (isKeepAliveDue(getTimeInUs(), lastPunchNatT_us)) {
      sendToSender(&kKeepAliveByte, 1);
      lastPunchNatT_us = getTimeInUs();
      fprintf(stderr, ".\n");
    }
    bool send = false;
    {
      std::lock_guard<std::mutex> lock(lock_brenso);
      if (isFeedbackDue(*brensoRx, now, interval)) {
        // The new interval serves the decisions from the next pass on.
        interval = brensoRx->getRtcpFbInterval();
        send = brensoRx->createFeedback(now, buf, size);
      }
      planFeedbackPass(feedbackSchedule, *brensoRx, now, interval);
    }
    if (send) {
      sendToSender(buf, size_t(size));
      lastPunchNatT_us = getTimeInUs();
    }
    // The plan's grid is this thread's own; the receive loop only reads it.
    keepAlivePass_us = keepAlivePass(feedbackSchedule, lastPunchNatT_us);
  }
}

// ---- Set-up ----

void fillAddress(sockaddr_in& addr, in_addr ip, int port) {
  addr = sockaddr_in{};
  addr.sin_family = AF_INET;
  addr.sin_addr = ip;
  addr.sin_port = htons(uint16_t(port));
}

// Opens and binds the sockets; false (after the message) when the program cannot run.
bool setup() {
  fillAddress(in_rtp_addr, in_addr{htonl(INADDR_ANY)}, in_port);
  fd_in_rtp = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_in_rtp < 0) {
    perror("cannot create socket for incoming RTP packets");
    return false;
  }
  fillAddress(out_rtcp_addr, in_ip_addr, in_port);

  in_addr loopback{};
  inet_pton(AF_INET, local_ip, &loopback);
  for (int i = 0; i < kRendererStreams; ++i) {
    local_port[i] = rendererPort(i);
    fillAddress(local_rtp_addr[i], loopback, local_port[i]);
    fd_local_rtp[i] = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_local_rtp[i] < 0) {
      perror("cannot create socket for outgoing RTP packets to renderer (video decoder)");
      return false;
    }
    // Connected, so that a forward needs no route lookup; should that fail, each send names
    // the renderer instead.
    local_rtp_connected[i] =
        connect(fd_local_rtp[i], reinterpret_cast<sockaddr*>(&local_rtp_addr[i]),
                sizeof local_rtp_addr[i]) == 0;
  }

  int one = 1;
  if (setsockopt(fd_in_rtp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
    perror("setsockopt(SO_REUSEADDR) failed");
  }
  // The flow arrives in bursts of up to a window of packets; the system's default buffer
  // holds fewer than a hundred datagrams, so raise it (beyond the system's limit where the
  // process may, as root). A failure is ignored: the receiver works with the default.
  int receiveBuffer = kIncomingReceiveBufferBytes;
  if (setsockopt(fd_in_rtp, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) !=
      0) {
    (void)setsockopt(fd_in_rtp, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  unsigned char recvTos = 3;
  if (setsockopt(fd_in_rtp, IPPROTO_IP, IP_RECVTOS, &recvTos, sizeof recvTos) < 0) {
    fprintf(stderr, "cannot set recvtos on incoming socket\n");
  } else {
    fprintf(stderr, "socket set to recvtos\n");
  }
  if (bind(fd_in_rtp, reinterpret_cast<sockaddr*>(&in_rtp_addr), sizeof in_rtp_addr) < 0) {
    perror("bind incoming_rtp_addr failed");
    return false;
  }
  fprintf(stderr, "Listen on port %d to receive RTP from sender, this is the new version \n",
          in_port);
  return true;
}

// ---- Receive loop and forwarding ----

// One received batch and its forwards, one send per renderer. The forwards refer to the
// datagrams' bytes in the slot (with -keyfile opened in place), which stay until the batch is
// forwarded.
struct BatchSlot {
  // Each datagram's working buffer; a longer datagram arrives cut and marked.
  ReceiveBatch<kReceiveBatch, kWorkBufferSize, kTosControlBytes> batch;
  SendBatch<kReceiveBatch> forward[kRendererStreams];
  int nForward = 0;
};

// Enough slots that the forwarding thread can fall a few batches behind while the loop receives.
constexpr int kForwardSlots = 4;
BatchSlot batchSlots[kForwardSlots];
ForwardRing<kForwardSlots> forwardRing;
// The receive loop wakes the forwarding thread with the first; the thread wakes a loop that waits
// for a free slot with the second.
WakeSignal forwardWake;
WakeSignal slotFreed;
// Longest single sleep of either side; each is woken as soon as the other has done its part.
constexpr uint64_t kMaxForwardSleep_us = 1000000;

// Each renderer's run of equal-size datagrams in a batch leaves as one segmented send, where the
// kernel can cut one: loopback is passed once per run instead of once per datagram.
void segmentForwards() {
  for (BatchSlot& s : batchSlots) {
    for (int i = 0; i < kRendererStreams; ++i) (void)s.forward[i].segmentRuns(fd_local_rtp[i]);
  }
}

void forwardSlot(BatchSlot& s) {
  for (int i = 0; i < kRendererStreams; ++i) {
    if (!s.forward[i].empty())
      s.forward[i].send(fd_local_rtp[i], local_rtp_connected[i] ? nullptr : &local_rtp_addr[i]);
  }
  s.nForward = 0;
}

void forwardThread() {
  for (;;) {
    const uint32_t seen = forwardWake.sequence();
    if (!forwardRing.hasWork()) {
      forwardWake.wait(seen, true, kMaxForwardSleep_us);
      continue;
    }
    forwardSlot(batchSlots[forwardRing.forwardSlot()]);
    forwardRing.forwarded();
    slotFreed.notify();
  }
}

// The media packets of one batch for the feedback generator, handed over under one lock.
struct PendingMedia {
  struct Packet {
    uint64_t now;
    uint32_t ssrc;
    int size;
    uint16_t seqNr;
    bool isEcnCe;
  };
  Packet packets[kReceiveBatch];
  int nPackets = 0;
};

// Hands the pending media to the generator and wakes the feedback thread if feedback became due
// earlier than it plans.
void flushMedia(PendingMedia& p) {
  if (p.nPackets == 0) return;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(lock_brenso);
    for (int k = 0; k < p.nPackets; ++k) {
      const PendingMedia::Packet& m = p.packets[k];
      brensoRx->receive(m.now, m.ssrc, m.size, m.seqNr, m.isEcnCe);
    }
    wake = bringFeedbackPassForward(feedbackSchedule, *brensoRx, p.packets[p.nPackets - 1].now);
  }
  p.nPackets = 0;
  if (wake) feedbackWake.notify();
}

// One media packet: queued for its renderer and for the feedback generator.
void processMedia(const uint8_t* work, int size, uint64_t now, bool isEcnCe,
                  uint64_t& lastMediaT_us, BatchSlot& slot, PendingMedia& pending) {
  // After a silence the sender may have restarted with new sequence numbers, so the generator
  // starts afresh rather than reading the new packets against stale state. The packets before
  // this one still go to the old generator.
  if (isIdleReset(now, lastMediaT_us)) {
    flushMedia(pending);
    {
      std::lock_guard<std::mutex> lock(lock_brenso);
      brensoRx.reset(new BrensoRx(SSRC_RTCP));
      brensoRx->setSenderSsrcs(ssrcMap.ssrc, ssrcMap.nSources);
    }
    resendDedupe.reset();
    fprintf(stderr, "Receiver state reset due to idle input\n");
  }
  lastMediaT_us = now;

  uint16_t seqNr;
  uint32_t timestamp, ssrc;
  parseRtp(work, seqNr, timestamp, ssrc);
  int pos = ssrcMap.positionOf(ssrc);
  if (pos >= 0 && resendDedupe.forwardOriginal(pos, seqNr)) {
    slot.forward[pos].add(work, size);
    ++slot.nForward;
  }
  // Counted as it came over the wire (sealed: longer), like the sender's window counts it.
  pending.packets[pending.nPackets++] = {now, ssrc, size + int(flowCrypto.overhead()), seqNr,
                                         isEcnCe};
}

// A resent copy (the sender's -resend): its RTP packet goes to the renderer unless that packet
// already went; it is not handed to the feedback generator, whose reports describe the sender's
// own flight.
void processCopy(const uint8_t* work, int size, BatchSlot& slot) {
  const uint8_t* rtp = work + kResendCopyHeaderSize;
  uint16_t seqNr;
  uint32_t timestamp, ssrc;
  parseRtp(rtp, seqNr, timestamp, ssrc);
  const int pos = ssrcMap.positionOf(ssrc);
  if (pos >= 0 && resendDedupe.forwardCopy(pos, seqNr)) {
    slot.forward[pos].add(rtp, size - kResendCopyHeaderSize);
    ++slot.nForward;
  }
}

void reportResendCopies() {
  char line[200];
  resendDedupe.format(line, sizeof line);
  fprintf(stderr, "%s\n", line);
}

// Forwards the slot's batch, before the generator's lock is taken so that a renderer send never
// waits for the feedback thread: here while the loop keeps up and nothing is outstanding, else by
// the forwarding thread, in which case the loop moves on to the next slot.
void forwardBatch(BatchSlot& slot) {
  if (slot.nForward == 0) return;
  if (!handOffForwarding(slot.batch.count() == kReceiveBatch, forwardRing.forwarderBusy())) {
    forwardSlot(slot);
    return;
  }
  forwardRing.handOver();
  forwardWake.notify();
}

// Waits until the slot the loop receives into next is forwarded (at once, as a rule).
void waitForReceiveSlot() {
  for (;;) {
    const uint32_t seen = slotFreed.sequence();
    if (forwardRing.receiveSlotFree()) return;
    slotFreed.wait(seen, true, kMaxForwardSleep_us);
  }
}

// Runs until receiving fails, which ends the program.
[[noreturn]] void receiveLoop() {
  static PendingMedia pending;
  char text[kLogTextSize];
  uint64_t lastMediaT_us = 0;
  LogLineLimiter logLimiter(kLogLinesPerSecond, kLogLineBurst);

  for (;;) {
    waitForReceiveSlot();
    BatchSlot& slot = batchSlots[forwardRing.receiveSlot()];
    auto& batch = slot.batch;
    if (batch.receive(fd_in_rtp) < 0) {
      perror("recvmsg()");
      close(fd_in_rtp);
      exit(kReceiverExitReceiveFailed);
    }
    // Every datagram of the batch had arrived when the receive returned: one clock reading is
    // their arrival time and serves the opening and everything after it.
    const uint64_t now = getTimeInUs();
    for (int k = 0; k < batch.count(); ++k) {
      const sockaddr_in& src = batch.from(k);
      if (src.sin_family != AF_INET || src.sin_addr.s_addr != in_ip_addr.s_addr) continue;
      bool isEcnCe = isCeMarked(&batch.header(k));

      // What does not open is dropped here (and counted).
      size_t openedSize = size_t(batch.size(k));
      const uint8_t* work = flowCrypto.open(batch.data(k), openedSize, now);
      if (work == nullptr) continue;
      int size = int(openedSize);
      DatagramKind kind = classifyDatagram(work, size, batch.truncated(k));
      if (kind == DatagramKind::kTooShort || kind == DatagramKind::kOversize ||
          kind == DatagramKind::kShortMedia) {
        continue;
      }

      if (kind == DatagramKind::kLogLine) {
        if (logLimiter.allow(now)) {
          const int left = logLimiter.takeSuppressed();
          if (left > 0) {
            fprintf(stderr, "%d in-band log lines not printed (more than %d per second)\n", left,
                    kLogLinesPerSecond);
          }
          makePrintable(text, extractLogLine(work, size, text, sizeof text));
          printf("%s\n", text);
        }
      } else if (kind == DatagramKind::kSsrcList) {
        if (isResendCopy(work, size)) {
          processCopy(work, size, slot);
        } else if (applySsrcList(work, size, ssrcMap)) {
          // The media before the list reaches the generator under the list it came with (its
          // forwards are already bound to their renderers).
          flushMedia(pending);
          std::lock_guard<std::mutex> lock(lock_brenso);
          brensoRx->setSenderSsrcs(ssrcMap.ssrc, ssrcMap.nSources);
        }
      } else {
        processMedia(work, size, now, isEcnCe, lastMediaT_us, slot, pending);
      }
    }
    forwardBatch(slot);
    flushMedia(pending);
    if (resendDedupe.reportDue(now)) reportResendCopies();
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  ReceiverOptions opt;
  switch (parseReceiverOptions(argc, argv, opt)) {
    case ReceiverOptionsResult::kUsage:
      fputs(kReceiverUsage, stderr);
      exit(kReceiverExitUsage);
    case ReceiverOptionsResult::kHelp:
      fputs(kReceiverUsage, stderr);
      fputs(kReceiverExtendedHelp, stderr);
      exit(kReceiverExitHelp);
    case ReceiverOptionsResult::kBadAddress:
      fprintf(stderr, "incoming_ip is not a valid IPv4 address: %s\n", opt.inIp);
      exit(kReceiverExitCommandLineError);
    case ReceiverOptionsResult::kBadPort:
      fprintf(stderr, "incoming_port is not a port number from 1 to 65535: %s\n", opt.inPortText);
      exit(kReceiverExitCommandLineError);
    case ReceiverOptionsResult::kOk:
      break;
  }
  if (opt.keyFile != nullptr) {
    std::string message;
    // The wall clock orders this run's restarts for the sender.
    const bool sealed = flowCrypto.enable(opt.keyFile, secure::FlowRole::kReceiver,
                                          uint32_t(time(nullptr)), message);
    fprintf(stderr, "%s\n", message.c_str());
    if (!sealed) exit(kReceiverExitCommandLineError);
  }
  in_ip = opt.inIp;
  in_ip_addr = opt.inAddr;
  in_port = opt.inPort;
  // Log lines go to pipes (| tee): each must arrive when printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  brensoRx.reset(new BrensoRx(SSRC_RTCP));
  if (!setup()) exit(kReceiverExitSetupError);
  segmentForwards();

  // Opens the path through address translators so that the sender's datagrams reach us.
  sendToSender(&kKeepAliveByte, 1);
  lastPunchNatT_us = getTimeInUs();

  // The threads run as long as the process; std::thread reports a failed start by throwing.
  const char* starting = "feedback";
  try {
    std::thread(rtcpPeriodicThread).detach();
    starting = "forwarding";
    std::thread(forwardThread).detach();
  } catch (const std::system_error&) {
    fprintf(stderr, "cannot start the %s thread\n", starting);
    exit(kReceiverExitSetupError);
  }
  receiveLoop();
}
