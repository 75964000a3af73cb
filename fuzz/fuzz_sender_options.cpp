// The sender's command line: options with fuzzed values, a credential of fuzzed content, then
// fuzzed words. Whatever the outcome, the credential's content never appears in the message
// (unless another word carries the same text), and an accepted line gives usable values.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "sender/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  static const char* const kOptions[] = {"-ect",  "-scale", "-delaytarget", "-cwvmem", "-maxrate",
                                         "--ect", "-x"};
  std::vector<std::string> words{"brenso_sender"};
  const int nOptions = in.u8() % 4;
  for (int k = 0; k < nOptions; ++k) {
    words.push_back(kOptions[in.u8() % 7]);
    words.push_back(in.text(12));
  }
  // A marker in front keeps the credential from being a digit or a word that a message has
  // anyway; the rest is the fuzzer's.
  const std::string credential = "Kq9" + in.text(24);
  const size_t credentialAt = words.size();
  words.push_back(credential);
  const int nWords = in.u8() % 30;
  for (int k = 0; k < nWords && !in.empty(); ++k) words.push_back(in.text(20));

  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  SenderConfig cfg;
  const SenderArgsResult r = parseSenderArgs(int(argv.size()), argv.data(), cfg);
  bool credentialElsewhere = false;
  for (size_t k = 1; k < words.size(); ++k) {
    if (k != credentialAt && words[k].find(credential) != std::string::npos)
      credentialElsewhere = true;
  }
  if (!credentialElsewhere) FUZZ_CHECK(r.message.find(credential) == std::string::npos);
  if (r.run) {
    // A word with a "-" that names an option is that option, wherever it stands; a credential is
    // Base64, which has no "-", so only a fuzzed one can be taken for an option.
    if (credential.find('-') == std::string::npos) FUZZ_CHECK(cfg.auth == credential);
    FUZZ_CHECK(cfg.nSources >= 1 && cfg.nSources <= kMaxSources);
    FUZZ_CHECK(cfg.ect >= 0 && cfg.ect <= 2);
    FUZZ_CHECK(cfg.bytesInFlightHistSize >= kCwvMemMin && cfg.bytesInFlightHistSize <= kCwvMemMax);
  } else {
    FUZZ_CHECK(!r.message.empty() && r.message.back() == '\n');
  }
  return 0;
}
