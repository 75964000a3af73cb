// One end of the benchmark's WebRTC connection, run inside a network namespace by
// bench/compare/run.py:
//
//   node peer.js send    --addr IP --dir RUN_FOLDER --streams N [--width W --height H --fps F]
//   node peer.js receive --addr IP --dir RUN_FOLDER [--width W --height H]
//
// The sending peer feeds N synthetic 30 fps cameras into one peer connection (a video track
// each), every picture stamped with its stream, frame number and wall-clock capture time; the
// receiving peer reads the stamp back from every decoded picture. Signalling goes through files
// in the run folder (offer.json, answer.json), complete descriptions after ICE gathering, with
// only the host candidates on the namespace's own link address: the media path is the emulated
// link and nothing else.
//
// Logs: send writes captured.csv (every frame fed to the encoder) and send_stats.csv (per track
// each half second: the encoder's target rate, bytes and packets sent, retransmissions); receive
// writes decoded.csv (every decoded picture whose stamp reads back) and recv_stats.csv (per track
// each half second: bytes, header bytes, packets received and lost). Both end on SIGTERM.
"use strict";

const fs = require("fs");
const path = require("path");
const wrtc = require("@roamhq/wrtc");
const code = require("./picture_code");

function parseArgs(argv) {
  const o = { role: argv[0], width: 1280, height: 720, fps: 30, streams: 2, grain: 12 };
  for (let i = 1; i + 1 < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, "");
    o[key] = key === "addr" || key === "dir" ? argv[i + 1] : Number(argv[i + 1]);
  }
  if (!["send", "receive"].includes(o.role) || !o.addr || !o.dir) {
    console.error("usage: node peer.js send|receive --addr IP --dir FOLDER [--streams N]");
    process.exit(2);
  }
  if (o.width < code.MIN_WIDTH) {
    console.error(`peer: --width must be at least ${code.MIN_WIDTH}`);
    process.exit(2);
  }
  return o;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The description with only UDP host candidates on our own link address.
function onlyOwnCandidates(sdp, addr) {
  return sdp
    .split("\r\n")
    .filter((line) => {
      if (!line.startsWith("a=candidate:")) return true;
      const f = line.split(" ");
      return f[2].toLowerCase() === "udp" && f[4] === addr && f[7] === "host";
    })
    .join("\r\n");
}

async function gathered(pc) {
  while (pc.iceGatheringState !== "complete") await sleep(20);
}

async function waitForFile(file) {
  for (;;) {
    try {
      return JSON.parse(fs.readFileSync(file, "utf8"));
    } catch (e) {
      await sleep(50);
    }
  }
}

function writeAtomically(file, text) {
  fs.writeFileSync(file + ".tmp", text);
  fs.renameSync(file + ".tmp", file);
}

function csvLog(file, header) {
  const fd = fs.openSync(file, "w");
  fs.writeSync(fd, header + "\n");
  return (fields) => fs.writeSync(fd, fields.join(",") + "\n");
}

// Statistics of the rtp streams of one kind, every half second, as CSV rows.
function sampleStats(pc, kind, log, fields) {
  return setInterval(async () => {
    const now = Date.now();
    const report = await pc.getStats();
    report.forEach((s) => {
      if (s.type !== kind || s.kind !== "video") return;
      log([now, s.mid !== undefined ? s.mid : s.ssrc].concat(fields.map((f) => s[f] ?? "")));
    });
  }, 500);
}

// A moving scene with grain that changes every frame, so that the encoder has detail to spend
// its rate on (a flat picture codes in a fraction of any rate): drifting bars with a fixed
// texture, plus a window into a noise field at a random place each frame.
function makeScene(width, height, grain) {
  const bars = new Uint8Array(width * 2);
  const levels = [180, 162, 131, 112, 84, 65, 35, 50];
  for (let x = 0; x < width * 2; ++x) bars[x] = levels[Math.floor(((x % width) * 8) / width)];
  const noise = new Int8Array(width * height + 65536);
  for (let i = 0; i < noise.length; ++i) noise[i] = Math.round((Math.random() * 2 - 1) * grain);
  const ySize = width * height;
  const cSize = ySize / 4;
  return (frame) => {
    const data = new Uint8Array(ySize + 2 * cSize);
    const shift = (frame * 2) % width;
    const off = Math.floor(Math.random() * 65536);
    for (let y = 0; y < height; ++y) {
      const row = y * width;
      const tex = (y >> 3) & 7;
      for (let x = 0; x < width; ++x) data[row + x] = bars[x + shift] + tex + noise[off + row + x];
    }
    data.fill(128, ySize);
    return data;
  };
}

async function send(o) {
  const pc = new wrtc.RTCPeerConnection({ iceServers: [] });
  const captured = csvLog(path.join(o.dir, "captured.csv"), "stream,frame,capture_ms");
  const sources = [];
  for (let k = 1; k <= o.streams; ++k) {
    const source = new wrtc.nonstandard.RTCVideoSource();
    const track = source.createTrack();
    pc.addTransceiver(track, { direction: "sendonly", streams: [new wrtc.MediaStream([track])] });
    sources.push({ stream: k, source, track, scene: makeScene(o.width, o.height, o.grain) });
  }
  await pc.setLocalDescription(await pc.createOffer());
  await gathered(pc);
  const offer = { type: "offer", sdp: onlyOwnCandidates(pc.localDescription.sdp, o.addr) };
  writeAtomically(path.join(o.dir, "offer.json"), JSON.stringify(offer));
  await pc.setRemoteDescription(await waitForFile(path.join(o.dir, "answer.json")));
  pc.onconnectionstatechange = () => console.error(`peer: connection ${pc.connectionState}`);

  const stats = csvLog(path.join(o.dir, "send_stats.csv"),
    "unix_ms,track,target_bps,bytes_sent,header_bytes_sent,packets_sent,retransmitted_packets,frames_encoded,width,height");
  const timer = sampleStats(pc, "outbound-rtp", stats, ["targetBitrate", "bytesSent",
    "headerBytesSent", "packetsSent", "retransmittedPacketsSent", "framesEncoded", "frameWidth",
    "frameHeight"]);

  // Frames at exact 1/fps steps of one start, so that a late timer does not slow the camera.
  const start = Date.now();
  let frame = 0;
  let running = true;
  const tick = () => {
    if (!running) return;
    const now = Date.now();
    for (const s of sources) {
      const data = s.scene(frame);
      code.draw(data, o.width, o.height, s.stream, frame, now);
      s.source.onFrame({ width: o.width, height: o.height, data });
      captured([s.stream, frame, now]);
    }
    ++frame;
    setTimeout(tick, Math.max(0, start + (frame * 1000) / o.fps - Date.now()));
  };
  tick();
  process.on("SIGTERM", () => {
    running = false;
    clearInterval(timer);
    for (const s of sources) s.track.stop();
    pc.close();
    process.exit(0);
  });
}

async function receive(o) {
  const pc = new wrtc.RTCPeerConnection({ iceServers: [] });
  const decoded = csvLog(path.join(o.dir, "decoded.csv"),
    "stream,frame,capture_ms,decode_ms,width,height");
  let unreadable = 0;
  const sinks = [];
  pc.ontrack = (e) => {
    const sink = new wrtc.nonstandard.RTCVideoSink(e.track);
    sink.onframe = ({ frame }) => {
      const now = Date.now();
      const c = code.read(frame.data, frame.width, frame.height, o.width, o.height);
      if (!c) {
        ++unreadable;
        return;
      }
      decoded([c.stream, c.frame, code.unwrapMs(c.captureLow32, now), now, frame.width,
        frame.height]);
    };
    sinks.push(sink);
  };
  pc.onconnectionstatechange = () => console.error(`peer: connection ${pc.connectionState}`);
  await pc.setRemoteDescription(await waitForFile(path.join(o.dir, "offer.json")));
  await pc.setLocalDescription(await pc.createAnswer());
  await gathered(pc);
  const answer = { type: "answer", sdp: onlyOwnCandidates(pc.localDescription.sdp, o.addr) };
  writeAtomically(path.join(o.dir, "answer.json"), JSON.stringify(answer));

  const stats = csvLog(path.join(o.dir, "recv_stats.csv"),
    "unix_ms,track,bytes_received,header_bytes_received,packets_received,packets_lost,frames_decoded,frames_dropped,nack_count");
  const timer = sampleStats(pc, "inbound-rtp", stats, ["bytesReceived", "headerBytesReceived",
    "packetsReceived", "packetsLost", "framesDecoded", "framesDropped", "nackCount"]);
  process.on("SIGTERM", () => {
    clearInterval(timer);
    for (const s of sinks) s.stop();
    console.error(`peer: ${unreadable} decoded pictures without a readable stamp`);
    pc.close();
    process.exit(0);
  });
}

const o = parseArgs(process.argv.slice(2));
(o.role === "send" ? send : receive)(o).catch((e) => {
  console.error(`peer: ${e.stack || e}`);
  process.exit(1);
});
