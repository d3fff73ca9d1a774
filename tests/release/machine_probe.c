/* Built as a 32-bit program and run to learn how this machine runs 32-bit code: it prints the
 * machine the kernel reports to it. Natively on a 64-bit kernel that is x86_64; under qemu's
 * user-mode emulation, qemu answers for the emulated processor (i386 to i686). */
#include <stdio.h>
#include <sys/utsname.h>

int main(void) {
  struct utsname name;
  if (uname(&name) != 0) return 1;
  puts(name.machine);
  return 0;
}
