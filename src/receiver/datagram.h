// What the receiver does with one datagram from the sender's address: the sender multiplexes its
// cameras' RTP packets and two small in-band packets (a log line and the list of stream SSRCs) on
// one UDP flow, told apart by the second byte, which RTP media of payload type 98 never has.
#pragma once

#include <cstdint>

#include "common/log_line_limiter.h"
// The in-band packet formats and the log-line reader live with their writer.
#include "wire/inband_packet.h"
#include "wire/rtp_header.h"

// Every datagram is copied into a working buffer of this size before it is looked at.
constexpr int kWorkBufferSize = 2048;
// The receive itself uses a larger buffer so that an oversize datagram is seen whole (and then
// dropped) rather than silently cut to the working buffer.
constexpr int kReceiveBufferSize = 65536;
constexpr int kControlBufferSize = 8192;
// Text of an in-band log line, with its terminating zero byte.
constexpr int kLogTextSize = 1000;

// Renderer (decoder) ports on the loopback address: the stream at position i of the sender's SSRC
// list goes to kRendererBasePort + 2 * i, leaving the odd ports for an RTCP port pair.
constexpr int kRendererStreams = 6;
constexpr int kRendererBasePort = 30130;
inline int rendererPort(int position) {
  return kRendererBasePort + 2 * position;
}

enum class DatagramKind {
  kTooShort,    // fewer than 2 bytes: ignored
  kOversize,    // longer than the working buffer (or cut by the receive): dropped
  kLogLine,     // in-band log line of the sender: printed
  kSsrcList,    // in-band SSRC list: becomes the stream-position map
  kShortMedia,  // 2 to 11 bytes and not in-band: too short for an RTP header, dropped
  kMedia,       // RTP media packet: forwarded and acknowledged
};

// size is the datagram's full length; truncated is set when the receive had to cut it.
DatagramKind classifyDatagram(const uint8_t* buf, int size, bool truncated);

// Anyone can send a log-line packet with the sender's address, and its text goes to a terminal or
// a log file: every byte of text[0..n) that is not a printable ASCII character (control and
// escape bytes, line breaks, bytes above 0x7E) becomes '?'. The sender's own lines are printable
// throughout and stay as they are.
void makePrintable(char* text, int n);

// The sender sends 5 log lines per second, 10 with -commandreport (a command line after each log
// line). Lines beyond kLogLinesPerSecond on average (with bursts of kLogLineBurst) are not
// printed, so a flood of spoofed log packets cannot fill the output; the number left out is told
// once printing resumes. Twice what the sender sends, so that the lines held up by an outage
// and arriving together afterwards are still printed.
constexpr int kLogLinesPerSecond = 20;
constexpr int kLogLineBurst = 20;

// The sender's streams in the order of its SSRC list; position i is forwarded to rendererPort(i).
struct SsrcMap {
  uint32_t ssrc[kRendererStreams] = {};
  int nSources = 0;

  // Position of ssrc among the first nSources entries, or -1 when it is not listed.
  int positionOf(uint32_t ssrc) const;
};

// Reads an SSRC-list packet into map: nSources becomes the number of SSRCs, the entries beyond
// it keep their old values and are not consulted. Anyone can send a datagram with the sender's
// address, so only a list as the sender writes it replaces the map: first byte 0x80, a whole
// number of 4-byte SSRCs after the header, 1 to kRendererStreams of them, no SSRC twice.
// Returns false, with the map unchanged, for anything else.
bool applySsrcList(const uint8_t* buf, int size, SsrcMap& map);

// Sequence number (bytes 2-3), RTP timestamp (bytes 4-7) and SSRC (bytes 8-11) of an RTP packet of
// at least kRtpHeaderSize bytes, each from network byte order.
void parseRtp(const uint8_t* buf, uint16_t& seqNr, uint32_t& timestamp, uint32_t& ssrc);
