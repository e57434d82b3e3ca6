#pragma once

#include <QtGlobal>

// How the process's allocator keeps memory. Preparing a large mail body (parse, tree copy,
// rendering, on the thread pool) allocates and frees some tens of megabytes in large blocks;
// by default the C library hands such blocks and the free end of each heap back to the system
// after every body and the next body faults every page in again, which costs more than the
// work itself.
//
// With glibc: blocks up to 32 MB come from the heaps (arenas) instead of separate mappings, and
// a heap keeps up to 64 MB free at its end before trimming. Both settings hold for every arena,
// so for the pool's threads too. Elsewhere this does nothing.
//
// They pay only once large bodies are prepared: at start they keep what start-up freed (about
// 2 MB more private memory at 100,000 cached mails, held from then on). So the client applies
// them before its first large body (`configureProcessAllocatorFor`), not at start; the benches
// of the preparation and of the window apply them at their start, measuring the client after
// its first large body. Applying them again does nothing.
void configureProcessAllocator();

// Applies the settings before a body of `bodyChars` characters is prepared when it is large
// enough for them to pay (see kLargeBodyChars); otherwise nothing.
void configureProcessAllocatorFor(qsizetype bodyChars);

// From this size on a body's preparation allocates blocks that glibc would map and unmap.
constexpr qsizetype kLargeBodyChars = 128 * 1024;
