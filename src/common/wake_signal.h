// A thin wake-up between the threads of a program: a sequence number that notify() advances and a
// wait that sleeps until a timeout or until the number moves on. It is the futex of that number,
// so a notify costs a system call only while a thread waits for it, and it may be called from a
// signal handler (the stop signal wakes the sleeping threads).
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

class WakeSignal {
 public:
  // Read before deciding; a wait that listens for events after this value ends once it changes.
  uint32_t sequence() const { return seq_.load(); }

  // Something happened that a thread waiting with listen set must look at.
  void notify() {
    seq_.fetch_add(1);
    if (listeners_.load() > 0) futex(FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
  }
  // Wakes every waiter, also one that does not listen (a stop).
  void wakeAll() {
    seq_.fetch_add(1);
    futex(FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
  }

  // Sleeps at most timeout_us, or until the sequence differs from seen (at once when it already
  // does); seen is read before the caller looked at its conditions, so that nothing between is
  // missed. Only a listening wait is woken by notify(); any is woken by wakeAll(). The wait may
  // also end early for no reason: callers check their conditions and wait again.
  void wait(uint32_t seen, bool listen, uint64_t timeout_us) {
    timespec timeout;
    timeout.tv_sec = static_cast<time_t>(timeout_us / 1000000);
    timeout.tv_nsec = static_cast<long>(timeout_us % 1000000) * 1000;
    // Announced before the sequence is compared, so a notify after the comparison sees a
    // listener and wakes it, and one before it has already changed the number.
    if (listen) listeners_.fetch_add(1);
    if (seq_.load() == seen) futex(FUTEX_WAIT_PRIVATE, seen, &timeout);
    if (listen) listeners_.fetch_sub(1);
  }

 private:
  long futex(int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&seq_), op, value, timeout, nullptr, 0);
  }

  std::atomic<uint32_t> seq_{0};
  std::atomic<int> listeners_{0};
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                    std::atomic<uint32_t>::is_always_lock_free,
                "the futex word is the atomic itself");
};
