#pragma once

// How the process's allocator keeps memory. Preparing a large mail body (parse, tree copy,
// rendering, on the thread pool) allocates and frees some tens of megabytes in large blocks;
// by default the C library hands such blocks and the free end of each heap back to the system
// after every body and the next body faults every page in again, which costs more than the
// work itself. Called once at the very start of main(), before any thread runs (the benches of
// the preparation and of the window call it as well, to measure what the client does).
//
// With glibc: blocks up to 32 MB come from the heaps (arenas) instead of separate mappings, and
// a heap keeps up to 64 MB free at its end before trimming. Both settings hold for every arena,
// so for the pool's threads too. Elsewhere this does nothing.
void configureProcessAllocator();
