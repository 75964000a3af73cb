/*
 * Turns the text of a scenario into a Scenario: each line is stripped of its comment, split at
 * white space and handed on by its first word or, if indented, by the block it continues. The key
 * parsers for links, flows and cameras read name and value pairs straight into the spec they are
 * given. An error puts one FILE:LINE message into err and travels up as false, which ends the
 * parse. Checks that need the whole text, such as a missing duration or a flow without cameras,
 * run after the last line. Trace files are only named while parsing; loadTraces reads them in a
 * later step, on a Scenario that is already filled.
 */
#include "sim_scenario.h"

#include <fstream>
#include <sstream>

#include "sim_util.h"

namespace sim {

namespace {

// Carries the place of the current line to the key parsers. It holds references to the file name
// and to the caller's err, so it must not outlive the parseScenario call that made it.
struct Ctx {
  const std::string& file;
  int line;
  std::string& err;
  // Returns false so that a parser can report and leave in one statement. A second call replaces
  // the first message.
  bool fail(const std::string& what) {
    err = file + ":" + std::to_string(line) + ": " + what;
    return false;
  }
};

std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

// Guards the t[i + 1] that follows in each key loop. It checks presence only: in "delay jitter
// 5ms" the word "jitter" is taken as the delay and fails as a time.
bool needValue(Ctx& c, const std::vector<std::string>& t, size_t i) {
  if (i + 1 >= t.size()) return c.fail("\"" + t[i] + "\" needs a value");
  return true;
}

bool parseTimeArg(Ctx& c, const std::string& key, const std::string& v, uint64_t& out) {
  if (!parseTimeUs(v, out)) return c.fail("bad time for " + key + ": \"" + v + "\"");
  return true;
}

// Both bounds are allowed values. A number out of range has already been stored in out when this
// fails, which does no harm because parseScenario then drops its whole working copy.
bool parseNumArg(Ctx& c, const std::string& key, const std::string& v, double& out, double lo,
                 double hi) {
  if (!parseDouble(v, out) || out < lo || out > hi)
    return c.fail("bad value for " + key + ": \"" + v + "\"");
  return true;
}

// Link keys from token i on; i ends past the last consumed token.
bool linkKeys(Ctx& c, const std::vector<std::string>& t, size_t i, LinkSpec& l) {
  while (i < t.size()) {
    const std::string& k = t[i];
    if (!needValue(c, t, i)) return false;
    const std::string& v = t[i + 1];
    if (k == "capacity") {
      // A schedule takes as many tokens as carry an '@', so this key moves i itself instead of by
      // two. In "capacity 1M@0s 2.5M@40s delay 50ms" j stops at "delay", which becomes the next
      // key.
      std::vector<RateStep> steps;
      size_t j = i + 1;
      for (; j < t.size(); ++j) {
        std::string tok = t[j];
        size_t at = tok.find('@');
        double bps;
        uint64_t when = 0;
        if (at == std::string::npos) {
          if (!steps.empty()) break;  // a plain value only as the sole entry
          if (!parseRate(tok, bps)) return c.fail("bad capacity \"" + tok + "\"");
          // A lone rate is a schedule of one step that holds from time 0.
          steps.push_back({0, bps});
          ++j;
          break;
        }
        if (!parseRate(tok.substr(0, at), bps) || !parseTimeUs(tok.substr(at + 1), when))
          return c.fail("bad capacity step \"" + tok + "\" (RATE@TIME, e.g. 2.5M@40s)");
        steps.push_back({when, bps});
      }
      std::string e;
      if (!l.cfg.capacity.setSteps(steps, e)) return c.fail(e);
      i = j;
      continue;
    }
    if (k == "trace") {
      l.traceFile = v;
    } else if (k == "delay") {
      if (!parseTimeArg(c, k, v, l.cfg.delay_us)) return false;
      l.delayGiven = true;
    } else if (k == "jitter") {
      if (!parseTimeArg(c, k, v, l.cfg.jitter_us)) return false;
    } else if (k == "queue") {
      // The unit picks which limit applies: "300ms" clears queueInBytes and sets queueUs to
      // 300000, "60000B" sets the flag and queueBytes to 60000. A bare number is refused.
      if (!parseQueueLimit(v, l.cfg.queueInBytes, l.cfg.queueUs, l.cfg.queueBytes))
        return c.fail("bad queue limit \"" + v + "\" (e.g. 300ms or 60000B)");
    } else if (k == "loss") {
      if (v.find('@') == std::string::npos) {
        if (!parseNumArg(c, k, v, l.cfg.loss, 0, 1)) return false;
        // The latest loss entry for a link replaces an earlier one of either form, so constant and
        // schedule are never both in force.
        l.cfg.lossSteps.clear();
      } else {
        // A schedule, as for capacity: LOSS@TIME ...; before the first step there is none.
        l.cfg.loss = 0;
        l.cfg.lossSteps.clear();
        size_t j = i + 1;
        for (; j < t.size() && t[j].find('@') != std::string::npos; ++j) {
          const std::string& tok = t[j];
          const size_t at = tok.find('@');
          LinkConfig::LossStep step{0, 0};
          if (!parseDouble(tok.substr(0, at), step.loss) || step.loss < 0 || step.loss > 1 ||
              !parseTimeUs(tok.substr(at + 1), step.start_us))
            return c.fail("bad loss step \"" + tok + "\" (LOSS@TIME, e.g. 0.1@20s)");
          // Two steps at the same time are refused as well, so the start times rise strictly.
          if (!l.cfg.lossSteps.empty() && step.start_us <= l.cfg.lossSteps.back().start_us)
            return c.fail("loss steps must be in time order");
          l.cfg.lossSteps.push_back(step);
        }
        i = j;
        continue;
      }
    } else if (k == "burstloss") {
      if (!parseNumArg(c, k, v, l.cfg.burstLoss, 0, 0.5)) return false;
    } else if (k == "burstlength") {
      if (!parseNumArg(c, k, v, l.cfg.burstLength, 1, 1000)) return false;
    } else if (k == "ce") {
      if (!parseTimeArg(c, k, v, l.cfg.ceThreshold_us)) return false;
    } else if (k == "overhead") {
      double o;
      if (!parseNumArg(c, k, v, o, 0, 1000)) return false;
      // A fraction is cut, not rounded: 28.9 gives 28.
      l.cfg.overhead = static_cast<int>(o);
    } else {
      return c.fail("unknown link key \"" + k + "\"");
    }
    i += 2;
  }
  return true;
}

bool flowKeys(Ctx& c, const std::vector<std::string>& t, size_t i, FlowSpec& f) {
  for (; i < t.size(); i += 2) {
    const std::string& k = t[i];
    if (!needValue(c, t, i)) return false;
    const std::string& v = t[i + 1];
    double d;
    if (k == "dir") {
      if (v == "up")
        f.dir = 0;
      else if (v == "down")
        f.dir = 1;
      else
        return c.fail("dir is up or down, not \"" + v + "\"");
    } else if (k == "start") {
      if (!parseTimeArg(c, k, v, f.start_us)) return false;
    } else if (k == "ect") {
      if (!parseNumArg(c, k, v, d, 0, 2)) return false;
      f.ect = static_cast<int>(d);
    } else if (k == "delaytarget") {
      if (!parseNumArg(c, k, v, d, 0.001, 10)) return false;
      f.delayTarget = static_cast<float>(d);
    } else if (k == "scale") {
      if (!parseNumArg(c, k, v, d, 0.1, 1.0)) return false;
      f.scale = static_cast<float>(d);
    } else if (k == "maxrate") {
      // The test for d <= 0 also turns away "inf", which parseRate reports as -1.
      if (!parseRate(v, d) || d <= 0) return c.fail("bad maxrate \"" + v + "\"");
      f.maxRate = static_cast<float>(d);
    } else if (k == "cwvmem") {
      if (!parseNumArg(c, k, v, d, 2, 60)) return false;
      f.cwvmem = static_cast<int>(d);
    } else if (k == "rxclock") {
      if (!parseTimeArg(c, k, v, f.rxClockOffset_us)) return false;
    } else {
      return c.fail("unknown flow key \"" + k + "\"");
    }
  }
  return true;
}

bool cameraKeys(Ctx& c, const std::vector<std::string>& t, size_t i, CameraSpec& cam) {
  for (; i < t.size(); i += 2) {
    const std::string& k = t[i];
    if (!needValue(c, t, i)) return false;
    const std::string& v = t[i + 1];
    double d;
    VideoConfig& vc = cam.video;
    if (k == "priority") {
      if (!parseNumArg(c, k, v, cam.priority, 0.01, 1.0)) return false;
    } else if (k == "keyint") {
      // 0 is allowed and means no periodic key frames; VideoSource then makes one only at the
      // start, after a pause or on request.
      if (!parseNumArg(c, k, v, d, 0, 100000)) return false;
      vc.keyInterval = static_cast<int>(d);
    } else if (k == "keyfactor") {
      if (!parseNumArg(c, k, v, vc.keyFactor, 1, 100)) return false;
    } else if (k == "reaction") {
      if (!parseTimeArg(c, k, v, vc.reaction_us)) return false;
    } else if (k == "variation") {
      if (!parseNumArg(c, k, v, vc.variation, 0, 0.9)) return false;
    } else if (k == "fps") {
      if (!parseNumArg(c, k, v, vc.fps, 1, 240)) return false;
    } else if (k == "startkbps") {
      if (!parseNumArg(c, k, v, d, 1, 100000)) return false;
      vc.startKbps = static_cast<int>(d);
    } else if (k == "fixed") {
      if (!parseNumArg(c, k, v, d, 1, 100000)) return false;
      vc.startKbps = static_cast<int>(d);
      // The flag makes VideoSource ignore bit-rate commands, so the camera stays at startKbps. A
      // startkbps given later still changes that number but leaves the flag set.
      vc.fixedRate = true;
    } else if (k == "pause") {
      size_t dash = v.find('-');
      uint64_t a, b;
      if (dash == std::string::npos || !parseTimeUs(v.substr(0, dash), a) ||
          !parseTimeUs(v.substr(dash + 1), b) || b <= a)
        return c.fail("pause is FROM-TO, e.g. 40s-60s, not \"" + v + "\"");
      // Each pause key adds a span. The end is exclusive: with 40s-60s, a frame at exactly 60 s is
      // produced again.
      vc.pauses.push_back({a, b});
    } else if (k == "seqjump") {
      size_t plus = v.find('+');
      uint64_t at;
      // "40s+16744" splits into 40000000 us and a step of 16744. The limit of 65535 keeps the step
      // within the 16-bit sequence number. If parseNumArg fails, its message is replaced by the
      // one below.
      if (plus == std::string::npos || !parseTimeUs(v.substr(0, plus), at) ||
          !parseNumArg(c, k, v.substr(plus + 1), d, 1, 65535))
        return c.fail("seqjump is TIME+STEP, e.g. 40s+16744, not \"" + v + "\"");
      vc.seqJumps.push_back({at, static_cast<uint16_t>(d)});
    } else {
      return c.fail("unknown camera key \"" + k + "\"");
    }
  }
  return true;
}

}  // namespace

// Works on a local Scenario and copies it to out only at the very end, so a failed parse leaves
// out as it was.
bool parseScenario(const std::string& text, const std::string& fileName, Scenario& out,
                   std::string& err) {
  Scenario sc;
  sc.file = fileName;
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  // What an indented line continues: 0 none, 1 link, 2 flow, 3 camera.
  int cont = 0;
  LinkSpec* curLink = nullptr;  // into the fixed array sc.links
  size_t curFlow = 0;           // index: the flow vector may grow
  while (std::getline(in, raw)) {
    ++lineNo;
    Ctx c{fileName, lineNo, err};
    std::string line = raw.substr(0, raw.find('#'));
    std::vector<std::string> t = tokens(line);
    // Blank and comment lines leave cont alone, so they may stand inside an indented block.
    if (t.empty()) continue;
    bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    // Continuation lines have no keyword, hence the keys start at token 0. With no open block, an
    // indented line is read as a keyword line.
    if (indented && cont != 0) {
      bool ok = cont == 1   ? linkKeys(c, t, 0, *curLink)
                : cont == 2 ? flowKeys(c, t, 0, sc.flows[curFlow])
                            : cameraKeys(c, t, 0, sc.flows[curFlow].cameras.back());
      if (!ok) return false;
      continue;
    }
    const std::string& k = t[0];
    // Any keyword closes the open block; link, flow and camera open a new one once their own keys
    // have parsed.
    cont = 0;
    if (k == "name") {
      // Taken from the line rather than the tokens, to keep the spacing inside the name. The first
      // "name" found is the keyword itself, as it is the first token.
      size_t p = line.find("name") + 4;
      size_t s = line.find_first_not_of(" \t", p);
      sc.name = s == std::string::npos ? "" : line.substr(s);
      while (!sc.name.empty() && (sc.name.back() == ' ' || sc.name.back() == '\t'))
        sc.name.pop_back();
    } else if (k == "duration") {
      if (t.size() != 2 || !parseTimeUs(t[1], sc.duration_us) || sc.duration_us == 0)
        return c.fail("duration needs one time above 0, e.g. 100s");
    } else if (k == "seed") {
      double d;
      // The seed is a 64-bit integer: larger numbers have none to stand for.
      if (t.size() != 2 || !parseDouble(t[1], d) || d < 0 || d >= 18446744073709551616.0)
        return c.fail("seed needs a number");
      sc.seed = static_cast<uint64_t>(d);
    } else if (k == "link") {
      if (t.size() < 2 || (t[1] != "up" && t[1] != "down"))
        return c.fail("link is followed by up or down");
      // Repeated lines for one direction fill the same LinkSpec, so settings add up and a repeated
      // key overrides.
      curLink = &sc.links[t[1] == "up" ? 0 : 1];
      if (!linkKeys(c, t, 2, *curLink)) return false;
      cont = 1;
    } else if (k == "flow") {
      if (t.size() < 2) return c.fail("flow needs a name");
      for (const FlowSpec& f : sc.flows)
        if (f.name == t[1]) return c.fail("flow \"" + t[1] + "\" is defined twice");
      sc.flows.push_back(FlowSpec());
      sc.flows.back().name = t[1];
      if (!flowKeys(c, t, 2, sc.flows.back())) return false;
      curFlow = sc.flows.size() - 1;
      cont = 2;
    } else if (k == "camera") {
      if (t.size() < 2) return c.fail("camera needs the name of its flow");
      FlowSpec* f = nullptr;
      for (size_t i = 0; i < sc.flows.size(); ++i) {
        if (sc.flows[i].name == t[1]) {
          f = &sc.flows[i];
          // Indented lines after this one reach the new camera through curFlow and cameras.back(),
          // even if another flow was defined in between.
          curFlow = i;
        }
      }
      if (!f) return c.fail("camera of unknown flow \"" + t[1] + "\" (define the flow first)");
      if (f->cameras.size() >= 6) return c.fail("a flow has at most 6 cameras");
      f->cameras.push_back(CameraSpec());
      if (!cameraKeys(c, t, 2, f->cameras.back())) return false;
      cont = 3;
    } else {
      return c.fail("unknown keyword \"" + k + "\"");
    }
  }
  // These checks belong to no single line, so their messages carry the number of the last line
  // read.
  Ctx c{fileName, lineNo, err};
  if (sc.duration_us == 0) return c.fail("no duration given");
  if (sc.flows.empty()) return c.fail("no flow defined");
  for (const FlowSpec& f : sc.flows) {
    if (f.cameras.empty()) return c.fail("flow \"" + f.name + "\" has no camera");
    if (f.start_us >= sc.duration_us)
      return c.fail("flow \"" + f.name + "\" starts after the end of the run");
  }
  // A feedback path without a delay of its own mirrors the media path.
  for (int d = 0; d < 2; ++d) {
    // With only "link up delay 50ms" given, the down link gets 50 ms too. The flag is needed
    // because an explicit delay of 0 must not be overwritten. If neither link has one, both keep
    // the default.
    if (!sc.links[d].delayGiven) sc.links[d].cfg.delay_us = sc.links[1 - d].cfg.delay_us;
  }
  if (sc.name.empty()) sc.name = fileName;
  out = sc;
  return true;
}

bool loadScenario(const std::string& path, Scenario& out, std::string& err) {
  std::ifstream in(path);
  if (!in) {
    err = path + ": cannot open";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept.
  std::string base = path.substr(path.find_last_of('/') + 1);
  return parseScenario(ss.str(), base, out, err);
}

// Call this after the scenario has been parsed. It stops at the first trace that fails, by which
// time the up link may already have its trace loaded.
bool loadTraces(Scenario& sc, const std::string& traceDir, std::string& err) {
  for (LinkSpec& l : sc.links) {
    if (l.traceFile.empty()) continue;
    std::string path = l.traceFile[0] == '/' ? l.traceFile : traceDir + "/" + l.traceFile;
    if (!l.cfg.capacity.loadTrace(path, err)) return false;
  }
  return true;
}

}  // namespace sim
