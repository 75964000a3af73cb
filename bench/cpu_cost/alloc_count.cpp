// Counting allocator for the CPU benchmark: preloaded into a program (LD_PRELOAD), it counts
// every heap allocation (malloc, calloc, realloc, the aligned forms, and so every operator new)
// and, on SIGUSR2, writes the count so far to the file named by BRENSO_ALLOC_COUNT_FILE with the
// process id appended ("FILE.PID"). The benchmark reads the count at the start and the end of a
// window and divides the difference by the packets handled in it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<uint64_t> allocations{0};
char countPath[512];

// Writes v in decimal to out (room for 20 digits) and returns the number of digits. Uses no
// library call, so that it may run in a signal handler.
int formatDecimal(uint64_t v, char* out) {
  char digits[20];
  int d = 0;
  do {
    digits[d++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  int n = 0;
  while (d > 0) out[n++] = digits[--d];
  return n;
}

void writeCount(int) {
  if (countPath[0] == '\0') return;
  char text[24];
  int n = formatDecimal(allocations.load(), text);
  text[n++] = '\n';
  const int fd = open(countPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  (void)!write(fd, text, static_cast<size_t>(n));
  close(fd);
}

__attribute__((constructor)) void installReporter() {
  const char* file = getenv("BRENSO_ALLOC_COUNT_FILE");
  if (file == nullptr || strlen(file) + 24 > sizeof countPath) return;
  size_t n = strlen(file);
  memcpy(countPath, file, n);
  countPath[n++] = '.';
  countPath[n + static_cast<size_t>(
                    formatDecimal(static_cast<uint64_t>(getpid()), countPath + n))] = '\0';
  struct sigaction action {};
  action.sa_handler = writeCount;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR2, &action, nullptr);
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) {
  __libc_free(p);
}

}  // extern "C"
