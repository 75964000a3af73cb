// Datagrams in and out in batches: one recvmmsg takes what is queued, one sendmmsg sends what a
// burst has ready. Each side has one place where every datagram passes (the receive right after
// recvmmsg, fillMessages before sendmmsg), where a per-datagram transform such as sealing the
// flow's datagrams would go.
#pragma once

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Up to N datagrams of at most Bytes bytes each, with their source addresses and ControlBytes of
// control data each (0: none asked for).
template <int N, int Bytes, int ControlBytes = 0>
class ReceiveBatch {
 public:
  // Waits for one datagram and takes what is queued behind it, up to N. Returns the number
  // received, or -1 with errno set when the receive failed.
  int receive(int fd) {
    for (int k = 0; k < N; ++k) {
      iov_[k].iov_base = data_[k];
      iov_[k].iov_len = Bytes;
      msghdr& h = msgs_[k].msg_hdr;
      h = msghdr{};
      h.msg_name = &from_[k];
      h.msg_namelen = sizeof from_[k];
      h.msg_iov = &iov_[k];
      h.msg_iovlen = 1;
      if (ControlBytes > 0) {
        h.msg_control = control_[k];
        h.msg_controllen = ControlBytes;
      }
      msgs_[k].msg_len = 0;
    }
    const int n = recvmmsg(fd, msgs_, N, MSG_WAITFORONE, nullptr);
    count_ = n > 0 ? n : 0;
    return n;
  }

  int count() const { return count_; }
  const uint8_t* data(int k) const { return data_[k]; }
  // The same, to be changed in place (opening a sealed datagram decrypts it where it is).
  uint8_t* data(int k) { return data_[k]; }
  // The received length; a datagram longer than Bytes is cut to Bytes and marked truncated.
  int size(int k) const { return static_cast<int>(msgs_[k].msg_len); }
  bool truncated(int k) const { return (msgs_[k].msg_hdr.msg_flags & MSG_TRUNC) != 0; }
  const sockaddr_in& from(int k) const { return from_[k]; }
  // The message header with the datagram's control data.
  const msghdr& header(int k) const { return msgs_[k].msg_hdr; }

 private:
  static constexpr int kControlSlot = ControlBytes > 0 ? ControlBytes : 1;
  uint8_t data_[N][Bytes];
  alignas(cmsghdr) uint8_t control_[N][kControlSlot];
  sockaddr_in from_[N];
  iovec iov_[N];
  mmsghdr msgs_[N];
  int count_ = 0;
};

// The kernel's limits for one segmented send (UDP_SEGMENT): segments, and bytes in one IPv4 UDP
// datagram.
constexpr int kMaxSegments = 64;
constexpr int kMaxSegmentedBytes = 65507;

// How many of the n datagrams of sizes[0..n) (n >= 1) one segmented send carries from the first
// on: those of the first one's size, and one shorter that ends the run, within the kernel's
// limits. The kernel cuts the send at every multiple of the first size, so a longer datagram, or
// any after a shorter one, starts a run of its own; an empty datagram is always sent alone.
inline int segmentRunLength(const int* sizes, int n) {
  const int segment = sizes[0];
  int end = 1;
  int bytes = segment;
  while (segment > 0 && end < n && end < kMaxSegments && sizes[end] > 0 && sizes[end] <= segment &&
         bytes + sizes[end] <= kMaxSegmentedBytes) {
    bytes += sizes[end];
    if (sizes[end++] < segment) break;
  }
  return end;
}

// Up to N datagrams to one destination, sent with one sendmmsg. The batch refers to the
// datagrams' bytes, which stay where they are until send() returns.
template <int N>
class SendBatch {
 public:
  bool full() const { return count_ == N; }
  bool empty() const { return count_ == 0; }
  int count() const { return count_; }
  // Adds a datagram; ignored when the batch is full (callers send first).
  void add(const void* data, int size) {
    if (count_ == N || size < 0) return;
    data_[count_] = data;
    size_[count_] = size;
    ++count_;
  }
  // Sends every datagram to dest (null: the socket's connected peer) and empties the batch. As
  // with one send per datagram, a datagram that the socket refuses is lost and the rest still
  // go; the results are not looked at otherwise.
  void send(int fd, const sockaddr_in* dest) {
    const int n = fillMessages(dest);
    int done = 0;
    while (done < n) {
      const int sent = sendmmsg(fd, msgs_ + done, static_cast<unsigned>(n - done), 0);
      done += sent > 0 ? sent : 1;  // skip the datagram that failed
    }
    count_ = 0;
  }

  // Sends the same datagrams as send(), but each run of datagrams of one size (and a shorter one
  // that may end it) goes as one segmented datagram that the kernel cuts into exactly those
  // datagrams (UDP segmentation offload): the network stack is passed once per run rather than
  // once per datagram. Where the kernel refuses segmentation, the run's datagrams go one by one
  // and the batch stops asking for it.
  void sendSegmented(int fd, const sockaddr_in* dest) {
    if (!segmentation_) {
      send(fd, dest);
      return;
    }
    const int n = fillRuns(dest);
    int done = 0;
    while (done < n) {
      const int sent = sendmmsg(fd, msgs_ + done, static_cast<unsigned>(n - done), 0);
      if (sent > 0) {
        done += sent;
        continue;
      }
      // The message that failed: a single datagram is lost as with send(). A run is sent again
      // datagram by datagram, since the error may be one that an earlier datagram left on the
      // socket (a renderer that was not listening); when it was the segmentation that the kernel
      // refused, the batch stops asking for it.
      if (runLength_[done] > 1) {
        if (errno == EINVAL || errno == EIO || errno == ENOPROTOOPT || errno == EOPNOTSUPP)
          segmentation_ = false;
        sendOneByOne(fd, dest, runFirst_[done], runLength_[done]);
      }
      ++done;
    }
    count_ = 0;
  }

 private:
  // The message array for the datagrams added: every datagram passes here on its way out.
  int fillMessages(const sockaddr_in* dest) {
    for (int k = 0; k < count_; ++k) {
      iov_[k].iov_base = const_cast<void*>(data_[k]);
      iov_[k].iov_len = static_cast<size_t>(size_[k]);
      msghdr& h = msgs_[k].msg_hdr;
      h = msghdr{};
      h.msg_name = const_cast<sockaddr_in*>(dest);
      h.msg_namelen = dest != nullptr ? sizeof *dest : 0;
      h.msg_iov = &iov_[k];
      h.msg_iovlen = 1;
      msgs_[k].msg_len = 0;
    }
    return count_;
  }

  // One message per run of datagrams that one segmented send can carry: the datagrams of the run
  // have the size of its first, except that the last may be shorter. Returns the messages.
  int fillRuns(const sockaddr_in* dest) {
    for (int k = 0; k < count_; ++k) {
      iov_[k].iov_base = const_cast<void*>(data_[k]);
      iov_[k].iov_len = static_cast<size_t>(size_[k]);
    }
    int m = 0;
    for (int k = 0; k < count_;) {
      const int segment = size_[k];
      const int end = k + segmentRunLength(size_ + k, count_ - k);
      msghdr& h = msgs_[m].msg_hdr;
      h = msghdr{};
      h.msg_name = const_cast<sockaddr_in*>(dest);
      h.msg_namelen = dest != nullptr ? sizeof *dest : 0;
      h.msg_iov = &iov_[k];
      h.msg_iovlen = static_cast<size_t>(end - k);
      if (end - k > 1) {
        h.msg_control = segmentControl_[m];
        h.msg_controllen = sizeof segmentControl_[m];
        cmsghdr* c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const uint16_t size16 = static_cast<uint16_t>(segment);
        memcpy(CMSG_DATA(c), &size16, sizeof size16);
      }
      msgs_[m].msg_len = 0;
      runFirst_[m] = k;
      runLength_[m] = end - k;
      ++m;
      k = end;
    }
    return m;
  }

  void sendOneByOne(int fd, const sockaddr_in* dest, int first, int n) {
    for (int k = first; k < first + n; ++k) {
      msghdr h{};
      h.msg_name = const_cast<sockaddr_in*>(dest);
      h.msg_namelen = dest != nullptr ? sizeof *dest : 0;
      h.msg_iov = &iov_[k];
      h.msg_iovlen = 1;
      (void)sendmsg(fd, &h, 0);
    }
  }

  const void* data_[N] = {};
  int size_[N] = {};
  iovec iov_[N];
  mmsghdr msgs_[N];
  alignas(cmsghdr) uint8_t segmentControl_[N][CMSG_SPACE(sizeof(uint16_t))];
  int runFirst_[N] = {};
  int runLength_[N] = {};
  bool segmentation_ = true;
  int count_ = 0;
};
