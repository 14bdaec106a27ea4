#pragma once
// The message window's hand-over slot: one message passed from a sender to
// the owner and its answer back, on a cache line of its own, by the phases
// of one atomic word. No lock: the window takes its mutex only where a side
// blocks (see TMessageWindow).
//
//   Free --sender claims--> Writing --sender fills--> Full
//   Full --owner takes--> Serving --owner answers--> Answered
//   Answered --sender collects the result--> Free
//
// A sender that stops spinning adds the Waits flag (under the window's
// mutex) before it blocks; the owner that answers a slot with the flag
// notifies it under the same mutex.
#include <atomic>
#include <cstdint>

namespace velmar {

class alignas(64) THandOverSlot {
 public:
  enum Phase : uint32_t { Free, Writing, Full, Serving, Answered };

  // The phase (acquire); NowSeqCst for the owner about to block, which must
  // see a fill that the sender orders before it looks whether the owner waits.
  uint32_t Now() const { return FState.load(std::memory_order_acquire) & PhaseMask; }
  uint32_t NowSeqCst() const { return FState.load() & PhaseMask; }

  // Sender: Free -> Writing; false if another sender holds the slot.
  bool Claim() {
    uint32_t Expected = Free;
    return FState.compare_exchange_strong(Expected, Writing, std::memory_order_acquire);
  }
  // Sender: Writing -> Free without a message.
  void Unclaim() { FState.store(Free, std::memory_order_release); }
  // Sender: Writing -> Full, sequentially consistent (see NowSeqCst).
  void Fill(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
    FMsg = Msg;
    FWParam = WParam;
    FLParam = LParam;
    FState.store(Full);
  }
  // Sender, under the window's mutex: flags that it blocks, unless answered.
  void MarkWaits() {
    uint32_t State = FState.load(std::memory_order_acquire);
    while ((State & PhaseMask) != Answered &&
           !FState.compare_exchange_weak(State, State | Waits, std::memory_order_acq_rel)) {
    }
  }
  // Sender: Answered -> Free; the answer.
  intptr_t Collect() {
    const intptr_t Result = FResult;
    FState.store(Free, std::memory_order_release);
    return Result;
  }

  // Owner: Full -> Serving, keeping the waits flag (only the sender changes
  // a full slot meanwhile, by adding it).
  void Take() {
    uint32_t State = FState.load(std::memory_order_acquire);
    while (!FState.compare_exchange_weak(State, Serving | (State & Waits), std::memory_order_acq_rel)) {
    }
  }
  uint32_t Msg() const { return FMsg; }
  uintptr_t WParam() const { return FWParam; }
  intptr_t LParam() const { return FLParam; }
  // Owner: Serving -> Answered while the sender spins; false if it blocks
  // (then AnswerBlocked, under the window's mutex).
  bool AnswerSpinning(intptr_t Result) {
    FResult = Result;
    uint32_t Expected = Serving;
    return FState.compare_exchange_strong(Expected, Answered, std::memory_order_acq_rel);
  }
  // Owner, under the window's mutex: -> Answered; true if the sender blocks
  // and is to be notified.
  bool AnswerBlocked(intptr_t Result) {
    FResult = Result;
    return (FState.exchange(Answered, std::memory_order_acq_rel) & Waits) != 0;
  }

 private:
  static constexpr uint32_t PhaseMask = 0xFF;
  static constexpr uint32_t Waits = 0x100;
  std::atomic<uint32_t> FState{Free};
  uint32_t FMsg = 0;
  uintptr_t FWParam = 0;
  intptr_t FLParam = 0;
  intptr_t FResult = 0;
};

}  // namespace velmar
