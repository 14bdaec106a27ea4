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
//
// A round trip costs no allocation (a sent message lives on the sender's
// stack and is linked into the queue through itself) and, while both threads
// are busy, no system call: each side spins for at most SpinBound before it
// blocks on a condition variable, and a condition variable is notified only
// when its thread really waits on it. The spins adapt: a side whose spins
// keep ending without what it waited for (an idle window, or both threads
// sharing one core) stops spinning and tries a short spin only now and
// then. So an idle window costs next to no processor time, and a busy one
// hands a message over in well under a microsecond. The semantics do not depend on the spins: each SendMessage
// returns only after the owner has run the procedure for it, and messages
// are served in the order they were queued.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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
  // Owner thread: serves what is queued, then every message that arrives
  // within SpinBound of the last one, until none does or Budget has passed.
  // Never blocks; true if any ran. For an event loop woken per message: one
  // wake-up serves a whole burst, and the loop gets control back at least
  // every Budget (plus one message).
  bool ServeBurst(std::chrono::microseconds Budget);

  // How long a waiting side spins before it blocks.
  static constexpr std::chrono::microseconds SpinBound{20};
  // Any thread: wakes a WaitAndServe or WaitServing of the owner.
  void Poke();

  std::thread::id Owner() const { return FOwner; }

 private:
  struct Pending;
  // The length of one side's spins (see above); any thread.
  class SpinGauge {
   public:
    uint32_t NextTurns();
    void Report(bool Found);

   private:
    std::atomic<uint32_t> FTurns{MaxTurns};
    std::atomic<uint32_t> FShortWaits{0};
  };
  static constexpr uint32_t MaxTurns = 4096;   // bounded by SpinBound as well
  static constexpr uint32_t ProbeTurns = 256;  // the spin now and then while spins are short
  // Spins on Ready for at most Gauge's turns and SpinBound (or Bound), and
  // tells Gauge whether it paid.
  template <class Ready>
  static bool Spin(SpinGauge& Gauge, std::chrono::microseconds Bound, Ready R);

  // FMutex held.
  void Enqueue(Pending* P);
  Pending* Dequeue();
  // Answers P and releases its sender: without FMutex (Answer, which takes
  // it only when the sender blocks) or with it (AnswerLocked).
  void Answer(Pending* P, intptr_t Result);
  static void AnswerLocked(Pending* P, intptr_t Result);
  // The sender's last step: after it, the sender no longer touches the window.
  void Leave();
  // The owner: spins until a message is queued or a poke came, for at most
  // a spin (none for a Bound of 0), without the lock; true if one did.
  bool SpinForWork(std::chrono::milliseconds Bound);
  // The owner, FMutex held: blocks until a message is queued, a poke came or
  // Bound passed, then takes the poke.
  void BlockForWork(std::unique_lock<std::mutex>& Lock, std::chrono::milliseconds Bound);

  TWindowProc FProc;
  std::thread::id FOwner;
  // What both sides touch for every message, on cache lines of its own.
  alignas(64) std::mutex FMutex;
  // The queue: a list through the senders' records, oldest first (FMutex).
  Pending* FHead = nullptr;
  Pending* FTail = nullptr;
  size_t FQueued = 0;
  std::atomic<size_t> FQueuedNow{0};  // FQueued, for the owner's spin
  std::atomic<bool> FPoked{false};    // written under FMutex
  bool FOwnerWaits = false;           // the owner is blocked on FOwnerCv (FMutex)
  bool FClosed = false;
  std::condition_variable FOwnerCv;
  SpinGauge FOwnerSpin;
  // The senders' side.
  alignas(64) std::mutex FWakeMutex;  // guards FWakeUp; never taken while FMutex is held
  std::function<void()> FWakeUp;
  // Threads inside SendMessage (the destructor waits for them); raised
  // under FMutex, lowered by a sender's last step.
  std::atomic<size_t> FSenders{0};
  SpinGauge FSenderSpin;
};

}  // namespace velmar
