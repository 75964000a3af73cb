// The simulator's scenario files: any text. A refusal names the file and line; an accepted
// scenario has a length, flows with cameras that start within the run, and usable priorities.
#include <cmath>
#include <string>

#include "fuzz_input.h"
#include "sim_scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::Scenario sc;
  std::string err;
  if (!sim::parseScenario(text, "fuzz.txt", sc, err)) {
    FUZZ_CHECK(err.rfind("fuzz.txt:", 0) == 0);
    return 0;
  }
  FUZZ_CHECK(sc.duration_us > 0 && !sc.flows.empty());
  for (const sim::FlowSpec& f : sc.flows) {
    FUZZ_CHECK(!f.cameras.empty() && f.cameras.size() <= 6 && f.start_us < sc.duration_us);
    FUZZ_CHECK(f.ect >= 0 && f.ect <= 2);
    for (const sim::CameraSpec& c : f.cameras) FUZZ_CHECK(std::isfinite(c.priority));
  }
  return 0;
}
