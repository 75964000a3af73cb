// The two in-band packets that the sender multiplexes with its cameras' RTP packets on the one
// UDP flow to the receiver: its periodic log line and the list of its stream SSRCs. Both start
// with 0x80 like RTP and are told apart from media by their second byte, which media of payload
// type 98 (with or without the marker bit) never has. The sender writes them and the receiver
// reads them, both through this codec.
#pragma once

#include <cstdint>

constexpr uint8_t kInbandFirstByte = 0x80;
constexpr uint8_t kInbandLogLine = 0x7F;   // second byte of the log-line packet
constexpr uint8_t kInbandSsrcList = 0x7E;  // second byte of the SSRC-list packet
constexpr int kInbandHeaderSize = 2;
constexpr int kInbandSsrcBytes = 4;

// Log-line packet: 0x80 0x7F, then the line's bytes (no newline, no terminating zero, no
// length). Returns the packet length; the line is cut to the buffer if it is too long.
int buildLogLinePacket(const char* line, int lineLength, uint8_t* out, int outSize);

// SSRC-list packet: 0x80 0x7E, then each SSRC most significant byte first, in command-line
// order. No count: the reader takes it from the length. Returns the packet length, or 0 when
// the buffer cannot hold it.
int buildSsrcListPacket(const uint32_t* ssrc, int n, uint8_t* out, int outSize);

// Copies the text of a log-line packet of size bytes into text (capacity bytes, at least 1) and
// terminates it. The text ends early at an embedded zero byte and is cut to capacity - 1 bytes.
// Returns its length.
int extractLogLine(const uint8_t* buf, int size, char* text, int capacity);

// Reads the SSRCs of an SSRC-list packet of size bytes: the whole 4-byte SSRCs after the header,
// at most capacity of them (a longer list gives its first entries). Returns how many were read.
int readSsrcList(const uint8_t* buf, int size, uint32_t* ssrc, int capacity);
