#pragma once
// The model of a CAPI driver with AVM's D-channel trace, independent of any
// transport: one application, a queue of messages for it, and a feeder
// thread that turns captured frames into MANUFACTURER_IND messages while the
// trace is on. SimulatedCapi serves it in process; the remote CAPI server
// serves it over TCP.
//
// At full speed the model costs no allocation and little locking per frame:
// the feeder reads frames in batches without the lock and queues a batch
// under one lock; the queue is a ring whose slots keep their buffers, so a
// taken message hands its old buffer back to the slot it came from and the
// next indication is built into it; the application ID and the end of the
// replay can be read without the lock, and so can whether a message waits,
// which is written only when that changes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/SlotRing.h"
#include "capture/CaptureReader.h"
#include "protocol/ByteString.h"

namespace velmar {

class TraceDriverModel {
 public:
  struct Options {
    // Replay pace: 1 keeps the capture's pacing, 2 twice as fast, 0 as fast as possible.
    double Speed = 1.0;
    // The feeder waits while this many messages are queued (bounds memory when replaying fast).
    size_t MaxQueued = 4096;
    // Faults, for tests.
    bool RefuseRegister = false;        // Register fails with CapiRegOSResourceErr
    bool NeverConfirmTraceOff = false;  // the trace-off request gets no CONF
  };

  struct Message {
    ByteString Octets;     // one complete CAPI message, Total length at octets 0-1
    int64_t TimeUsec = 0;  // capture time for an indication, 0 otherwise
    bool IsFrame = false;  // an indication that carries a captured frame
  };

  TraceDriverModel(std::unique_ptr<FrameSource> Source, Options Opts);
  ~TraceDriverModel();  // stops the feeder

  unsigned Register(uint32_t& ApplID);
  void Release();
  // Handles one message from the application (a MANUFACTURER_REQ): queues
  // its CONF; the trace-on request starts the feeder, the trace-off request
  // stops it.
  unsigned Put(const uint8_t* Octets, size_t Length);
  // Takes the next queued message; false when none is queued. Out's old
  // octets are kept for a later message (their buffer is reused).
  bool Take(Message& Out);
  // Waits until a message is queued (true) or TimeoutMs passed (false);
  // TimeoutMs < 0 waits without a bound.
  bool WaitQueued(int TimeoutMs);

  // Replay control: while paused, no frame is queued (the pacing then goes
  // on from where it stood); a new speed (as Options::Speed) applies from
  // the next frame on.
  void SetPaused(bool Paused);
  bool Paused() const;
  void SetSpeed(double Speed);
  double Speed() const;
  // Frames taken by the application so far.
  size_t FramesDelivered() const;

  bool ReplayComplete() const;
  std::string ReplayError() const;
  // What the source noted without failing (records skipped, frames cut at
  // the snapshot length), once it is exhausted; empty if nothing.
  std::string ReplayWarning() const;
  uint32_t ApplID() const;
  bool TraceOn() const;
  // Messages queued and not yet taken.
  size_t Queued() const;

  // The longest frame an indication carries: a message holds at most 0xFFFF
  // octets, of which the head takes 24, the long length form 3 and the
  // direction word 2. A longer frame is cut to this, counted, and said in
  // ReplayWarning.
  static constexpr size_t MaxFrameLength = 65506;
  // Warning with the note of FramesCut frames cut to MaxFrameLength behind
  // it (Warning unchanged for none): what ReplayWarning says.
  static std::string WithCutNote(std::string Warning, uint64_t FramesCut);
  // Builds the MANUFACTURER_IND of one frame (record = direction word + frame;
  // a frame too long for a CAPI message is cut to what fits).
  static ByteString BuildIndication(uint32_t ApplID, uint16_t MessageNumber, const CapturedFrame& Frame);
  // The same, written over Out (whose buffer is reused).
  static void BuildIndication(ByteString& Out, uint32_t ApplID, uint16_t MessageNumber, const CapturedFrame& Frame);
  // Direction words of the trace record.
  static constexpr uint16_t NetworkSideWord = 0x0880;
  static constexpr uint16_t UserSideWord = 0x0000;

 private:
  void Feed();
  // FMutex held: brings FNonEmpty up to date. It is written only when the
  // queue turns empty or stops being empty, so while messages keep coming
  // its cache line stays in every reader's cache.
  void Counted() {
    const bool NonEmpty = !FQueue.empty();
    if (FNonEmpty.load(std::memory_order_relaxed) != NonEmpty) FNonEmpty.store(NonEmpty, std::memory_order_release);
  }

  std::unique_ptr<FrameSource> FSource;
  Options FOptions;
  std::thread FFeeder;
  // Read for every message and rarely written: a cache line of its own, so
  // that the traffic on the queue does not push it out of the readers' caches.
  alignas(64) std::atomic<uint32_t> FApplID{0};  // written under FMutex
  // A message is queued (FMutex; readable without it): what the signal
  // thread looks at for every frame.
  std::atomic<bool> FNonEmpty{false};
  alignas(64) mutable std::mutex FMutex;
  SlotRing<Message> FQueue;           // first in, first out; the slots keep their buffers
  std::condition_variable FQueuedCv;  // a message was queued
  std::condition_variable FSpaceCv;   // the queue has room, or the trace went off
  bool FTraceOn = false;
  bool FStopFeeder = false;
  bool FPaused = false;
  uint64_t FPaceChanges = 0;  // counts pauses, resumptions and speed changes
  // The end of the replay, readable without the lock (written under it):
  // once FSourceDone is set, FFramesQueued no longer changes.
  std::atomic<bool> FSourceDone{false};
  std::atomic<size_t> FFramesQueued{0};
  std::atomic<size_t> FFramesTaken{0};
  std::string FError;
  std::string FWarning;
  uint16_t FMessageNumber = 0;
  uint64_t FFramesCut = 0;  // by the feeder: frames longer than MaxFrameLength
};

}  // namespace velmar
