/*
 * Hands messages from other threads to the owner thread using mutexes and condition variables
 * alone, without spinning. A sender links a record on its own stack into a list, notifies the
 * owner and blocks until that record is marked done. The owner unlinks records oldest first and
 * runs the procedure with FMutex released. FMutex guards the list, the flags and the sender count;
 * where FWakeMutex is needed too, it is taken first.
 */
#include "capi/PlainMessageWindow.h"

#include <utility>

namespace velmar {

TPlainMessageWindow::TPlainMessageWindow(TWindowProc Proc)
    : FProc(std::move(Proc)), FOwner(std::this_thread::get_id()) {}

TPlainMessageWindow::~TPlainMessageWindow() {
  std::unique_lock<std::mutex> Lock(FMutex);
  FClosed = true;
  // P->Next may still be read after Done is set: the sender needs FMutex back before its record
  // can go.
  for (Pending* P = FHead; P != nullptr; P = P->Next) P->Done = true;  // answered with 0
  FHead = FTail = nullptr;
  FQueued = 0;
  FSenderCv.notify_all();
  // The senders' records live on their stacks: wait until every one is out.
  FOwnerCv.wait(Lock, [this] { return FSenders == 0; });
}

intptr_t TPlainMessageWindow::SendMessage(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  if (std::this_thread::get_id() == FOwner) {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      if (FClosed) return 0;
    }
    // Runs without FMutex, which is not recursive, so the procedure may itself send or poke.
    return FProc(Msg, WParam, LParam);
  }
  Pending P;
  P.Msg = Msg;
  P.WParam = WParam;
  P.LParam = LParam;
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    if (FClosed) return 0;
    // Counted under the same lock as the linking, so the destructor cannot miss a linked record.
    ++FSenders;
    if (FTail != nullptr)
      FTail->Next = &P;
    else
      FHead = &P;
    FTail = &P;
    ++FQueued;
    FOwnerCv.notify_all();
  }
  {
    std::lock_guard<std::mutex> WakeLock(FWakeMutex);
    if (FWakeUp) FWakeUp();
  }
  std::unique_lock<std::mutex> Lock(FMutex);
  FSenderCv.wait(Lock, [&P] { return P.Done; });
  --FSenders;
  if (FClosed) FOwnerCv.notify_all();  // the destructor waits for the last sender
  return P.Result;
}

void TPlainMessageWindow::SetWakeUp(std::function<void()> WakeUp) {
  // Held throughout: a sender that found no callback has already queued its message, so the check
  // below sees it unless it was served.
  std::lock_guard<std::mutex> WakeLock(FWakeMutex);
  FWakeUp = std::move(WakeUp);
  bool AnyQueued;
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    AnyQueued = FQueued != 0;
  }
  if (AnyQueued && FWakeUp) FWakeUp();
}

bool TPlainMessageWindow::SentMessageWaits() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FQueued != 0;
}

bool TPlainMessageWindow::ServePending() {
  std::unique_lock<std::mutex> Lock(FMutex);
  // Only what waits now (a sender that sends again at once must not keep the
  // owner here for ever).
  size_t Count = FQueued;
  bool Any = false;
  // With two queued and a third arriving meanwhile, two are served and the third stays. FHead is
  // checked too, as a procedure that serves in turn may empty the list early.
  while (Count-- > 0 && FHead != nullptr && !FClosed) {
    Pending* P = FHead;
    FHead = P->Next;
    if (FHead == nullptr) FTail = nullptr;
    --FQueued;
    Lock.unlock();
    intptr_t Result = 0;
    try {
      Result = FProc(P->Msg, P->WParam, P->LParam);
    } catch (...) {
      // The sender is released before the exception leaves; later messages stay queued.
      Lock.lock();
      P->Done = true;
      FSenderCv.notify_all();
      throw;
    }
    Lock.lock();
    P->Result = Result;
    P->Done = true;
    // All senders share this condition variable, so each wakes and checks its own record.
    FSenderCv.notify_all();
    Any = true;
  }
  return Any;
}

void TPlainMessageWindow::WaitForWork(std::unique_lock<std::mutex>& Lock, std::chrono::steady_clock::time_point Until) {
  FOwnerCv.wait_until(Lock, Until, [this] { return FQueued != 0 || FPoked; });
  // A poke made before the wait ends it at once, and is used up whatever ended the wait.
  FPoked = false;
}

namespace {

// A deadline Bound from now; a bound too large for one waits a year.
std::chrono::steady_clock::time_point DeadlineIn(std::chrono::nanoseconds Bound) {
  const auto Now = std::chrono::steady_clock::now();
  return Now + std::min<std::chrono::nanoseconds>(Bound, std::chrono::hours(24 * 365));
}

}  // namespace

bool TPlainMessageWindow::WaitAndServe(std::chrono::milliseconds Timeout) {
  {
    std::unique_lock<std::mutex> Lock(FMutex);
    WaitForWork(Lock, DeadlineIn(Timeout));
  }
  return ServePending();
}

bool TPlainMessageWindow::WaitServing(const std::function<bool()>& Done, std::chrono::milliseconds Bound) {
  const auto Until = DeadlineIn(Bound);
  for (;;) {
    ServePending();
    if (Done()) return true;
    if (std::chrono::steady_clock::now() >= Until) return Done();
    std::unique_lock<std::mutex> Lock(FMutex);
    WaitForWork(Lock, Until);
  }
}

bool TPlainMessageWindow::ServeBurst(std::chrono::microseconds Budget) {
  const auto Until = DeadlineIn(Budget);
  bool Any = false;
  for (;;) {
    if (ServePending()) Any = true;
    // Tested only between rounds, so a Budget of 0 still serves one.
    if (std::chrono::steady_clock::now() >= Until) return Any;
    std::unique_lock<std::mutex> Lock(FMutex);
    // Pokes are not work here: a burst ends when the messages stop coming.
    if (!FOwnerCv.wait_for(Lock, SpinBound, [this] { return FQueued != 0; })) return Any;
  }
}

void TPlainMessageWindow::Poke() {
  std::lock_guard<std::mutex> Lock(FMutex);
  FPoked = true;
  FOwnerCv.notify_all();
}

}  // namespace velmar
