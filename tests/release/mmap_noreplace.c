/* Preloaded into the 32-bit Wine processes that run under qemu-i386 user-mode emulation.
 * qemu 7.2 ignores MAP_FIXED_NOREPLACE and maps somewhere else, where Wine then misplaces its
 * memory. This gives the flag the kernel's meaning back: the mapping lands exactly at the address
 * asked for, or the call fails with EEXIST and nothing stays mapped.
 * Built with -m32 -nostdlib: it must load into every 32-bit process, whatever it links. */
typedef unsigned int size_t;
#define MAP_FAILED ((void *)-1)
#define MAP_FIXED_NOREPLACE 0x100000
#define EEXIST 17
#define RTLD_NEXT ((void *)-1)
extern void *dlsym(void *handle, const char *name);
extern int *__errno_location(void);

typedef void *(*mmap_function)(void *, size_t, int, int, int, long);
typedef void *(*mmap64_function)(void *, size_t, int, int, int, long long);
typedef int (*munmap_function)(void *, size_t);

static void *exactly_there(void *wanted, void *got, size_t length) {
  if (got == MAP_FAILED || got == wanted) return got;
  ((munmap_function)dlsym(RTLD_NEXT, "munmap"))(got, length);
  *__errno_location() = EEXIST;
  return MAP_FAILED;
}

void *mmap(void *address, size_t length, int protection, int flags, int fd, long offset) {
  static mmap_function real;
  if (!real) real = (mmap_function)dlsym(RTLD_NEXT, "mmap");
  void *got = real(address, length, protection, flags & ~MAP_FIXED_NOREPLACE, fd, offset);
  return (flags & MAP_FIXED_NOREPLACE) && address ? exactly_there(address, got, length) : got;
}

void *mmap64(void *address, size_t length, int protection, int flags, int fd, long long offset) {
  static mmap64_function real;
  if (!real) real = (mmap64_function)dlsym(RTLD_NEXT, "mmap64");
  void *got = real(address, length, protection, flags & ~MAP_FIXED_NOREPLACE, fd, offset);
  return (flags & MAP_FIXED_NOREPLACE) && address ? exactly_there(address, got, length) : got;
}
