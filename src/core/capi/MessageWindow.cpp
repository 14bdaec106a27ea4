#include "capi/MessageWindow.h"

#include <algorithm>
#include <utility>

namespace velmar {

intptr_t DefWindowProc(uint32_t, uintptr_t, intptr_t) { return 0; }

// One sent message. It lives on the sender's stack for the whole round trip
// and is linked into the queue through Next, so a message costs no
// allocation.
//
// Its State settles who may still touch it. The owner answers by turning
// Queued into Done; if that succeeds, the sender (spinning, or about to
// look) leaves on its own and the owner does not touch the record again. A
// sender that stops spinning turns Queued into Waits under FMutex and
// blocks on Cv; the owner then sets Done and notifies under FMutex, which
// the sender needs back before it can leave. So the record outlives every
// use the owner makes of it, and the common round trip takes no lock after
// the queue.
struct TMessageWindow::Pending {
  enum : uint8_t { Queued, Done, Waits };
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
  Pending* Next = nullptr;
  std::atomic<uint8_t> State{Queued};
  std::condition_variable Cv;
};

namespace {

// Waits on Cv until Pred holds or Bound has passed; a Bound too large for a
// deadline waits without one.
template <class Pred>
bool WaitBounded(std::condition_variable& Cv, std::unique_lock<std::mutex>& Lock, std::chrono::milliseconds Bound,
                 Pred P) {
  using Clock = std::chrono::steady_clock;
  const auto Now = Clock::now();
  if (Bound >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - Now)) {
    Cv.wait(Lock, P);
    return true;
  }
  return Cv.wait_until(Lock, Now + Bound, P);
}

}  // namespace

TMessageWindow::TMessageWindow(TWindowProc Proc) : FProc(std::move(Proc)), FOwner(std::this_thread::get_id()) {}

TMessageWindow::~TMessageWindow() {
  std::unique_lock<std::mutex> Lock(FMutex);
  FClosed.store(true);
  while (Pending* P = Dequeue()) AnswerLocked(P, 0);
  // Every sender is released (a message that reaches the slot meanwhile is
  // answered here too); wait until the last one is out before the members
  // go away. A sender's last step does not notify (it must not touch the
  // window after it), so this looks again every millisecond.
  for (;;) {
    if (SlotNow() == THandOverSlot::Full) {
      FSlot.Take();
      AnswerSlotLocked(0);
    }
    if (FSenders.load() == 0) break;
    FOwnerCv.wait_for(Lock, std::chrono::milliseconds(1));
  }
}

void TMessageWindow::Enqueue(Pending* P) {
  P->Next = nullptr;
  if (FTail != nullptr)
    FTail->Next = P;
  else
    FHead = P;
  FTail = P;
  FQueuedNow.store(++FQueued, std::memory_order_release);
}

TMessageWindow::Pending* TMessageWindow::Dequeue() {
  Pending* P = FHead;
  if (P == nullptr) return nullptr;
  FHead = P->Next;
  if (FHead == nullptr) FTail = nullptr;
  FQueuedNow.store(--FQueued, std::memory_order_relaxed);
  return P;
}

void TMessageWindow::Answer(Pending* P, intptr_t Result) {
  P->Result = Result;
  uint8_t Expected = Pending::Queued;
  if (P->State.compare_exchange_strong(Expected, Pending::Done, std::memory_order_acq_rel))
    return;  // P may be gone now
  // The sender blocks: wake it under FMutex, which it needs before it can leave.
  std::lock_guard<std::mutex> Lock(FMutex);
  AnswerLocked(P, Result);
}

void TMessageWindow::AnswerLocked(Pending* P, intptr_t Result) {
  P->Result = Result;
  if (P->State.exchange(Pending::Done, std::memory_order_acq_rel) == Pending::Waits) P->Cv.notify_one();
}

void TMessageWindow::Leave() {
  // The destructor looks at the count under FMutex: a sender that still
  // holds it (its blocking path) is out of the window before it can go.
  FSenders.fetch_sub(1, std::memory_order_acq_rel);
}

// --- the slot ----------------------------------------------------------------

void TMessageWindow::AnswerSlot(intptr_t Result) {
  if (FSlot.AnswerSpinning(Result)) return;  // the sender spins
  // The sender blocks: wake it under FMutex, which it needs before it can leave.
  std::lock_guard<std::mutex> Lock(FMutex);
  AnswerSlotLocked(Result);
}

void TMessageWindow::AnswerSlotLocked(intptr_t Result) {
  if (FSlot.AnswerBlocked(Result)) FSlotCv.notify_one();
}

bool TMessageWindow::ServeSlot() {
  if (SlotNow() != THandOverSlot::Full) return false;
  FSlot.Take();
  intptr_t Result = 0;
  try {
    Result = FProc(FSlot.Msg(), FSlot.WParam(), FSlot.LParam());
  } catch (...) {
    AnswerSlot(0);
    throw;
  }
  AnswerSlot(Result);
  return true;
}

bool TMessageWindow::SendThroughSlot(uint32_t Msg, uintptr_t WParam, intptr_t LParam, intptr_t& Result) {
  if (!FSlot.Claim()) return false;
  if (FClosed.load()) {
    FSlot.Unclaim();
    Result = 0;
    return true;
  }
  // Sequentially consistent with the owner's FOwnerWaits: either the owner
  // sees the full slot before it blocks, or this sees that it blocks.
  FSlot.Fill(Msg, WParam, LParam);
  if (FOwnerWaits.load()) {
    std::lock_guard<std::mutex> Lock(FMutex);
    FOwnerCv.notify_all();
  }
  {
    // Its own mutex, so that a wake-up may call Poke or anything else that
    // takes FMutex.
    std::lock_guard<std::mutex> WakeLock(FWakeMutex);
    if (FWakeUp) FWakeUp();
  }
  const auto Answered = [this] { return SlotNow() == THandOverSlot::Answered; };
  if (!Spin(FSenderSpin, SpinBound, Answered)) {
    std::unique_lock<std::mutex> Lock(FMutex);
    // Not answered yet: flag that this sender blocks, then block.
    FSlot.MarkWaits();
    FSlotCv.wait(Lock, Answered);
  }
  Result = FSlot.Collect();
  return true;
}

// --- sending -------------------------------------------------------------------

intptr_t TMessageWindow::SendMessage(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  if (std::this_thread::get_id() == FOwner) {
    if (FClosed.load()) return 0;
    return FProc(Msg, WParam, LParam);
  }

  FSenders.fetch_add(1, std::memory_order_acq_rel);
  intptr_t Result = 0;
  if (SendThroughSlot(Msg, WParam, LParam, Result)) {
    Leave();
    return Result;
  }

  // The slot is taken by another sender: through the queue.
  Pending P;
  P.Msg = Msg;
  P.WParam = WParam;
  P.LParam = LParam;
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    if (FClosed.load()) {
      Leave();
      return 0;
    }
    Enqueue(&P);
    if (FOwnerWaits.load()) FOwnerCv.notify_all();
  }
  {
    std::lock_guard<std::mutex> WakeLock(FWakeMutex);
    if (FWakeUp) FWakeUp();
  }
  const auto IsDone = [&P] { return P.State.load(std::memory_order_acquire) == Pending::Done; };
  if (Spin(FSenderSpin, SpinBound, IsDone)) {
    Result = P.Result;
    Leave();
    return Result;
  }
  std::unique_lock<std::mutex> Lock(FMutex);
  uint8_t Expected = Pending::Queued;
  if (P.State.compare_exchange_strong(Expected, Pending::Waits, std::memory_order_acq_rel)) P.Cv.wait(Lock, IsDone);
  Result = P.Result;
  Leave();
  return Result;
}

void TMessageWindow::SetWakeUp(std::function<void()> WakeUp) {
  std::lock_guard<std::mutex> WakeLock(FWakeMutex);
  FWakeUp = std::move(WakeUp);
  bool AnyQueued;
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    AnyQueued = FQueued != 0 || SlotNow() == THandOverSlot::Full;
  }
  if (AnyQueued && FWakeUp) FWakeUp();
}

// --- serving -------------------------------------------------------------------

bool TMessageWindow::ServePending() {
  if (FClosed.load(std::memory_order_relaxed)) return false;
  // Only what waits now: a sender that sends again at once must not keep
  // the owner here for ever (its event loop has other work).
  bool Any = ServeSlot();
  if (FQueuedNow.load(std::memory_order_acquire) == 0) return Any;
  std::unique_lock<std::mutex> Lock(FMutex);
  size_t Count = FQueued;
  while (Count-- > 0 && !FClosed.load(std::memory_order_relaxed)) {
    Pending* P = Dequeue();
    if (P == nullptr) break;
    Lock.unlock();
    intptr_t Result = 0;
    try {
      Result = FProc(P->Msg, P->WParam, P->LParam);
    } catch (...) {
      Answer(P, 0);
      throw;
    }
    Answer(P, Result);
    Any = true;
    if (Count == 0) break;
    Lock.lock();
  }
  return Any;
}

bool TMessageWindow::SpinForWork(std::chrono::milliseconds Bound) {
  // Any bound of a millisecond or more is longer than a spin.
  const auto SpinLimit = Bound.count() > 0 ? SpinBound : std::chrono::microseconds(0);
  return Spin(FOwnerSpin, SpinLimit, [this] { return WorkWaits() || FPoked.load(std::memory_order_acquire); });
}

void TMessageWindow::BlockForWork(std::unique_lock<std::mutex>& Lock, std::chrono::milliseconds Bound) {
  // The slot is read sequentially consistent after FOwnerWaits is set, as
  // its sender stores it before it reads FOwnerWaits: one of the two sees
  // the other (see SendThroughSlot).
  const auto Ready = [this] {
    return FQueued != 0 || FSlot.NowSeqCst() == THandOverSlot::Full || FPoked.load(std::memory_order_relaxed);
  };
  FOwnerWaits.store(true);
  if (!Ready()) WaitBounded(FOwnerCv, Lock, Bound, Ready);
  FOwnerWaits.store(false);
  FPoked.store(false, std::memory_order_relaxed);
}

bool TMessageWindow::WaitAndServe(std::chrono::milliseconds Timeout) {
  const bool Found = Timeout.count() > 0 && SpinForWork(Timeout);
  if (!Found || FPoked.load(std::memory_order_acquire)) {
    std::unique_lock<std::mutex> Lock(FMutex);
    BlockForWork(Lock, Timeout);
  }
  return ServePending();
}

bool TMessageWindow::WaitServing(const std::function<bool()>& Done, std::chrono::milliseconds Bound) {
  using Clock = std::chrono::steady_clock;
  const auto Start = Clock::now();
  for (;;) {
    ServePending();
    if (Done()) return true;
    const auto Spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start);
    if (Spent >= Bound) return Done();
    SpinForWork(Bound - Spent);
    std::unique_lock<std::mutex> Lock(FMutex);
    BlockForWork(Lock, Bound - Spent);
  }
}

bool TMessageWindow::ServeBurst(std::chrono::microseconds Budget) {
  using Clock = std::chrono::steady_clock;
  const auto Until = Clock::now() + Budget;
  bool Any = false;
  for (;;) {
    if (ServePending()) Any = true;
    if (Clock::now() >= Until) return Any;
    // Pokes are not work here: a burst ends when the messages stop coming.
    if (!Spin(FOwnerSpin, SpinBound, [this] { return WorkWaits(); })) return Any;
  }
}

void TMessageWindow::Poke() {
  std::lock_guard<std::mutex> Lock(FMutex);
  FPoked.store(true, std::memory_order_release);
  FOwnerCv.notify_all();
}

}  // namespace velmar
