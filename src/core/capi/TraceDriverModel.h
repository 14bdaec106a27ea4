#pragma once
// The model of a CAPI driver with AVM's D-channel trace, independent of any
// transport: one application, a queue of messages for it, and a feeder
// thread that turns captured frames into MANUFACTURER_IND messages while the
// trace is on. SimulatedCapi serves it in process; the remote CAPI server
// serves it over TCP.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
    bool RefuseRegister = false;      // Register fails with CapiRegOSResourceErr
    bool NeverConfirmTraceOff = false;  // the trace-off request gets no CONF
  };

  struct Message {
    ByteString Octets;    // one complete CAPI message, Total length at octets 0-1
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
  // Takes the next queued message; false when none is queued.
  bool Take(Message& Out);
  // Waits until a message is queued (true) or TimeoutMs passed (false);
  // TimeoutMs < 0 waits without a bound.
  bool WaitQueued(int TimeoutMs);

  bool ReplayComplete() const;
  std::string ReplayError() const;
  // What the source noted without failing (records skipped, frames cut at
  // the snapshot length), once it is exhausted; empty if nothing.
  std::string ReplayWarning() const;
  uint32_t ApplID() const;
  bool TraceOn() const;
  // Messages queued and not yet taken.
  size_t Queued() const;

  // Builds the MANUFACTURER_IND of one frame (record = direction word + frame;
  // a frame too long for a CAPI message is cut to what fits).
  static ByteString BuildIndication(uint32_t ApplID, uint16_t MessageNumber, const CapturedFrame& Frame);
  // Direction words of the trace record.
  static constexpr uint16_t NetworkSideWord = 0x0880;
  static constexpr uint16_t UserSideWord = 0x0000;

 private:
  void Feed();

  std::unique_ptr<FrameSource> FSource;
  Options FOptions;
  mutable std::mutex FMutex;
  std::condition_variable FQueuedCv;   // a message was queued
  std::condition_variable FSpaceCv;    // the queue has room, or the trace went off
  std::deque<Message> FQueue;
  std::thread FFeeder;
  uint32_t FApplID = 0;
  bool FTraceOn = false;
  bool FStopFeeder = false;
  bool FSourceDone = false;
  size_t FFramesQueued = 0;
  size_t FFramesTaken = 0;
  std::string FError;
  std::string FWarning;
  uint16_t FMessageNumber = 0;
};

}  // namespace velmar
