// The receiver's command line: any words. An accepted line holds a dotted IPv4 address; the
// usage text comes only for too few words.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "receiver/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  std::vector<std::string> words{"brenso_receiver"};
  const int n = in.u8() % 5;
  for (int k = 0; k < n; ++k) words.push_back(in.text(40));
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  ReceiverOptions opt;
  const ReceiverOptionsResult r = parseReceiverOptions(int(argv.size()), argv.data(), opt);
  if (r == ReceiverOptionsResult::kOk) {
    in_addr a{};
    FUZZ_CHECK(inet_pton(AF_INET, opt.inIp, &a) == 1 && a.s_addr == opt.inAddr.s_addr);
  }
  // Too few words: a -keyfile without its file, or fewer than two words after the leading
  // -keyfile FILE pairs.
  if (r == ReceiverOptionsResult::kUsage) {
    size_t p = 1;
    bool fileMissing = false;
    while (p < argv.size() && std::strstr(argv[p], "-keyfile") != nullptr) {
      if (p + 1 >= argv.size()) {
        fileMissing = true;
        break;
      }
      p += 2;
    }
    FUZZ_CHECK(fileMissing || argv.size() - p < 2);
  }
  return 0;
}
