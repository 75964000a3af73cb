#include "sim_engine.h"

#include <algorithm>
#include <cstring>

#include "BrensoRx.h"
#include "BrensoTx.h"
#include "RtpQueue.h"
#include "receiver/feedback_decision.h"
#include "receiver/feedback_wake.h"
#include "receiver/resend_dedupe.h"
#include "receiver/timing.h"
#include "sender/camera_control.h"
#include "sender/camera_turn.h"
#include "sender/controller_intake.h"
#include "sender/controller_setup.h"
#include "sender/frame_gate.h"
#include "sender/gated_pop.h"
#include "sender/log_line.h"
#include "sender/options.h"
#include "sender/resend.h"
#include "sender/transmit_step.h"
#include "sender/wake.h"
#include "sim_link.h"
#include "sim_video.h"
#include "wire/inband_packet.h"

namespace sim {

namespace {

constexpr uint32_t kReceiverSsrc = 10;

constexpr uint64_t kCameraControlInterval_us = 10000;
constexpr uint64_t kLogInterval_us = 200000;

}  // namespace

struct CameraRt {
  CameraRt(const VideoConfig& vc, uint32_t ssrc) : src(vc, ssrc), queue(new RtpQueue()) {
    commands.step_kbps = vc.startKbps;
  }
  VideoSource src;
  std::unique_ptr<RtpQueue> queue;
  int streamIndex = 0;  // into RunData::streams
  CameraTurnState turn;
  CameraCommandLog commands;  // for the command report
  int lastStep = 0;
  int lastDir = 0;  // +1 up, -1 down, 0 none yet
  float lastTarget = 0;
  uint32_t framesProduced = 0;  // frames that produced packets (none while paused)
  FrameGateState gate;
  // For the command report: the frames the gate dropped (the simulated cameras send no packet
  // too long to carry, so the oversize count stays 0).
  CameraDropCounts drops;
  // Record of the packet with each sequence number, for the pop that sends it.
  std::vector<int64_t> recordOfSeq = std::vector<int64_t>(65536, -1);
};

struct FlowRt {
  FlowSpec cfg;
  SenderConfig sender;  // the flow's settings with the sender options applied
  int index = 0;
  int mediaLink = 0, feedbackLink = 1;
  std::unique_ptr<BrensoTx> tx;
  std::vector<std::unique_ptr<CameraRt>> cams;
  std::unique_ptr<BrensoRx> rx;
  std::unique_ptr<PacketResender> resender;  // -resend only
  ResendDedupe dedupe;                       // the receiver's record of forwarded copies
  float accumulatedPaceTime = 0;
  uint64_t txNext = kNever;
  TxWakePlan txPlan;  // in sender time; only its event rule is used before the first burst
  uint64_t ctlNext = kNever, logNext = kNever, rxNext = kNever;
  uint64_t fbInterval = 0;
  FeedbackSchedule rxPlan;   // in receiver time
  uint64_t lastMediaRx = 0;  // receiver clock
  uint64_t senderTime(uint64_t t) const { return t - cfg.start_us + kSenderClockLead_us; }
  uint64_t simTime(uint64_t sender_us) const {
    return sender_us == kTxNever_us ? kNever : sender_us - kSenderClockLead_us + cfg.start_us;
  }
  uint64_t receiverTime(uint64_t t) const { return t + cfg.rxClockOffset_us; }
  uint64_t simTimeOfReceiver(uint64_t rx_us) const {
    return rx_us == kNever ? kNever : rx_us - cfg.rxClockOffset_us;
  }
  // The camera's position in the sender's SSRC list, -1 when it is not listed.
  int positionOf(uint32_t ssrc) const {
    for (size_t i = 0; i < cams.size() && i < kMaxListedStreams; ++i)
      if (cams[i]->src.ssrc() == ssrc) return static_cast<int>(i);
    return -1;
  }
  CameraRt* camBySsrc(uint32_t ssrc) {
    for (auto& c : cams)
      if (c->src.ssrc() == ssrc) return c.get();
    return nullptr;
  }
  // A fresh feedback generator that knows the sender's streams, as the
  // receiver program's does once the sender's SSRC list has arrived.
  void newReceiver() {
    rx.reset(new BrensoRx(kReceiverSsrc));
    uint32_t ssrcs[kMaxListedStreams];
    int n = 0;
    for (auto& c : cams)
      if (n < kMaxListedStreams) ssrcs[n++] = c->src.ssrc();
    rx->setSenderSsrcs(ssrcs, n);
  }
};

struct Simulation::Impl {
  Impl(const Scenario& s, const RunOptions& o, RunData& d) : sc(s), opt(o), data(d) {}
  const Scenario& sc;
  RunOptions opt;
  RunData& data;
  std::unique_ptr<Link> links[2];
  std::vector<std::unique_ptr<FlowRt>> flows;
  uint64_t sampleNext = kBin_us;
  std::vector<Packet> arrived;
  std::vector<VideoSource::RtpOut> rtpOut;
  // Shared scratch space for building a packet in produceFrame and popping one in
  // popSendAndReport. Its contents do not last from one event to the next, and a packet must fit
  // in kRtpQueueItemBytes.
  uint8_t buf[kRtpQueueItemBytes];

  void setup();
  void loop();
  void finish();
  void onArrival(const Packet& p, uint64_t t);
  void produceFrame(FlowRt& f, CameraRt& c, uint64_t t);
  void txBurst(FlowRt& f, uint64_t t);
  void wakeTx(FlowRt& f, uint64_t t);
  void cameraControl(FlowRt& f, uint64_t t);
  void rxPoll(FlowRt& f, uint64_t t);
  void logLine(FlowRt& f, uint64_t t);
  void sample(uint64_t t);
  void sendMedia(FlowRt& f, CameraRt& c, int size, uint16_t seqNr, uint64_t t);
  void sendCopy(FlowRt& f, const ResendCopy& copy, uint64_t t);
  void onCopyArrival(FlowRt& f, const Packet& p, uint64_t t);
};

// What the sender's transmit step needs, on the simulator's queues and link. The pop is the
// program's: through the frame gate, reported to the controller (no seal in the simulator).
struct TxPort {
  Simulation::Impl& sim;
  FlowRt& f;
  float isOkToTransmit(uint64_t time_us, uint32_t& ssrc) {
    return f.tx->isOkToTransmit(time_us, ssrc);
  }
  int sizeOfQueue(uint32_t ssrc) {
    RtpQueueIface* q = f.tx->getStreamQueue(ssrc);
    return q ? q->sizeOfQueue() : 0;
  }
  void popSendAndReport(uint64_t time_us, uint32_t ssrc) {
    CameraRt* c = f.camBySsrc(ssrc);
    if (!c) return;
    // -resend: a copy takes this grant's place ahead of new media, as in the program's port.
    const ResendCopy copy = f.resender
                                ? f.resender->nextCopy(*f.tx, time_us, sim.buf, kRtpQueueItemBytes)
                                : ResendCopy();
    if (copy.size > 0) return sim.sendCopy(f, copy, f.simTime(time_us));
    const GatedPop pop =
        popThroughFrameGate(*c->queue, c->gate, f.sender.levers, *f.tx, ssrc, time_us, 0, sim.buf);
    if (pop.askKeyFrame) c->src.requestKeyFrame(f.simTime(time_us));
    c->drops.framesDropped += static_cast<uint64_t>(pop.framesDropped);
    if (pop.popped && f.resender) f.resender->keep(ssrc, *c->queue, sim.buf, pop.size, pop.seqNr);
    if (pop.popped) sim.sendMedia(f, *c, pop.size, pop.seqNr, f.simTime(time_us));
  }
};

// Parsing starts at index 0 because the words hold no program name. The parser leaves p at the
// first word it did not take: if that is the third of three words, p is 2 and the message names
// that word.
bool applySenderOptions(const std::vector<std::string>& words, SenderConfig& cfg,
                        std::string& err) {
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  int p = 0;
  SenderArgsResult r = parseSenderOptions(static_cast<int>(argv.size()), argv.data(), p, cfg);
  if (!r.run) {
    err = r.message;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return false;
  }
  if (p < static_cast<int>(words.size())) {
    err = "not a sender option: " + words[static_cast<size_t>(p)];
    return false;
  }
  return true;
}

// impl_ is declared before data_, so Impl is built while data_ does not exist yet and may only
// bind a reference to it. setup writes to data_ and therefore runs in the body, once all members
// are built.
Simulation::Simulation(const Scenario& sc, const RunOptions& opt)
    : impl_(new Impl(sc, opt, data_)) {
  impl_->setup();
}

// Defined here because destroying the unique_ptr needs the complete Impl type, which the header
// only declares.
Simulation::~Simulation() = default;

void Simulation::run() {
  impl_->loop();
  impl_->finish();
}

void Simulation::Impl::setup() {
  data.scenario = sc.name;
  data.variant = opt.variant;
  data.seed = sc.seed;
  data.duration_us = sc.duration_us;
  data.deadline_us = opt.deadline_us;
  for (int d = 0; d < 2; ++d) {
    LinkConfig cfg = sc.links[d].cfg;
    cfg.seed = deriveSeed(sc.seed, d == 0 ? "link up" : "link down");
    links[d].reset(new Link(cfg));
    data.capacity[d] = cfg.capacity;
    data.overhead[d] = cfg.overhead;
  }
  for (size_t fi = 0; fi < sc.flows.size(); ++fi) {
    const FlowSpec& fs = sc.flows[fi];
    std::unique_ptr<FlowRt> f(new FlowRt());
    f->cfg = fs;
    f->index = static_cast<int>(fi);
    f->mediaLink = fs.dir;
    f->feedbackLink = 1 - fs.dir;
    data.linkUsed[fs.dir] = true;
    // The scenario's flow settings stand in for the sender's command-line options.
    SenderConfig& senderCfg = f->sender;
    senderCfg.congestionScaleFactor = fs.scale;
    senderCfg.delayTarget = fs.delayTarget;
    senderCfg.bytesInFlightHistSize = fs.cwvmem;
    senderCfg.maxRate = fs.maxRate;
    senderCfg.ect = fs.ect;
    // The sender's own options on top, parsed as the program parses its command line (checked
    // by the caller beforehand).
    std::string ignored;
    applySenderOptions(opt.senderOptions, senderCfg, ignored);
    f->cfg.ect = senderCfg.ect;
    ControllerSettings settings = controllerSettingsOf(senderCfg);
    settings.openWindow = opt.openWindow;
    f->tx.reset(createSenderController(settings, senderCfg.levers));
    if (senderCfg.levers.resend) f->resender.reset(new PacketResender(senderCfg.levers));
    data.resend.on = data.resend.on || senderCfg.levers.resend;
    FlowInfo info;
    info.name = fs.name;
    info.dir = fs.dir;
    info.delayTarget = senderCfg.delayTarget;
    info.start_us = fs.start_us;
    data.flows.push_back(info);
    for (size_t ci = 0; ci < fs.cameras.size(); ++ci) {
      const CameraSpec& cs = fs.cameras[ci];
      VideoConfig vc = cs.video;
      vc.start_us = fs.start_us;
      if (opt.fixedRate) vc.fixedRate = true;
      uint32_t ssrc = 0x1000 + static_cast<uint32_t>(fi * 16 + ci);
      vc.seed = deriveSeed(sc.seed, "camera " + fs.name + " " + std::to_string(ci));
      std::unique_ptr<CameraRt> c(new CameraRt(vc, ssrc));
      registerCameraStream(*f->tx, c->queue.get(), ssrc, static_cast<float>(cs.priority), settings);
      StreamInfo si;
      si.flow = f->index;
      si.camera = static_cast<int>(ci);
      si.ssrc = ssrc;
      si.priority = cs.priority;
      si.start_us = fs.start_us;
      si.pauses = vc.pauses;
      c->streamIndex = static_cast<int>(data.streams.size());
      data.streams.push_back(si);
      f->cams.push_back(std::move(c));
    }
    f->newReceiver();
    f->fbInterval = f->rx->getRtcpFbInterval();
    f->txNext = fs.start_us;
    f->txPlan.at_us = f->senderTime(fs.start_us);
    f->txPlan.gridBase_us = f->txPlan.at_us;
    f->ctlNext = fs.start_us;
    f->logNext = fs.start_us + kLogInterval_us;
    f->rxNext = fs.start_us;
    flows.push_back(std::move(f));
  }
}

void Simulation::Impl::sendMedia(FlowRt& f, CameraRt& c, int size, uint16_t seqNr, uint64_t t) {
  // Sequence numbers index the table directly, so after a wrap at 65536 a slot holds the newest
  // packet's record. An id of -1 means no record: the packet still travels, marked with UINT64_MAX
  // so that onArrival leaves the log alone.
  int64_t id = c.recordOfSeq[seqNr];
  Packet p;
  p.kind = Packet::kMedia;
  p.flow = f.index;
  p.stream = c.streamIndex;
  p.ssrc = c.src.ssrc();
  p.seqNr = seqNr;
  p.size = size;
  p.ect = f.cfg.ect != 0;
  p.id = id < 0 ? UINT64_MAX : static_cast<uint64_t>(id);
  Link::SendResult r = links[f.mediaLink]->send(p, t);
  if (id < 0) return;
  MediaRecord& m = data.media[static_cast<size_t>(id)];
  m.send_us = t;
  // kInFlight is provisional: onArrival changes it to kDelivered, and a packet still on its way
  // when the run ends keeps it.
  m.fate = r == Link::kQueued       ? MediaRecord::kInFlight
           : r == Link::kLostRandom ? MediaRecord::kLost
                                    : MediaRecord::kQueueDrop;
}

void Simulation::Impl::sendCopy(FlowRt& f, const ResendCopy& copy, uint64_t t) {
  CameraRt* c = f.camBySsrc(copy.ssrc);
  if (c == nullptr) return;
  const int64_t id = c->recordOfSeq[copy.seqNr];
  Packet p;
  p.kind = Packet::kResendCopy;
  p.flow = f.index;
  p.stream = c->streamIndex;
  p.ssrc = copy.ssrc;
  p.seqNr = copy.seqNr;
  p.size = copy.size;
  p.ect = f.cfg.ect != 0;
  p.id = id < 0 ? UINT64_MAX : static_cast<uint64_t>(id);
  links[f.mediaLink]->send(p, t);
}

// A copy at the receiver: forwarded by the receiver program's rule, and then the packet's
// arrival (the original's, if it came first, stays). No feedback comes of it.
void Simulation::Impl::onCopyArrival(FlowRt& f, const Packet& p, uint64_t t) {
  if (!f.dedupe.forwardCopy(f.positionOf(p.ssrc), p.seqNr)) return;
  data.resend.forwarded++;
  if (p.id == UINT64_MAX) return;
  MediaRecord& m = data.media[p.id];
  if (m.fate == MediaRecord::kDelivered) return;
  m.viaCopy = true;
  m.lostOnLink = m.fate == MediaRecord::kLost || m.fate == MediaRecord::kQueueDrop;
  m.depart_us = p.departT_us;
  m.arrive_us = t;
  m.ce = p.ce;
  m.fate = MediaRecord::kDelivered;
  if (t <= m.gen_us + data.deadline_us) data.resend.recovered++;
}

void Simulation::Impl::onArrival(const Packet& p, uint64_t t) {
  FlowRt& f = *flows[static_cast<size_t>(p.flow)];
  if (p.kind == Packet::kFeedback) {
    FeedbackIntake intake(*f.tx, f.senderTime(t));
    intake.take(p.body, p.size);
    if (intake.wakesTransmit()) wakeTx(f, t);
    return;
  }
  // In-band log and SSRC-list packets neither reach the feedback generator
  // nor count as media for its idle reset.
  if (p.kind == Packet::kInband) return;
  if (p.kind == Packet::kResendCopy) return onCopyArrival(f, p, t);
  // An original whose copy was forwarded first is not forwarded again (its arrival stays the
  // copy's); it is acknowledged all the same.
  const bool forwarded = f.dedupe.forwardOriginal(f.positionOf(p.ssrc), p.seqNr);
  if (p.id != UINT64_MAX && forwarded) {
    MediaRecord& m = data.media[p.id];
    m.depart_us = p.departT_us;
    m.arrive_us = t;
    m.ce = p.ce;
    m.fate = MediaRecord::kDelivered;
  }
  uint64_t now = f.receiverTime(t);
  // The receiver program replaces its feedback generator after a silence; its
  // feedback thread keeps the interval it read from the old one.
  if (isIdleReset(now, f.lastMediaRx)) {
    f.newReceiver();
    f.dedupe.reset();
  }
  f.lastMediaRx = now;
  f.rx->receive(now, p.ssrc, p.size, p.seqNr, p.ce);
  // The receiver program's wake rule: the feedback pass comes forward when the packet made
  // feedback due earlier.
  if (!opt.exactPolling && bringFeedbackPassForward(f.rxPlan, *f.rx, now))
    f.rxNext = f.simTimeOfReceiver(f.rxPlan.feedbackPass_us);
}

void Simulation::Impl::produceFrame(FlowRt& f, CameraRt& c, uint64_t t) {
  rtpOut.clear();
  c.src.produceFrame(t, rtpOut);
  uint64_t st = f.senderTime(t);
  for (size_t i = 0; i < rtpOut.size(); ++i) {
    const VideoSource::RtpOut& o = rtpOut[i];
    std::memset(buf, 0, static_cast<size_t>(o.size));
    c.src.writeHeader(buf, o.seqNr, c.src.rtpTimestamp(), i + 1 == rtpOut.size());
    VideoSource::writeNalStart(buf, o.size, c.src.lastFrameWasKey(), i == 0,
                               i + 1 == rtpOut.size());
    MediaRecord m;
    m.flow = f.index;
    m.stream = c.streamIndex;
    m.seqNr = o.seqNr;
    m.size = o.size;
    m.gen_us = t;
    m.frame = c.framesProduced;
    m.key = c.src.lastFrameWasKey();
    c.recordOfSeq[o.seqNr] = static_cast<int64_t>(data.media.size());
    data.media.push_back(m);
    queueCameraPacket(*c.queue, *f.tx, c.src.ssrc(), buf, o.size, o.seqNr, st);
  }
  if (rtpOut.empty()) return;
  c.framesProduced++;
  wakeTx(f, t);
}

// Something happened that may change the controller's answer: the transmit
// loop looks again when the sender program's wake rule says.
void Simulation::Impl::wakeTx(FlowRt& f, uint64_t t) {
  if (opt.exactPolling || t < f.cfg.start_us) return;
  // The min lets an event bring the next burst forward but never put it off.
  f.txNext = std::min(f.txNext, f.simTime(txBurstTimeAfterEvent(f.txPlan, f.senderTime(t))));
}

void Simulation::Impl::txBurst(FlowRt& f, uint64_t t) {
  TxPort port{*this, f};
  const TransmitStep step = runTransmitStep(f.senderTime(t), f.accumulatedPaceTime, port, *f.tx);
  if (opt.exactPolling) {
    f.txNext = t + step.sleep_us;
    return;
  }
  // The sender program's wake rule: the idle polls that cannot change anything
  // are skipped.
  f.txPlan = step.plan;
  f.txNext = f.simTime(f.txPlan.at_us);
}

void Simulation::Impl::cameraControl(FlowRt& f, uint64_t t) {
  CameraTurnInput in;
  in.now_us = f.senderTime(t);
  in.maxRate_bps = f.sender.maxRate;
  in.drainShare =
      streamsDrainShare(*f.tx, static_cast<float>(in.now_us) * 0.000001f, f.sender.levers);
  for (auto& cp : f.cams) {
    CameraRt& c = *cp;
    in.queueDiscarded = f.tx->getStream(c.src.ssrc())->rtpQueueDiscarded;
    in.target_bps = f.tx->getTargetBitrate(c.src.ssrc());
    in.keyFrameDue = c.gate.keyAskedSinceTurn;
    c.gate.keyAskedSinceTurn = false;
    if (in.target_bps > 0) c.lastTarget = in.target_bps;
    // The frame gate asks the camera for its key frames itself.
    const CameraTurnRecord record = cameraTurn(c.turn, in, f.sender.levers);
    c.commands.take(record);
    if (record.keyFrame) c.src.requestKeyFrame(t);
    if (record.step_kbps != 0) {
      const int step = record.step_kbps;
      c.src.command(t, step);
      StreamInfo& si = data.streams[static_cast<size_t>(c.streamIndex)];
      si.commands++;
      si.commandLog.emplace_back(t, step);
      if (c.lastStep != 0 && step != c.lastStep) {
        int dir = step > c.lastStep ? 1 : -1;
        if (c.lastDir != 0 && dir != c.lastDir) si.reversals++;
        c.lastDir = dir;
      }
      c.lastStep = step;
    }
  }
  f.ctlNext = t + kCameraControlInterval_us;
}

void Simulation::Impl::rxPoll(FlowRt& f, uint64_t t) {
  uint64_t now = f.receiverTime(t);
  if (isFeedbackDue(*f.rx, now, f.fbInterval)) {
    f.fbInterval = f.rx->getRtcpFbInterval();
    unsigned char fb[64];
    int size = 0;
    // Feedback longer than Packet::body is not sent, though fb itself is larger, so the copy below
    // stays within the packet.
    if (f.rx->createFeedback(now, fb, size) && size > 0 &&
        size <= static_cast<int>(sizeof(Packet().body))) {
      Packet p;
      p.kind = Packet::kFeedback;
      p.flow = f.index;
      p.size = size;
      std::memcpy(p.body, fb, static_cast<size_t>(size));
      FlowInfo& fi = data.flows[static_cast<size_t>(f.index)];
      fi.feedbackSent++;
      fi.feedbackBytes += static_cast<uint64_t>(size + links[f.feedbackLink]->config().overhead);
      // Random loss and a full queue both count as lost, and the packet still counts in
      // feedbackSent and feedbackBytes.
      if (links[f.feedbackLink]->send(p, t) != Link::kQueued) fi.feedbackLost++;
    }
  }
  if (opt.exactPolling) {
    f.rxNext = t + kFeedbackPollInterval_us;
    return;
  }
  // The passes that cannot send anything are skipped, as the receiver program does.
  planFeedbackPass(f.rxPlan, *f.rx, now, f.fbInterval);
  f.rxNext = f.simTimeOfReceiver(f.rxPlan.feedbackPass_us);
}

// The sender's log loop: the short log line, kept for the output, and the in-band packets (log
// line, with -commandreport the command line, and SSRC list) that travel with the media.
void Simulation::Impl::logLine(FlowRt& f, uint64_t t) {
  char shortLog[kInbandBufferSize];
  char line[kInbandBufferSize];
  char commandLine[kInbandBufferSize];
  uint8_t pkt[kInbandBufferSize];
  float ts = static_cast<float>(f.senderTime(t)) / 1000000.0f;
  f.tx->getShortLog(ts, shortLog);
  int len = formatSenderLogLine(ts, shortLog, line, sizeof(line));
  std::vector<std::string>& log = data.flows[static_cast<size_t>(f.index)].log;
  if (opt.keepLog) log.push_back(line);
  uint32_t ssrcs[6];
  CameraCommandLog commands[6];
  CameraDropCounts drops[6];
  int n = 0;
  for (auto& c : f.cams) {
    commands[n] = c->commands;
    drops[n] = c->drops;
    ssrcs[n++] = c->src.ssrc();
  }
  int commandLen = 0;
  if (f.sender.commandReport) {
    commandLen = formatCommandLine(ts, commands, drops, ssrcs, n, commandLine, sizeof(commandLine));
    if (opt.keepLog) log.push_back(commandLine);
  }
  int sizes[3] = {
      buildLogLinePacket(line, len, pkt, sizeof(pkt)),
      f.sender.commandReport ? buildLogLinePacket(commandLine, commandLen, pkt, sizeof(pkt)) : 0,
      buildSsrcListPacket(ssrcs, n, pkt, sizeof(pkt))};
  for (int size : sizes) {
    if (size <= 0) continue;
    Packet p;
    p.kind = Packet::kInband;
    p.flow = f.index;
    p.size = size;
    p.ect = f.cfg.ect != 0;
    links[f.mediaLink]->send(p, t);
  }
  f.logNext = t + kLogInterval_us;
}

void Simulation::Impl::sample(uint64_t t) {
  Sample s;
  s.t_us = t;
  s.streams.resize(data.streams.size());
  for (auto& fp : flows) {
    FlowRt& f = *fp;
    Sample::Flow sf;
    // Before its start a flow has no valid sender time, so its entries keep their default values
    // and the arrays keep their size.
    bool started = t >= f.cfg.start_us;
    if (started) {
      sf.cwnd = f.tx->cwnd;
      sf.bytesInFlight = f.tx->bytesInFlight;
      sf.queueDelay = f.tx->queueDelay;
      sf.sRtt = f.tx->sRtt;
      sf.fastStart = f.tx->inFastStart;
    }
    s.flows.push_back(sf);
    for (auto& cp : f.cams) {
      Sample::Stream& ss = s.streams[static_cast<size_t>(cp->streamIndex)];
      if (!started) continue;
      ss.target_bps = cp->lastTarget;
      ss.camera_kbps = cp->src.isPaused(t) ? 0 : cp->src.rateKbps(t);
      float now = static_cast<float>(f.senderTime(t)) * 0.000001f;
      ss.rtpQueueDelay = std::max(0.0f, cp->queue->getDelay(now));
      ss.rtpQueueBytes = cp->queue->bytesInQueue();
    }
  }
  data.samples.push_back(s);
  sampleNext = t + kBin_us;
}

// Each pass finds the earliest time at which anything is due and runs what is due then. A handler
// may also set the time of a later step in the same pass: a frame that wakes the transmit loop at
// t is sent at t.
void Simulation::Impl::loop() {
  const uint64_t end = sc.duration_us;
  for (;;) {
    uint64_t t =
        std::min(sampleNext, std::min(links[0]->nextEventTime(), links[1]->nextEventTime()));
    for (auto& fp : flows) {
      FlowRt& f = *fp;
      t = std::min({t, f.txNext, f.ctlNext, f.logNext, f.rxNext});
      for (auto& c : f.cams) t = std::min(t, c->src.nextFrameTime());
    }
    if (t > end) break;
    // Fixed order at equal times: arrivals, frames, camera control, transmit,
    // receiver feedback, logs and samples.
    for (int d = 0; d < 2; ++d) {
      if (links[d]->nextEventTime() > t) continue;
      // advance appends, so the list must start empty. A link event can be a departure alone,
      // which leaves it empty.
      arrived.clear();
      links[d]->advance(t, arrived);
      for (const Packet& p : arrived) onArrival(p, p.arriveT_us);
    }
    for (auto& fp : flows) {
      for (auto& c : fp->cams)
        if (c->src.nextFrameTime() == t) produceFrame(*fp, *c, t);
    }
    for (auto& fp : flows) {
      FlowRt& f = *fp;
      if (f.ctlNext == t) cameraControl(f, t);
      if (f.txNext == t) txBurst(f, t);
      if (f.rxNext == t) rxPoll(f, t);
      if (f.logNext == t) logLine(f, t);
    }
    if (sampleNext == t) sample(t);
  }
}

void Simulation::Impl::finish() {
  for (auto& fp : flows) {
    if (!fp->resender) continue;
    const ResendCounts& c = fp->resender->counts();
    data.resend.resent += c.resent;
    data.resend.resentBytes += c.resentBytes;
    data.resend.tooLate += c.tooLate;
    data.resend.overBudget += c.overBudget;
    data.resend.notKept += c.notKept;
    data.resend.duplicates += fp->dedupe.counters().duplicates;
  }
  for (int d = 0; d < 2; ++d) data.departedBytes[d] = links[d]->departedPerBin();
  data.departedBytes[0].resize(data.duration_us / kBin_us + 1, 0);
  data.departedBytes[1].resize(data.duration_us / kBin_us + 1, 0);
}

}  // namespace sim
