// The replaced global operator new and delete of the benchmark programs:
// malloc and free, with a relaxed atomic count of every allocation.
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so allocations made by other files' static constructors are counted too.
std::atomic<uint64_t> gAllocations{0};

// Counts before trying, so a request that fails is counted as well.
void* Allocate(std::size_t Size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory; one byte gives a unique
  // pointer.
  if (void* P = std::malloc(Size == 0 ? 1 : Size)) return P;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t Size, std::align_val_t Align) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  const auto A = static_cast<std::size_t>(Align);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t Rounded = (Size + A - 1) / A * A;
  // Size 20 at alignment 16 rounds to 35 / 16 * 16 = 32; size 0 rounds to 0 and takes one whole
  // alignment unit instead.
  if (void* P = std::aligned_alloc(A, Rounded == 0 ? A : Rounded)) return P;
  throw std::bad_alloc();
}

}  // namespace

// A running total that is never reset: callers subtract two readings.
uint64_t velmar::bench::AllocationCount() { return gAllocations.load(std::memory_order_relaxed); }

void* operator new(std::size_t Size) { return Allocate(Size); }
void* operator new[](std::size_t Size) { return Allocate(Size); }
// The bad_alloc must be caught here, since leaving a noexcept function would end the program.
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(Size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(Size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t Size, std::align_val_t Align) { return AllocateAligned(Size, Align); }
void* operator new[](std::size_t Size, std::align_val_t Align) { return AllocateAligned(Size, Align); }

// free accepts blocks from both malloc and aligned_alloc, so the delete forms can ignore size and
// alignment.
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t) noexcept { std::free(P); }
void operator delete(void* P, std::align_val_t) noexcept { std::free(P); }
void operator delete[](void* P, std::align_val_t) noexcept { std::free(P); }
void operator delete(void* P, std::size_t, std::align_val_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t, std::align_val_t) noexcept { std::free(P); }
