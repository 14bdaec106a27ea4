#pragma once
// The driver model's queue, behind one seam: a first-in first-out ring whose
// slots keep what the element that last left them held. The driver model
// swaps a message out of the front slot and builds the next indication into
// the buffer the slot kept, so that a queue in steady use allocates nothing.
// Compared with a std::deque of the same elements (the plain version, which
// the tests hold it against) only in what it keeps; the order and contents
// of the queue are the same.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace velmar {

template <class T>
class SlotRing {
 public:
  bool empty() const { return FCount == 0; }
  size_t size() const { return FCount; }
  T& front() { return FSlots[FHead]; }
  void pop_front() {
    FHead = FHead + 1 == FSlots.size() ? 0 : FHead + 1;
    --FCount;
  }
  // The slot behind the last element, now part of the queue; it holds
  // whatever the element that last left it held. A full ring grows to twice
  // its size (FirstSlots at first), the elements in order from its first slot.
  T& push_back() {
    if (FCount == FSlots.size()) {
      std::vector<T> Larger(std::max(FirstSlots, 2 * FSlots.size()));
      for (size_t I = 0; I < FCount; ++I) std::swap(Larger[I], FSlots[(FHead + I) % FSlots.size()]);
      FSlots.swap(Larger);
      FHead = 0;
    }
    T& Slot = FSlots[(FHead + FCount) % FSlots.size()];
    ++FCount;
    return Slot;
  }
  void clear() {
    FHead = 0;
    FCount = 0;
  }

  static constexpr size_t FirstSlots = 64;

 private:
  std::vector<T> FSlots;
  size_t FHead = 0;
  size_t FCount = 0;
};

}  // namespace velmar
