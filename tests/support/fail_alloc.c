// Preloaded into a program by the tests (LD_PRELOAD) to make the system's
// memory run out for one allocation: every malloc, calloc, realloc or aligned
// allocation of FAIL_ALLOC_MIN to FAIL_ALLOC_MAX bytes (FAIL_ALLOC_MAX
// defaults to FAIL_ALLOC_MIN) returns null with ENOMEM, as an exhausted heap
// does; operator new reaches it through malloc. Each refusal is appended to
// the file FAIL_ALLOC_LOG (when set) as "refused N\n", so that a test knows
// the failure happened. Everything else goes to the C library's allocator.
// Nothing here allocates.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static size_t low_bound, high_bound;
static int ready;

static size_t env_size(const char* name, size_t otherwise) {
  const char* text = getenv(name);
  return text != NULL && *text != '\0' ? (size_t)strtoull(text, NULL, 10) : otherwise;
}

static int refuse(size_t size) {
  if (!ready) {
    low_bound = env_size("FAIL_ALLOC_MIN", 0);
    high_bound = env_size("FAIL_ALLOC_MAX", low_bound);
    ready = 1;
  }
  if (low_bound == 0 || size < low_bound || size > high_bound) return 0;
  const char* log = getenv("FAIL_ALLOC_LOG");
  if (log != NULL) {
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char line[40];
      int n = snprintf(line, sizeof line, "refused %zu\n", size);
      if (n > 0 && write(fd, line, (size_t)n) < 0) n = 0;
      close(fd);
    }
  }
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return refuse(size) ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
  size_t total;
  if (!__builtin_mul_overflow(count, size, &total) && refuse(total)) return NULL;
  return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) { return refuse(size) ? NULL : __libc_realloc(p, size); }

void* aligned_alloc(size_t alignment, size_t size) {
  return refuse(size) ? NULL : __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) { return refuse(size) ? NULL : __libc_memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (refuse(size)) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}
