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

// How many datagrams, from sizes[0] on, can leave as one segmented message: the kernel cuts the
// message's bytes into datagrams of the first one's size, so they must all be that size except
// the last, which may be shorter. At most maxSegments datagrams and maxBytes bytes in all; an
// empty datagram stays alone. 0 when n is 0.
inline int segmentRunLength(const int* sizes, int n, int maxSegments, int maxBytes) {
  if (n <= 0) return 0;
  const int segment = sizes[0];
  int length = 1;
  int bytes = segment;
  while (segment > 0 && length < n && length < maxSegments && sizes[length] > 0 &&
         sizes[length] <= segment && bytes + sizes[length] <= maxBytes) {
    bytes += sizes[length];
    ++length;
    if (sizes[length - 1] < segment) break;  // a shorter one ends the run
  }
  return length;
}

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
  // From now on, datagrams of equal size that follow each other leave as one segmented message
  // (UDP_SEGMENT: one pass through the network stack for the run instead of one per datagram;
  // on the wire they are the same datagrams). False, and nothing changes, when the kernel has
  // no such segmentation: it would send a run as one long datagram.
  bool segmentRuns(int fd) {
    int segment = 0;
    socklen_t length = sizeof segment;
    segment_ = getsockopt(fd, SOL_UDP, UDP_SEGMENT, &segment, &length) == 0;
    return segment_;
  }

  // Sends every datagram to dest (null: the socket's connected peer) and empties the batch. As
  // with one send per datagram, a datagram that the socket refuses is lost and the rest still
  // go; the results are not looked at otherwise.
  void send(int fd, const sockaddr_in* dest) {
    if (segment_) {
      sendRuns(fd, dest);
      count_ = 0;
      return;
    }
    const int n = fillMessages(dest);
    int done = 0;
    while (done < n) {
      const int sent = sendmmsg(fd, msgs_ + done, static_cast<unsigned>(n - done), 0);
      done += sent > 0 ? sent : 1;  // skip the datagram that failed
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

  // The kernel's limits for one segmented message: 64 datagrams, and the whole within the
  // 64 KiB of one IP packet with room for the headers.
  static constexpr int kMaxRunDatagrams = 64;
  static constexpr int kMaxRunBytes = 60000;

  void setMessage(int m, const sockaddr_in* dest, int first, int length) {
    msghdr& h = msgs_[m].msg_hdr;
    h = msghdr{};
    h.msg_name = const_cast<sockaddr_in*>(dest);
    h.msg_namelen = dest != nullptr ? sizeof *dest : 0;
    h.msg_iov = &iov_[first];
    h.msg_iovlen = static_cast<size_t>(length);
    msgs_[m].msg_len = 0;
    if (length > 1) {
      h.msg_control = runControl_[m];
      h.msg_controllen = sizeof runControl_[m];
      cmsghdr* c = CMSG_FIRSTHDR(&h);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      const uint16_t segment = static_cast<uint16_t>(size_[first]);
      std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    }
  }

  // Every datagram passes here too (see fillMessages): one message per run of equal sizes. A run
  // that the kernel refuses to segment goes again one datagram at a time, and a refusal that
  // comes from the segmentation itself (a datagram beyond the path's MTU, a device that cannot
  // checksum) ends segmenting.
  void sendRuns(int fd, const sockaddr_in* dest) {
    int m = 0;
    for (int k = 0; k < count_; ++k) {
      iov_[k].iov_base = const_cast<void*>(data_[k]);
      iov_[k].iov_len = static_cast<size_t>(size_[k]);
    }
    for (int k = 0; k < count_; ++m) {
      const int length = segmentRunLength(size_ + k, count_ - k, kMaxRunDatagrams, kMaxRunBytes);
      setMessage(m, dest, k, length);
      k += length;
    }
    int done = 0;
    while (done < m) {
      const int sent = sendmmsg(fd, msgs_ + done, static_cast<unsigned>(m - done), 0);
      if (sent > 0) {
        done += sent;
        continue;
      }
      const int error = errno;
      msghdr& h = msgs_[done].msg_hdr;
      if (h.msg_iovlen > 1) {
        if (error == EINVAL || error == EIO || error == ENOPROTOOPT || error == EOPNOTSUPP)
          segment_ = false;
        for (size_t j = 0; j < h.msg_iovlen; ++j) {
          msghdr one = h;
          one.msg_iov = h.msg_iov + j;
          one.msg_iovlen = 1;
          one.msg_control = nullptr;
          one.msg_controllen = 0;
          (void)sendmsg(fd, &one, 0);
        }
      }
      ++done;  // the message that failed is dealt with
    }
  }

  const void* data_[N] = {};
  int size_[N] = {};
  iovec iov_[N];
  mmsghdr msgs_[N];
  int count_ = 0;
  bool segment_ = false;
  alignas(cmsghdr) uint8_t runControl_[N][CMSG_SPACE(sizeof(uint16_t))];
};
