#pragma once
// The core test binaries replace the global operator new with one that can
// be told to fail a single allocation: the next one of the process, or the
// next one of the thread that asks.

namespace qtltest {

// Fails the next allocation of any thread.
void FailNextAllocation();
// Fails the next allocation of the calling thread only.
void FailNextAllocationOnThisThread();
// True when a failure armed with FailNextAllocation is still pending, i.e.
// nothing allocated since; disarms it.
bool NothingAllocated();
// Allocations failed on purpose so far.
int FailedAllocations();

}  // namespace qtltest
