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
// A round trip costs no allocation and, while both threads are busy, no
// system call and no lock. One sender at a time passes its message through
// a slot on a cache line of its own (the signal thread is the only sender
// in practice), so a round trip moves little more than that line between
// the two processors; further senders queue their messages, each linked
// into the queue through a record on its own stack. Waiting sides do not
// block at once: each side spins for at most SpinBound before it
// blocks on a condition variable, and a condition variable is notified only
// when its thread really waits on it. The spins adapt: a side whose spins
// keep ending without what it waited for (an idle window, or both threads
// sharing one core) stops spinning and tries a short spin only now and
// then. So an idle window costs next to no processor time, and a busy one
// hands a message over in well under a microsecond. The slot is in
// HandOverSlot.h, the spin policy in SpinPolicy.h; TPlainMessageWindow (PlainMessageWindow.h) is the same window
// without slot and spins, and the tests' oracle.
//
// The semantics do not depend on any of this: each SendMessage returns only
// after the owner has run the procedure for it, so a sender's messages are
// served one at a time in the order it sent them. Between senders, the
// slot's message is served before the queued ones of the same round.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "capi/HandOverSlot.h"
#include "capi/SpinPolicy.h"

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
  // Any thread: a sent message waits for the owner to serve it.
  bool SentMessageWaits() const { return WorkWaits(); }

 private:
  struct Pending;
  // The slot's phase.
  uint32_t SlotNow() const { return FSlot.Now(); }
  // The sender through the slot; false if another sender holds it.
  bool SendThroughSlot(uint32_t Msg, uintptr_t WParam, intptr_t LParam, intptr_t& Result);
  // The owner: serves a full slot (true), or does nothing.
  bool ServeSlot();
  // Answers the slot being served (without FMutex; AnswerSlotLocked with it).
  void AnswerSlot(intptr_t Result);
  void AnswerSlotLocked(intptr_t Result);
  // A message waits: in the slot or in the queue. For spins, without the lock.
  bool WorkWaits() const { return FQueuedNow.load(std::memory_order_acquire) != 0 || SlotNow() == THandOverSlot::Full; }

  // Spins on Ready for at most Gauge's turns and SpinBound (or Bound).
  template <class Ready>
  static bool Spin(TSpinGauge& Gauge, std::chrono::microseconds Bound, Ready R) {
    return Gauge.Spin(std::min(Bound, SpinBound), R);
  }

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
  // The slot: the one line a round trip moves between the two threads.
  THandOverSlot FSlot;
  // What a second sender and a blocking side touch, on cache lines of their own.
  alignas(64) std::mutex FMutex;
  // The queue: a list through the senders' records, oldest first (FMutex).
  Pending* FHead = nullptr;
  Pending* FTail = nullptr;
  size_t FQueued = 0;
  std::atomic<size_t> FQueuedNow{0};  // FQueued, for the owner's spin
  std::atomic<bool> FPoked{false};    // written under FMutex
  // The owner is blocked on FOwnerCv (written under FMutex): a sender that
  // fills the slot then takes FMutex and notifies it.
  std::atomic<bool> FOwnerWaits{false};
  std::atomic<bool> FClosed{false};  // written under FMutex
  std::condition_variable FOwnerCv;
  std::condition_variable FSlotCv;  // the slot's sender blocks here (FMutex)
  TSpinGauge FOwnerSpin;
  // The senders' side.
  alignas(64) std::mutex FWakeMutex;  // guards FWakeUp; never taken while FMutex is held
  std::function<void()> FWakeUp;
  // Threads inside SendMessage (the destructor waits for them): raised by
  // a sender's first step, lowered by its last.
  std::atomic<size_t> FSenders{0};
  TSpinGauge FSenderSpin;
};

}  // namespace velmar
