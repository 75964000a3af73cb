// What the sender counts per camera beyond the controller's own figures: what it could not carry
// or chose not to send, for the operator (the command report, standard error, the live view).
// Written by the threads that see the event, read by the periodic log loop: each count is an
// atomic of its own, so no lock is needed and a reader sees every count as it stands.
#pragma once

#include <atomic>
#include <cstdint>

struct CameraCounters {
  // Whole frames the frame gate dropped in the sender (-framedeadline, and with -dropuntilkey
  // the frames after them up to a key frame).
  std::atomic<uint64_t> framesDropped{0};
  // Camera packets the sender could not carry: longer than a queue slot or, sealed, than the
  // path takes.
  std::atomic<uint64_t> packetsOversize{0};
};
