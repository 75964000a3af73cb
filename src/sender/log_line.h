// The sender's periodic log line: printed on standard output and sent to the receiver in the
// in-band log-line packet (wire/inband_packet.h).
#pragma once

// Size of the log text, log line and in-band packet buffers of the log loop.
constexpr int kInbandBufferSize = 1000;

// Writes the periodic log line "%8.3f, %s " (t in seconds, then the controller's short log)
// into out, zero-terminated, and returns its length. The line is cut so that it still fits the
// in-band packet with its two header bytes: what is printed and what is sent stay the same.
int formatSenderLogLine(float t, const char* shortLog, char* out, int outSize);
