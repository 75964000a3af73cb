// Commands to the cameras' encoders: HTTP/1.0 GET requests to the H.264 settings CGI, one
// request per TCP connection. Of the answers only the header is read, to tell a camera that
// takes the commands from one that refuses them or does not speak HTTP.
#pragma once

#include <cstdint>

constexpr int kHttpRequestBufferSize = 10000;
constexpr int kHttpAnswerBufferSize = 10000;
constexpr int kCameraHttpPort = 80;

// A camera that accepts a connection but never answers must not hold the camera control
// thread for ever, so every phase of an exchange has a time limit.
struct HttpLimits {
  int connect_ms = 3000;
  int send_ms = 3000;
  int answer_ms = 3000;
};

// Request writers: return the request length (no terminating zero counted), or -1 when the
// request does not fit the buffer.
int writeBitrateRequest(char* out, int outSize, int kbps, const char* ip, const char* auth);
int writeQualityRequest(char* out, int outSize, int quality, const char* ip, const char* auth);
// Asks for a key frame with the next picture (-keyrequest): a query key of our own on the same
// settings path, brenso_keyframe=1, which the emulated cameras follow and a camera that does not
// know it ignores.
int writeKeyFrameRequest(char* out, int outSize, const char* ip, const char* auth);

enum class CoderCommandResult {
  kOk,             // the request went out; the answer began, the camera closed, or time ran out
  kNoSocket,       // no TCP socket could be created
  kConnectFailed,  // refused, unreachable, or no connection within the time limit
  kSendFailed,     // the request could not be sent completely (also: the camera closed early)
};

// A new TCP socket over IPv4, or -1.
int create_tcp_socket();
// Connects sock to ip:port within timeout_ms; false on any failure, the time limit included.
bool setup_http(int sock, const char* ip, int port, int timeout_ms);

// How a request that went out (kOk) was answered, for the report of a camera whose control is
// failing. The header is read up to its end (or the camera's close, or the time limit), the body
// not at all.
struct CoderAnswer {
  bool began = false;          // the answer began within the time limit
  bool closed = false;         // the camera closed the connection without an answer
  int httpStatus = 0;          // the status code of the answer's first bytes, 0 when unreadable
  bool headerTooLong = false;  // kHttpAnswerBufferSize bytes came without the header's end
};

// Whether the n bytes of an answer hold the end of its header (an empty line).
bool httpHeaderEnded(const char* answer, int n);

// Sends request (request length bytes) to the camera at ip on a connection of its own, reads
// the answer's header and closes the connection. Never raises SIGPIPE. answer,
// when given, tells how a request that went out was answered.
CoderCommandResult sendCoderCommand(const char* request, int length, const char* ip,
                                    int port = kCameraHttpPort, const HttpLimits& limits = {},
                                    CoderAnswer* answer = nullptr);
