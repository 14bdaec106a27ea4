#include "capi/MessageWindow.h"

#include <atomic>
#include <utility>

namespace velmar {

intptr_t DefWindowProc(uint32_t, uintptr_t, intptr_t) { return 0; }

// One sent message. It lives on the sender's stack for the whole round trip,
// so a message costs no allocation; the owner answers it under FMutex and
// the sender leaves only after it has seen Done under the same mutex.
struct TMessageWindow::Pending {
  uint32_t Msg;
  uintptr_t WParam;
  intptr_t LParam;
  intptr_t Result = 0;
  std::atomic<bool> Done{false};  // written under FMutex; read without it only while spinning
  std::condition_variable Cv;
};

namespace {

// A round trip costs two thread wake-ups when both sides sleep at once. At
// tens of thousands of frames a second the answer usually comes within a
// few microseconds, so each side first spins briefly (yielding) on a flag
// before it sleeps. The spin ends after SpinBudget, so an idle window
// costs no processor time.
constexpr auto SpinBudget = std::chrono::microseconds(50);

template <class Ready>
bool SpinFor(Ready R) {
  const auto Until = std::chrono::steady_clock::now() + SpinBudget;
  for (unsigned I = 0;; ++I) {
    if (R()) return true;
    if ((I & 15) == 15 && std::chrono::steady_clock::now() >= Until) return false;
    std::this_thread::yield();
  }
}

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
  FClosed = true;
  for (Pending* P : FQueue) {
    P->Result = 0;
    P->Done.store(true, std::memory_order_release);
    P->Cv.notify_one();
  }
  FQueue.clear();
  FQueued.store(0, std::memory_order_relaxed);
  // A released sender still needs the mutex to leave SendMessage: wait until
  // every sender is out before the members go away.
  FOwnerCv.wait(Lock, [this] { return FSenders == 0; });
}

intptr_t TMessageWindow::SendMessage(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  if (std::this_thread::get_id() == FOwner) {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      if (FClosed) return 0;
    }
    return FProc(Msg, WParam, LParam);
  }

  Pending P;
  P.Msg = Msg;
  P.WParam = WParam;
  P.LParam = LParam;
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    if (FClosed) return 0;
    ++FSenders;
    FQueue.push_back(&P);
    FQueued.store(FQueue.size(), std::memory_order_release);
    FOwnerCv.notify_all();
  }
  {
    // Its own mutex, so that a wake-up may call Poke or anything else that
    // takes FMutex.
    std::lock_guard<std::mutex> WakeLock(FWakeMutex);
    if (FWakeUp) FWakeUp();
  }
  SpinFor([&P] { return P.Done.load(std::memory_order_acquire); });
  // Taken even when the spin saw Done: the owner may still be notifying P
  // under the lock, and P must outlive that.
  std::unique_lock<std::mutex> Lock(FMutex);
  P.Cv.wait(Lock, [&P] { return P.Done.load(std::memory_order_relaxed); });
  --FSenders;
  if (FClosed && FSenders == 0) FOwnerCv.notify_all();
  return P.Result;
}

void TMessageWindow::SetWakeUp(std::function<void()> WakeUp) {
  std::lock_guard<std::mutex> WakeLock(FWakeMutex);
  FWakeUp = std::move(WakeUp);
  bool AnyQueued;
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    AnyQueued = !FQueue.empty();
  }
  if (AnyQueued && FWakeUp) FWakeUp();
}

bool TMessageWindow::ServePending() {
  std::unique_lock<std::mutex> Lock(FMutex);
  // Only what is queued now: a sender that sends again at once must not keep
  // the owner here for ever (its event loop has other work).
  size_t Count = FQueue.size();
  bool Any = false;
  while (Count-- > 0 && !FQueue.empty() && !FClosed) {
    Pending* P = FQueue.front();
    FQueue.pop_front();
    FQueued.store(FQueue.size(), std::memory_order_relaxed);
    Lock.unlock();
    intptr_t Result = 0;
    try {
      Result = FProc(P->Msg, P->WParam, P->LParam);
    } catch (...) {
      Lock.lock();
      P->Result = 0;
      P->Done.store(true, std::memory_order_release);
      P->Cv.notify_one();
      throw;
    }
    Lock.lock();
    P->Result = Result;
    P->Done.store(true, std::memory_order_release);
    P->Cv.notify_one();  // under the lock: P is gone once the sender has seen Done under it
    Any = true;
  }
  return Any;
}

bool TMessageWindow::WaitAndServe(std::chrono::milliseconds Timeout) {
  if (Timeout.count() > 0) SpinFor([this] { return FQueued.load(std::memory_order_acquire) != 0; });
  {
    std::unique_lock<std::mutex> Lock(FMutex);
    WaitBounded(FOwnerCv, Lock, Timeout, [this] { return !FQueue.empty() || FPoked; });
    FPoked = false;
  }
  return ServePending();
}

bool TMessageWindow::WaitServing(const std::function<bool()>& Done, std::chrono::milliseconds Bound) {
  using Clock = std::chrono::steady_clock;
  const auto Start = Clock::now();
  for (;;) {
    ServePending();
    if (Done()) return true;
    std::unique_lock<std::mutex> Lock(FMutex);
    const auto Spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start);
    if (Spent >= Bound) {
      Lock.unlock();
      return Done();
    }
    WaitBounded(FOwnerCv, Lock, Bound - Spent, [this] { return !FQueue.empty() || FPoked; });
    FPoked = false;
  }
}

void TMessageWindow::Poke() {
  std::lock_guard<std::mutex> Lock(FMutex);
  FPoked = true;
  FOwnerCv.notify_all();
}

}  // namespace velmar
