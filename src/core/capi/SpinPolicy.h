#pragma once
// The spin policy of the message window: how a waiting side spins before it
// blocks, and how the length of its spins adapts. A side whose spins keep
// ending without what it waited for (an idle window, or both threads sharing
// one core) stops spinning and tries a short spin only now and then; one
// whose spin paid spins long again. TPlainMessageWindow does without.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace velmar {

// A hint to the processor that this is a spin: it saves power and leaves the
// core to its sibling thread. Not a system call, unlike a yield.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#else
  std::this_thread::yield();
#endif
}

// Tests Ready until it holds (true), or Turns turns or Bound have passed
// (false). The clock is read every 64 turns only, and not at all when Ready
// holds within the first 64 (the usual case while both sides are busy).
template <class Ready>
bool SpinFor(uint32_t Turns, std::chrono::microseconds Bound, Ready R) {
  if (R()) return true;
  if (Bound.count() <= 0 || Turns == 0) return false;
  std::chrono::steady_clock::time_point Until{};
  for (uint32_t I = 1;; ++I) {
    CpuRelax();
    if (R()) return true;
    if (I >= Turns) return false;
    if ((I & 63) == 0) {
      const auto Now = std::chrono::steady_clock::now();
      if (I == 64)
        Until = Now + Bound;
      else if (Now >= Until)
        return R();
    }
  }
}

// The length of one side's spins; any thread.
class TSpinGauge {
 public:
  static constexpr uint32_t MaxTurns = 4096;   // bounded by the spin's time bound as well
  static constexpr uint32_t ProbeTurns = 256;  // the spin now and then while spins are short

  uint32_t NextTurns() {
    const uint32_t Turns = FTurns.load(std::memory_order_relaxed);
    if (Turns >= ProbeTurns) return Turns;
    // Spins have not paid lately: every 16th wait tries a short one.
    return (FShortWaits.fetch_add(1, std::memory_order_relaxed) & 15) == 0 ? ProbeTurns : Turns;
  }
  void Report(bool Found) {
    FTurns.store(Found ? MaxTurns : FTurns.load(std::memory_order_relaxed) / 2, std::memory_order_relaxed);
  }

  // Spins on Ready for at most the gauge's turns and Bound, and learns
  // whether it paid. Ready holding at once teaches nothing.
  template <class Ready>
  bool Spin(std::chrono::microseconds Bound, Ready R) {
    if (R()) return true;
    const bool Found = SpinFor(NextTurns(), Bound, R);
    Report(Found);
    return Found;
  }

 private:
  std::atomic<uint32_t> FTurns{MaxTurns};
  std::atomic<uint32_t> FShortWaits{0};
};

}  // namespace velmar
