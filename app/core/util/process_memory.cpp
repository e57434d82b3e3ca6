#include "core/util/process_memory.h"

#include <atomic>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void configureProcessAllocator()
{
#if defined(__GLIBC__)
    static std::atomic<bool> applied{false};
    if (applied.exchange(true))
        return;
    // The start-up bench compares the client with glibc's own settings.
    if (std::getenv("LETTRA_DEFAULT_ALLOCATOR"))
        return;
    // The largest threshold glibc accepts (half a thread heap's size); setting it also stops the
    // threshold from moving with the blocks freed. Threads may be allocating meanwhile: glibc
    // takes the main heap's lock and the pool's threads read the new values at their next
    // large block or trim.
    constexpr int kMmapThreshold = 32 * 1024 * 1024;
    // A few bodies' worth: what a 2 MB mail frees at once stays for the next one, while a heap
    // never holds more than this unused at its end.
    constexpr int kTrimThreshold = 64 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

void configureProcessAllocatorFor(qsizetype bodyChars)
{
    if (bodyChars >= kLargeBodyChars)
        configureProcessAllocator();
}
