// The camera emulator's HTTP request handling: the request head parser, then the settings
// decision and the answer, with and without a credential to check. Whatever the bytes, the head
// is judged within its bounds and the answer is a complete HTTP response.
#include <string>

#include "camera_http.h"
#include "fuzz_input.h"
#include "http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const bool checkCredential = in.flag();
  const std::string head = in.rest();
  tools::HttpRequest request;
  const tools::HttpParseResult parsed =
      tools::parseHttpRequest(head.data(), head.size(), tools::kMaxHttpRequestBytes, &request);
  if (parsed == tools::HttpParseResult::kComplete) {
    FUZZ_CHECK(!request.method.empty() && !request.target.empty());
    FUZZ_CHECK(request.headers.size() <= tools::kMaxHttpHeaders);
    const std::string& v = request.version;  // HTTP/1.x, any minor version
    FUZZ_CHECK(v.size() == 8 && v.compare(0, 7, "HTTP/1.") == 0 && v[7] >= '0' && v[7] <= '9');
  }
  if (head.size() > tools::kMaxHttpRequestBytes)
    FUZZ_CHECK(parsed != tools::HttpParseResult::kIncomplete);
  if (parsed == tools::HttpParseResult::kIncomplete) return 0;
  const std::string credential = "dXNlcjpwYXNz";
  const tools::CameraReply reply =
      tools::handleCameraRequest(parsed, request, checkCredential ? &credential : nullptr);
  FUZZ_CHECK(reply.status == 200 || reply.status == 400 || reply.status == 401 ||
             reply.status == 404 || reply.status == 405 || reply.status == 431);
  if (reply.status == 200 && reply.isSetH264) {
    const tools::CameraCommand& c = reply.command;
    FUZZ_CHECK(c.bandwidth_kbps == -1 || (c.bandwidth_kbps >= tools::kMinBandwidth_kbps &&
                                          c.bandwidth_kbps <= tools::kMaxBandwidth_kbps));
    FUZZ_CHECK(c.quality == -1 ||
               (c.quality >= tools::kMinQuality && c.quality <= tools::kMaxQuality));
  }
  const std::string answer = tools::formatHttpResponse(reply.status);
  FUZZ_CHECK(answer.rfind("HTTP/1.0 ", 0) == 0 && answer.find("\r\n\r\n") != std::string::npos);
  return 0;
}
