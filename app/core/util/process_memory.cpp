#include "core/util/process_memory.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void configureProcessAllocator()
{
#if defined(__GLIBC__)
    // The largest threshold glibc accepts (half a thread heap's size); setting it also stops the
    // threshold from moving with the blocks freed.
    constexpr int kMmapThreshold = 32 * 1024 * 1024;
    // A few bodies' worth: what a 2 MB mail frees at once stays for the next one, while a heap
    // never holds more than this unused at its end.
    constexpr int kTrimThreshold = 64 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}
