// The receiver's forwarding stage: the receive loop and a forwarding thread share a ring of batch
// slots. The loop receives into its current slot. While it keeps up with the flow it forwards
// each batch itself, which costs no hand-over and keeps the packets' bytes in its own cache. When
// a receive fills the whole batch (more is waiting in the socket: the loop has fallen behind), it
// hands the batch to the forwarding thread and goes on receiving into the next slot while the
// thread sends. Forwarding is most of the loop's cost per packet (each datagram crosses the
// loopback stack once more), so the two threads together keep up with a higher packet rate than
// one could, and the thread wakes only when there is a full batch for it.
#pragma once

#include <atomic>
#include <cstdint>

// Whether the receive loop hands its batch to the forwarding thread rather than forwarding it
// itself: when the receive filled the whole batch, and whenever the thread still has batches
// outstanding, since each renderer must get its packets in the order they arrived.
inline bool handOffForwarding(bool batchFull, bool forwarderBusy) {
  return batchFull || forwarderBusy;
}

// Which slot each side works on. One receive loop and one forwarding thread; the slots handed over
// are forwarded in order. Slots must be a power of two so that the counters wrap consistently.
template <int Slots>
class ForwardRing {
  static_assert(Slots > 1 && (Slots & (Slots - 1)) == 0, "a power of two of at least 2");

 public:
  // ---- Receive loop ----
  // The slot to receive into; free once receiveSlotFree() says so.
  int receiveSlot() const { return int(handed_.load(std::memory_order_relaxed) % Slots); }
  // False while the forwarding thread still works on the slot the loop would receive into.
  bool receiveSlotFree() const {
    return handed_.load(std::memory_order_relaxed) - forwarded_.load(std::memory_order_acquire) <
           Slots;
  }
  // True while some handed-over slot is not yet forwarded.
  bool forwarderBusy() const {
    return forwarded_.load(std::memory_order_acquire) != handed_.load(std::memory_order_relaxed);
  }
  // The current slot goes to the forwarding thread; the loop moves to the next one.
  void handOver() {
    handed_.store(handed_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  // ---- Forwarding thread ----
  bool hasWork() const {
    return handed_.load(std::memory_order_acquire) != forwarded_.load(std::memory_order_relaxed);
  }
  // The oldest slot handed over and not yet forwarded.
  int forwardSlot() const { return int(forwarded_.load(std::memory_order_relaxed) % Slots); }
  // That slot is forwarded: the receive loop may use it again.
  void forwarded() {
    forwarded_.store(forwarded_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

 private:
  std::atomic<uint64_t> handed_{0};     // written by the receive loop only
  std::atomic<uint64_t> forwarded_{0};  // written by the forwarding thread only
};
