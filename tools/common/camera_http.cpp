/*
 * Turns a parsed request into a status and, with 200, a command, and builds the response text for
 * a status. It keeps no state and does not touch the encoder settings; applying the command is
 * left to the caller. Each refusal returns before the command is copied into the reply, so a
 * partly valid query leaves no setting behind.
 */
#include "camera_http.h"

#include <cstdio>
#include <vector>

namespace tools {
namespace {

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    // A status without its own case gets the phrase for 500, so a newly used status needs a case
    // here.
    default:
      return "Internal Server Error";
  }
}

}  // namespace

CameraReply handleCameraRequest(HttpParseResult parsed, const HttpRequest& request,
                                const std::string* expectedCredential) {
  CameraReply reply;
  // Tested ahead of the general check below, which would otherwise answer 400.
  if (parsed == HttpParseResult::kTooLarge) {
    reply.status = 431;
    return reply;
  }
  if (parsed != HttpParseResult::kComplete) {
    reply.status = 400;
    return reply;
  }
  if (request.method != "GET") {
    reply.status = 405;
    return reply;
  }
  std::string path;
  std::string query;
  splitTarget(request.target, &path, &query);
  if (path != kSetH264Path) {
    reply.status = 404;
    return reply;
  }
  // Set before the credential and value checks, so a 401 or a bad value still counts as a settings
  // request; a malformed request or a wrong method returned earlier with it false.
  reply.isSetH264 = true;
  if (expectedCredential != nullptr) {
    const std::string* auth = request.header("Authorization");
    std::string presented;
    if (auth == nullptr || !parseBasicCredential(*auth, &presented) ||
        !credentialMatches(presented, *expectedCredential)) {
      reply.status = 401;
      return reply;
    }
  }
  std::vector<QueryParam> params;
  if (!parseQuery(query, &params)) {
    reply.status = 400;
    return reply;
  }
  // Values gather in a local first: a bandwidth of 500 followed by a quality of 11 gives 400, with
  // both settings in the reply still -1.
  CameraCommand command;
  for (const QueryParam& p : params) {
    long v = 0;
    if (p.key == "nr_h264_bandwidth") {
      if (!parseDecimalInt(p.value, kMinBandwidth_kbps, kMaxBandwidth_kbps, &v)) {
        reply.status = 400;
        return reply;
      }
      command.bandwidth_kbps = static_cast<int>(v);
    } else if (p.key == "nr_h264_quality") {
      if (!parseDecimalInt(p.value, kMinQuality, kMaxQuality, &v)) {
        reply.status = 400;
        return reply;
      }
      command.quality = static_cast<int>(v);
    } else if (p.key == kKeyFrameKey) {
      if (!parseDecimalInt(p.value, 0, 1, &v)) {
        reply.status = 400;
        return reply;
      }
      // Assigned for 0 as well, so a later 0 cancels an earlier 1.
      command.keyFrame = v == 1;
    }
  }
  reply.status = 200;
  reply.command = command;
  return reply;
}

std::string formatHttpResponse(int status) {
  const char* reason = reasonPhrase(status);
  char body[96];
  int bodyLength = std::snprintf(body, sizeof(body), "%d %s\r\n", status, reason);
  char head[256];
  int headLength =
      std::snprintf(head, sizeof(head),
                    "HTTP/1.0 %d %s\r\n"
                    "Content-Type: text/plain\r\n"
                    "Content-Length: %d\r\n"
                    "Connection: close\r\n"
                    "%s"
                    "\r\n",
                    status, reason, bodyLength,
                    status == 401 ? "WWW-Authenticate: Basic realm=\"camera\"\r\n" : "");
  // snprintf returns the length the whole text needs, so these lengths hold only while both texts
  // fit their buffers; the longest body, for 431, takes 37 bytes.
  return std::string(head, static_cast<size_t>(headLength)) +
         std::string(body, static_cast<size_t>(bodyLength));
}

}  // namespace tools
