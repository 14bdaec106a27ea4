#pragma once
// A hidden message window owned by one thread (the main thread), and a
// synchronous SendMessage for other threads.
//
// SendMessage from another thread queues the message, wakes the owner (the
// wake-up callback, which a Qt event loop or a test loop connects to) and
// blocks until the owner has run the window procedure for it. The owner
// serves queued messages with ServePending / WaitAndServe, and WaitServing
// waits for a condition (the end of a thread) while serving sent messages.
// SendMessage on the owner thread runs the procedure directly.
#include <condition_variable>
#include <cstdint>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <chrono>
#include <thread>

namespace velmar {

inline constexpr uint32_t WM_USER = 0x0400;

// The default procedure: handles nothing, returns 0.
intptr_t DefWindowProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam);

class TMessageWindow {
 public:
  using TWindowProc = std::function<intptr_t(uint32_t Msg, uintptr_t WParam, intptr_t LParam)>;

  // The constructing thread becomes the owner.
  explicit TMessageWindow(TWindowProc Proc);
  // Messages still queued are answered with 0 and their senders released;
  // a SendMessage after destruction has begun returns 0 at once.
  ~TMessageWindow();

  TMessageWindow(const TMessageWindow&) = delete;
  TMessageWindow& operator=(const TMessageWindow&) = delete;

  // Any thread. Blocks until the owner has run the procedure.
  intptr_t SendMessage(uint32_t Msg, uintptr_t WParam, intptr_t LParam);

  // Called on the sending thread each time a message is queued. Setting it
  // while messages are queued calls it once at once.
  void SetWakeUp(std::function<void()> WakeUp);

  // Owner thread: runs every queued message; true if any ran.
  bool ServePending();
  // Owner thread: waits until a message is queued or Timeout passes (or
  // Poke is called), then serves what is queued; true if any ran.
  bool WaitAndServe(std::chrono::milliseconds Timeout);
  // Owner thread: serves sent messages until Done() holds or Bound passes;
  // returns Done(). Whoever makes Done() true calls Poke().
  bool WaitServing(const std::function<bool()>& Done, std::chrono::milliseconds Bound);
  // Any thread: wakes a WaitAndServe or WaitServing of the owner.
  void Poke();

  std::thread::id Owner() const { return FOwner; }

 private:
  struct Pending;
  TWindowProc FProc;
  std::thread::id FOwner;
  std::mutex FMutex;
  std::condition_variable FOwnerCv;
  std::deque<Pending*> FQueue;
  std::atomic<size_t> FQueued{0};  // FQueue.size(), for spinning without the lock
  std::mutex FWakeMutex;  // guards FWakeUp; never taken while FMutex is held
  std::function<void()> FWakeUp;
  size_t FSenders = 0;  // threads inside SendMessage (the destructor waits for them)
  bool FPoked = false;
  bool FClosed = false;
};

}  // namespace velmar
