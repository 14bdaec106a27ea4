#pragma once
// Helpers for the CAPI tests (frames from a list: testing/FrameSources.h): a scripted CAPI
// for odd driver behaviour, a recorder around any CAPI, message builders
// and a loop that serves the component's message window.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "capi/Capi20.h"
#include "capi/capi20comp.h"
#include "capture/CaptureReader.h"
#include "protocol/ByteString.h"
#include "testing/FrameSources.h"

namespace velmar::test {

using Octets = std::vector<uint8_t>;

inline Octets ToOctets(ByteView S) { return Octets(S.begin(), S.end()); }
inline ByteString ToBytes(const Octets& O) { return ByteString(O.begin(), O.end()); }

// A CAPI message of 24 octets of header and fields, then Tail (the length
// octet or octets of the record and the record, or anything else).
inline Octets Message(uint8_t Command, uint8_t Subcommand, const Octets& Tail, const char* ManuID = "AVM!") {
  Octets M(24, 0);
  M[2] = 0x01;  // ApplID 1
  M[4] = Command;
  M[5] = Subcommand;
  M[6] = 0x05;  // message number
  M[8] = 0x01;  // controller 1
  std::memcpy(M.data() + 12, ManuID, 4);
  M.insert(M.end(), Tail.begin(), Tail.end());
  const size_t Total = M.size();
  M[0] = static_cast<uint8_t>(Total & 0xFF);
  M[1] = static_cast<uint8_t>(Total >> 8);
  return M;
}

// A MANUFACTURER_IND whose trace record is Record (short or long length form).
inline Octets Indication(const Octets& Record, const char* ManuID = "AVM!") {
  Octets Tail;
  if (Record.size() < 255) {
    Tail.push_back(static_cast<uint8_t>(Record.size()));
  } else {
    Tail = {0xFF, static_cast<uint8_t>(Record.size() & 0xFF), static_cast<uint8_t>(Record.size() >> 8)};
  }
  Tail.insert(Tail.end(), Record.begin(), Record.end());
  return Message(CapiManufacturer, CapiInd, Tail, ManuID);
}

// A CAPI that does what a test tells it. Messages are handed out from heap
// buffers of exactly their size, so that reading past one is caught.
class ScriptedCapi final : public Capi20Api {
 public:
  // Scripted behaviour (set before the component is built, unless noted).
  unsigned RegisterResult = CapiNoError;
  uint32_t RegisterApplID = 0x1234;
  unsigned PutResult = CapiNoError;
  bool ConfirmRequests = true;                       // every put queues a MANUFACTURER_CONF
  bool HoldSignals = false;                          // the wait signals nothing until the trace-off request
  std::atomic<unsigned> WaitFailsWith{CapiNoError};  // non-zero: the wait returns it at once
  std::atomic<bool> WaitAlwaysReady{false};          // the wait returns 0 at once
  std::atomic<unsigned> GetFailsWith{CapiNoError};   // non-zero: every fetch returns it
  std::atomic<int> GetFailsNext{0};                  // the next N fetches return 0x1104

  // What happened.
  struct Registration {
    unsigned MessageBufferSize, MaxLogicalConnection, MaxBDataBlocks, MaxBDataLen;
  };
  std::vector<Registration> Registrations;
  std::vector<Octets> Puts;  // each the first CapiPutBufferSize octets behind the pointer
  std::vector<uint32_t> PutApplIDs;
  std::vector<uint32_t> Releases;
  std::atomic<int> WaitCalls{0};
  std::atomic<int> GetCalls{0};

  void Queue(Octets M) {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      FQueue.push_back(std::move(M));
    }
    FCv.notify_all();
  }
  size_t QueuedCount() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FQueue.size();
  }

  unsigned Register(unsigned MessageBufferSize, unsigned MaxLogicalConnection, unsigned MaxBDataBlocks,
                    unsigned MaxBDataLen, uint32_t* ApplID) override {
    Registrations.push_back({MessageBufferSize, MaxLogicalConnection, MaxBDataBlocks, MaxBDataLen});
    *ApplID = RegisterResult == CapiNoError ? RegisterApplID : 0;
    return RegisterResult;
  }
  unsigned Release(uint32_t ApplID) override {
    Releases.push_back(ApplID);
    return CapiNoError;
  }
  unsigned PutMessage(uint32_t ApplID, const uint8_t* M) override {
    // Reads as much as libcapi20's remote modules do: a request in a
    // smaller buffer is caught by AddressSanitizer.
    Puts.emplace_back(M, M + CapiPutBufferSize);
    PutApplIDs.push_back(ApplID);
    if (PutResult != CapiNoError) return PutResult;
    const bool TraceOff = M[25] == 0x00;
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      if (ConfirmRequests) FQueue.push_back(Message(CapiManufacturer, CapiConf, {0}));
      if (TraceOff) FTraceOffSeen = true;
    }
    FCv.notify_all();
    return CapiNoError;
  }
  unsigned GetMessage(uint32_t, const uint8_t** M) override {
    ++GetCalls;
    if (GetFailsWith.load() != CapiNoError) return GetFailsWith.load();
    if (GetFailsNext.load() > 0) {
      --GetFailsNext;
      return CapiReceiveQueueEmpty;
    }
    std::lock_guard<std::mutex> Lock(FMutex);
    if (FQueue.empty()) return CapiReceiveQueueEmpty;
    FFetched = std::move(FQueue.front());
    FQueue.pop_front();
    *M = FFetched.data();
    return CapiNoError;
  }
  unsigned WaitForSignal(uint32_t, int TimeoutMs) override {
    ++WaitCalls;
    if (WaitFailsWith.load() != CapiNoError) return WaitFailsWith.load();
    if (WaitAlwaysReady.load()) return CapiNoError;
    std::unique_lock<std::mutex> Lock(FMutex);
    auto Ready = [this] { return !FQueue.empty() && (!HoldSignals || FTraceOffSeen); };
    if (TimeoutMs < 0) {
      FCv.wait(Lock, Ready);
      return CapiNoError;
    }
    return FCv.wait_for(Lock, std::chrono::milliseconds(TimeoutMs), Ready) ? CapiNoError : CapiReceiveQueueEmpty;
  }
  std::string Name() const override { return "scripted CAPI"; }

 private:
  std::mutex FMutex;
  std::condition_variable FCv;
  std::deque<Octets> FQueue;
  Octets FFetched;
  bool FTraceOffSeen = false;
};

// Passes every call on to another CAPI and records what went through.
class RecordingCapi final : public Capi20Api {
 public:
  explicit RecordingCapi(Capi20Api& Inner) : FInner(Inner) {}

  std::vector<Octets> Puts;     // the request's Total length octets
  std::vector<Octets> Fetched;  // each fetched message, Total length octets
  std::vector<uint32_t> Releases;
  std::atomic<int> WaitCalls{0};  // counted on entry
  std::atomic<int> WaitTimeouts{0};
  std::atomic<int> WaitSignals{0};

  unsigned Register(unsigned A, unsigned B, unsigned C, unsigned D, uint32_t* ApplID) override {
    return FInner.Register(A, B, C, D, ApplID);
  }
  unsigned Release(uint32_t ApplID) override {
    Releases.push_back(ApplID);
    return FInner.Release(ApplID);
  }
  unsigned PutMessage(uint32_t ApplID, const uint8_t* M) override {
    Puts.emplace_back(M, M + (M[0] | (M[1] << 8)));
    return FInner.PutMessage(ApplID, M);
  }
  unsigned GetMessage(uint32_t ApplID, const uint8_t** M) override {
    const unsigned Result = FInner.GetMessage(ApplID, M);
    if (Result == CapiNoError) {
      std::lock_guard<std::mutex> Lock(FMutex);
      Fetched.emplace_back(*M, *M + ((*M)[0] | ((*M)[1] << 8)));
    }
    return Result;
  }
  unsigned WaitForSignal(uint32_t ApplID, int TimeoutMs) override {
    ++WaitCalls;
    const unsigned Result = FInner.WaitForSignal(ApplID, TimeoutMs);
    if (Result == CapiReceiveQueueEmpty) ++WaitTimeouts;
    if (Result == CapiNoError) ++WaitSignals;
    return Result;
  }
  std::string Name() const override { return FInner.Name(); }

  size_t FetchedCount() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return Fetched.size();
  }

 private:
  Capi20Api& FInner;
  std::mutex FMutex;
};

// Serves the component's message window until Done holds; false if it does
// not within Limit (a guard against a hanging test, not a timing check).
inline bool ServeUntil(TCapi20xs& Component, const std::function<bool()>& Done,
                       std::chrono::milliseconds Limit = std::chrono::seconds(20)) {
  const auto Deadline = std::chrono::steady_clock::now() + Limit;
  while (!Done()) {
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    Component.MessageWindow().WaitAndServe(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace velmar::test
