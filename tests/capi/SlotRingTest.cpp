// The driver model's ring held against a std::deque: the same elements in
// the same order through random pushes and pops across every growth, and
// the buffers its slots keep come back.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

#include "capi/SlotRing.h"

namespace velmar {
namespace {

TEST(SlotRingTest, SameOrderAndContentsAsADeque) {
  std::mt19937 Random(42);
  SlotRing<std::string> Ring;
  std::deque<std::string> Plain;
  int Next = 0;
  for (int Step = 0; Step < 200000; ++Step) {
    // Bursts that grow the ring several times, then drains to empty.
    const bool Push = Plain.empty() || Random() % 100 < (Step / 20000 % 2 == 0 ? 60u : 35u);
    if (Push) {
      const std::string Value = std::to_string(Next++);
      Ring.push_back() = Value;
      Plain.push_back(Value);
    } else {
      ASSERT_EQ(Ring.front(), Plain.front()) << Step;
      Ring.pop_front();
      Plain.pop_front();
    }
    ASSERT_EQ(Ring.size(), Plain.size());
    ASSERT_EQ(Ring.empty(), Plain.empty());
  }
  while (!Plain.empty()) {
    ASSERT_EQ(Ring.front(), Plain.front());
    Ring.pop_front();
    Plain.pop_front();
  }
  EXPECT_TRUE(Ring.empty());
}

TEST(SlotRingTest, ASlotKeepsWhatWasSwappedIntoIt) {
  SlotRing<std::string> Ring;
  Ring.push_back() = "first";
  std::string Taken = "old buffer";
  std::swap(Taken, Ring.front());
  Ring.pop_front();
  EXPECT_EQ(Taken, "first");
  // Around the ring once: the same slot comes back with what it kept.
  for (size_t I = 1; I < SlotRing<std::string>::FirstSlots; ++I) {
    Ring.push_back();
    Ring.pop_front();
  }
  EXPECT_EQ(Ring.push_back(), "old buffer");
  Ring.clear();
  EXPECT_TRUE(Ring.empty());
  EXPECT_EQ(Ring.size(), 0u);
}

}  // namespace
}  // namespace velmar
