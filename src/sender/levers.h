// The sender's levers: every setting beyond the specified five options that changes what the
// sender decides. Each field is named as the option word that sets it; every default keeps the
// specified behaviour.
#pragma once

struct SenderLevers {
  float queueAge = 0.5f;       // -queueage: s of media waiting before a camera's queue is discarded
  float frameDeadline = 0.0f;  // -framedeadline: s from capture for a whole frame; 0 = off
  bool dropUntilKey = false;   // -dropuntilkey: a dropped frame drops its dependants up to a key
  bool keyRequest = false;     // -keyrequest: a dropped frame asks the camera for a key frame
  bool keyOnLoss = false;      // -keyonloss: a reported loss asks the camera for a key frame
  bool stepCap = false;        // -stepcap: the camera step never above the target
  float stepMix = 0.0f;        // -stepmix: s, alternate between the steps around the target
  float stepRound = 0.2f;      // -stepround: fraction of the way up that takes the next step
  float queueDrain = 0.0f;     // -queuedrain: s, the cameras below target until queues drain
  float rateInterval = 0.2f;   // -rateinterval: s between two event-free target adjustments
  bool noRefresh = false;      // -norefresh: no base-delay refresh while the window is full
  bool minWindow = false;      // -minwindow: window never below the cameras' lowest steps
  bool gapStart = false;       // -gapstart: fast start again at once after a feedback gap
  bool resume = false;         // -resume: window and targets from before a feedback gap
  float startQueue = 0.0f;     // -startqueue: s of queue delay that end fast start; 0 = trend
  float firstStart = 0.0f;     // -firststart: the same for the first fast start only; 0 = off
  bool gateRate = false;       // -gaterate: the frame gate's estimate at the targets if higher
  bool randomLoss = false;     // -randomloss: no cut at a loss on a short, flat queue
  float steadyFloor = 0.0f;    // -steadyfloor: s, the delay target's floor on a steady link
};
