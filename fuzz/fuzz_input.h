// What every fuzz target shares: a reader that takes values off the front of the fuzzer's input
// (zeros once it is used up, so every input is a complete run) and a check that stops the run
// with a message when an invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(cond)                                                                \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  bool empty() const { return p_ == end_; }
  size_t remaining() const { return size_t(end_ - p_); }

  uint8_t u8() { return p_ == end_ ? 0 : *p_++; }
  uint16_t u16() { return uint16_t(u8() | (u8() << 8)); }
  uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }
  uint64_t u64() { return uint64_t(u32()) | (uint64_t(u32()) << 32); }
  bool flag() { return (u8() & 1) != 0; }

  // Up to n bytes into out; returns how many were there.
  size_t bytes(uint8_t* out, size_t n) {
    size_t k = 0;
    while (k < n && p_ != end_) out[k++] = *p_++;
    return k;
  }
  // A string of at most maxLength bytes, ended by a zero byte in the input or by the input's end.
  std::string text(size_t maxLength) {
    std::string s;
    while (p_ != end_ && s.size() < maxLength) {
      const char c = char(*p_++);
      if (c == '\0') break;
      s += c;
    }
    return s;
  }
  std::string rest() {
    std::string s(reinterpret_cast<const char*>(p_), remaining());
    p_ = end_;
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};
