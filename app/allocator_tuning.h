#pragma once
// How the process's allocator treats large blocks. By default glibc raises its threshold for
// giving blocks their own mapping each time such a block is freed, so after the first large store
// read (a library or event store of tens of megabytes) later buffers of that size come from the
// heap and, once freed, stay resident in it. A fixed threshold keeps every block of 4 MB or more in
// its own mapping, returned to the system as soon as it is freed; smaller blocks are unaffected.
#include <cstdlib>  // defines __GLIBC__ on glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

inline void return_large_blocks_when_freed() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
#endif
}
