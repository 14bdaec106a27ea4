#pragma once
// The message window in its plainest form: one mutex, two condition
// variables, a queue through the senders' records, no spinning and no slot.
// It has the interface and the semantics of TMessageWindow (see there) and
// is what that one is tested against: every test of the message window runs
// on both. The trace component uses TMessageWindow, whose hand-over costs no
// lock and no system call while both threads are busy (the benchmark
// velmar-bench-window shows the difference).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace velmar {

class TPlainMessageWindow {
 public:
  using TWindowProc = std::function<intptr_t(uint32_t Msg, uintptr_t WParam, intptr_t LParam)>;

  explicit TPlainMessageWindow(TWindowProc Proc);
  ~TPlainMessageWindow();

  TPlainMessageWindow(const TPlainMessageWindow&) = delete;
  TPlainMessageWindow& operator=(const TPlainMessageWindow&) = delete;

  intptr_t SendMessage(uint32_t Msg, uintptr_t WParam, intptr_t LParam);
  void SetWakeUp(std::function<void()> WakeUp);
  bool ServePending();
  bool WaitAndServe(std::chrono::milliseconds Timeout);
  bool WaitServing(const std::function<bool()>& Done, std::chrono::milliseconds Bound);
  bool ServeBurst(std::chrono::microseconds Budget);
  // How long ServeBurst waits for the next message of a burst.
  static constexpr std::chrono::microseconds SpinBound{20};
  void Poke();

  std::thread::id Owner() const { return FOwner; }
  bool SentMessageWaits() const;

 private:
  struct Pending {
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;
    bool Done = false;
    Pending* Next = nullptr;
  };
  // FMutex held: waits for a message, a poke or the deadline.
  void WaitForWork(std::unique_lock<std::mutex>& Lock, std::chrono::steady_clock::time_point Until);

  TWindowProc FProc;
  std::thread::id FOwner;
  mutable std::mutex FMutex;
  std::condition_variable FOwnerCv;   // a message was queued, or a poke came
  std::condition_variable FSenderCv;  // a message was answered
  Pending* FHead = nullptr;
  Pending* FTail = nullptr;
  size_t FQueued = 0;
  size_t FSenders = 0;  // threads inside SendMessage
  bool FPoked = false;
  bool FClosed = false;
  std::mutex FWakeMutex;  // guards FWakeUp; never taken while FMutex is held
  std::function<void()> FWakeUp;
};

}  // namespace velmar
