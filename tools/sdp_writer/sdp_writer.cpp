// sdp_writer: one SDP file per forwarded stream, so that a player opens the stream that the
// receiver forwards to 127.0.0.1: camera N (from 1) at port base + 2 x (N - 1).
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sdp.h"
#include "tool_args.h"

namespace {

// Turns a command line into SDP text files, one per camera, so that a player can open each
// forwarded RTP stream. main reads the options in one pass, settles the number of streams from
// --count or the SSRC list, and checks the port range before it opens a file, so a bad command
// line writes nothing. The loop then writes the files in camera order and stops at the first
// failure; files finished before that stay on disk, and their paths have already been printed.
const char* kUsage =
    "Usage: sdp_writer (--count N | --ssrcs HEX[,HEX...]) [options]\n"
    "Writes a file per camera, camera N (N = 1 .. count, in the order of the sender's command\n"
    "line) as DIR/stream<N-1>.sdp (file names count from 0): RTP H.264, payload type 98,\n"
    "H264/90000, packetization-mode=1, on ADDR port base + step x (N-1) (the receiver's\n"
    "forwarding ports). With --ssrcs the cameras' streams are the given SSRCs in the order of\n"
    "the sender's command line (its SSRC list), and each file names its SSRC.\n"
    "\n"
    "  --count N          number of streams, 1..6\n"
    "  --ssrcs LIST       comma-separated SSRCs in hexadecimal (0x optional), at most 6\n"
    "  --dir DIR          where the files go (default .)\n"
    "  --addr IP          address of the forwarding ports (default 127.0.0.1)\n"
    "  --base-port N      first port (default 30130)\n"
    "  --port-step N      distance between ports (default 2)\n"
    "  --help             this text\n"
    "\n"
    "Play camera 1's stream, for example:\n"
    "  ffplay -protocol_whitelist file,udp,rtp -fflags nobuffer stream0.sdp\n"
    "  gst-launch-1.0 filesrc location=stream0.sdp ! sdpdemux ! decodebin ! autovideosink\n"
    "Each written path is printed on standard output. Exit status: 0 when all were written,\n"
    "2 for a bad command line or a file that cannot be written.\n";

int usageError(const std::string& message) {
  return tools::usageError("sdp_writer", message);
}

}  // namespace

int main(int argc, char** argv) {
  long count = 0;
  std::vector<uint32_t> ssrcs;
  std::string dir = ".";
  std::string addrText = "127.0.0.1";
  long basePort = 30130;
  long step = 2;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Past --help every option takes a value, so a last argument standing alone is either unknown
    // or lacks its value; the message covers both.
    if (i + 1 >= argc) return usageError("unknown option or missing value: " + name);
    std::string v = argv[++i];
    bool ok = true;
    if (name == "--count") {
      ok = tools::parseIntArg(v.c_str(), 1, 6, &count);
    } else if (name == "--ssrcs") {
      size_t pos = 0;
      // The bound is <= so that an empty item after a trailing comma still reaches the parser
      // instead of being dropped: "A,B," has size 4 and its third pass starts at pos 4. For "A,B"
      // pos ends at 4, past the size of 3, and the loop stops.
      while (ok && pos <= v.size()) {
        size_t comma = v.find(',', pos);
        if (comma == std::string::npos) comma = v.size();
        uint32_t ssrc = 0;
        // The size is tested before the push, so a sixth SSRC passes with five in the list and a
        // seventh is refused.
        ok = tools::parseHex32Arg(v.substr(pos, comma - pos).c_str(), &ssrc) && ssrcs.size() < 6;
        ssrcs.push_back(ssrc);
        pos = comma + 1;
      }
    } else if (name == "--dir") {
      dir = v;
    } else if (name == "--addr") {
      uint32_t a = 0;
      ok = tools::parseIPv4(v, &a);
      addrText = v;
    } else if (name == "--base-port") {
      ok = tools::parseIntArg(v.c_str(), 1, 65535, &basePort);
    } else if (name == "--port-step") {
      ok = tools::parseIntArg(v.c_str(), 1, 1000, &step);
    } else {
      return usageError("unknown option: " + name);
    }
    if (!ok) return usageError("bad value for " + name + ": " + v);
  }
  // The SSRC list sets the count. A --count given as well has to agree with it; 0 means that the
  // option was not given.
  if (!ssrcs.empty()) {
    if (count != 0 && count != static_cast<long>(ssrcs.size())) {
      return usageError("--count and the number of --ssrcs differ");
    }
    count = static_cast<long>(ssrcs.size());
  }
  if (count == 0) return usageError("give --count or --ssrcs");
  // Checking the last port is enough, because the step is at least 1. Base 65530 with count 4 and
  // step 2 gives 65536 and is refused.
  if (basePort + (count - 1) * step > 65535) return usageError("the last port is above 65535");
  for (long k = 0; k < count; ++k) {
    int port = static_cast<int>(basePort + k * step);
    uint32_t ssrc = ssrcs.empty() ? 0 : ssrcs[static_cast<size_t>(k)];
    std::string text =
        tools::h264Sdp(addrText, port, ssrc,
                       "camera " + std::to_string(k + 1) + " (port " + std::to_string(port) + ")");
    std::string path = dir + "/stream" + std::to_string(k) + ".sdp";
    std::FILE* f = std::fopen(path.c_str(), "w");
    bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the expression so that the file is closed even after a short write;
    // its result counts because buffered text may fail to reach the disk only then.
    if (f != nullptr) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
      std::fprintf(stderr, "sdp_writer: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
      return 2;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
