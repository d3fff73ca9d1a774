/* Preloaded into the 64-bit wineserver whose clients are 32-bit Wine processes under qemu-i386.
 * qemu keeps a guest address A at host address A + guest_base, and the wineserver reads and
 * writes a client's memory (through /proc/PID/mem, or ptrace as a fallback) at the guest address:
 * without this every module snapshot fails with ERROR_NOACCESS. The base is the one the runner
 * gives qemu in QEMU_GUEST_BASE; it is added to /proc/PID/mem offsets and to ptrace addresses. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <unistd.h>

static unsigned long guest_base(void) {
  static long base = -1;
  if (base < 0) {
    const char *text = getenv("QEMU_GUEST_BASE");
    base = text ? (long)strtoul(text, NULL, 0) : 0;
  }
  return (unsigned long)base;
}

/* Whether fd is open on /proc/<pid>/mem. */
static int is_process_memory(int fd) {
  char link[64], target[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return 0;
  target[length] = 0;
  if (strncmp(target, "/proc/", 6) != 0) return 0;
  const char *p = target + 6;
  if (*p < '0' || *p > '9') return 0;
  while (*p >= '0' && *p <= '9') p++;
  return strcmp(p, "/mem") == 0;
}

static off_t host_offset(int fd, off_t offset) {
  return guest_base() && is_process_memory(fd) ? offset + (off_t)guest_base() : offset;
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
  static ssize_t (*real)(int, void *, size_t, off_t);
  if (!real) real = dlsym(RTLD_NEXT, "pread");
  return real(fd, buffer, count, host_offset(fd, offset));
}
ssize_t pread64(int fd, void *buffer, size_t count, off_t offset) { return pread(fd, buffer, count, offset); }

ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset) {
  static ssize_t (*real)(int, const void *, size_t, off_t);
  if (!real) real = dlsym(RTLD_NEXT, "pwrite");
  return real(fd, buffer, count, host_offset(fd, offset));
}
ssize_t pwrite64(int fd, const void *buffer, size_t count, off_t offset) { return pwrite(fd, buffer, count, offset); }

long ptrace(enum __ptrace_request request, ...) {
  static long (*real)(enum __ptrace_request, pid_t, void *, void *);
  if (!real) real = dlsym(RTLD_NEXT, "ptrace");
  va_list arguments;
  va_start(arguments, request);
  pid_t pid = va_arg(arguments, pid_t);
  char *address = va_arg(arguments, char *);
  void *data = va_arg(arguments, void *);
  va_end(arguments);
  if (request == PTRACE_PEEKDATA || request == PTRACE_PEEKTEXT || request == PTRACE_POKEDATA ||
      request == PTRACE_POKETEXT) {
    address += guest_base();
  }
  return real(request, pid, address, data);
}
