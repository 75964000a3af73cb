// The sender's periodic log line and the two in-band packets that carry it and the stream list
// to the receiver on the media flow. Both start with 0x80 like RTP and are told apart from media
// by their second byte, which payload type 98 (with or without the marker bit) never has.
#pragma once

#include <cstdint>

constexpr uint8_t kInbandFirstByte = 0x80;
constexpr uint8_t kInbandLogLine = 0x7F;
constexpr uint8_t kInbandSsrcList = 0x7E;
// Size of the log text, log line and in-band packet buffers of the log loop.
constexpr int kInbandBufferSize = 1000;

// Writes the periodic log line "%8.3f, %s " (t in seconds, then the controller's short log)
// into out, zero-terminated, and returns its length. The line is cut so that it still fits the
// in-band packet with its two header bytes: what is printed and what is sent stay the same.
int formatSenderLogLine(float t, const char* shortLog, char* out, int outSize);

// Log-line packet: 0x80 0x7F, then the line's bytes (no newline, no terminating zero).
// Returns the packet length; the line is cut to the buffer if it is too long.
int buildLogLinePacket(const char* line, int lineLength, uint8_t* out, int outSize);

// SSRC-list packet: 0x80 0x7E, then each SSRC most significant byte first, in command-line
// order. No count: the receiver takes it from the length. Returns the packet length, or 0 when
// the buffer cannot hold it.
int buildSsrcListPacket(const uint32_t* ssrc, int n, uint8_t* out, int outSize);
