#pragma once
// Counts every call of the global operator new in the benchmark program
// (AllocationCounter.cpp replaces it), so that a benchmark can report the
// allocations per frame of the code it runs.
#include <cstdint>

namespace velmar::bench {

// Allocations since the program started (all threads).
uint64_t AllocationCount();

}  // namespace velmar::bench
