// MinGW's own _matherr writes each floating-point domain or range error to stderr, which a
// window program does not have; its texts and its printing were a kilobyte of the release. This
// one answers as that one does, 0, so the runtime's own handling (errno) stays as it was. Linked
// into the program only.
#include <math.h>

extern "C" int _matherr(struct _exception*) {
    return 0;
}
