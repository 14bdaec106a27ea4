#pragma once
// TCapi20xs: the CAPI trace component, and TCapiMessageHandler, its signal
// thread.
//
// Construction registers with CAPI, starts the signal thread and sends the
// trace-on MANUFACTURER_REQ. The signal thread only waits for CAPI signals
// and forwards each to the component's hidden message window with a
// synchronous SendMessage; on the owner thread MessageWindowProc fetches
// exactly one message per forward and turns a trace indication into one
// OnLayer2Message call. Because the forward is synchronous, frames are
// handled one at a time, in arrival order, without locks.
//
// Destruction sets the stop flag, sends the trace-off request and waits for
// the signal thread while serving sent messages: the confirmation of the
// trace-off request provides the last signal. The wait is bounded. From the
// moment the stop flag is set no frame is delivered and no error reported:
// the owner may already have destroyed what its handlers call.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "capi/Capi20.h"
#include "capi/MessageWindow.h"
#include "protocol/ByteString.h"

namespace velmar {

class TCapi20xs;

// Sent by the signal thread instead of WM_USER when its wait fails (WParam:
// the CAPI result); the loop then ends and the component reports CAPI lost.
inline constexpr uint32_t WM_CAPI_WAIT_FAILED = WM_USER + 1;

class TCapiMessageHandler {
 public:
  // Created suspended; Start() runs SignalLoop on a new thread.
  TCapiMessageHandler(Capi20Api& Capi, std::chrono::milliseconds WaitSlice);
  ~TCapiMessageHandler();  // joins the thread if it still runs

  void Start();
  void Terminate() { FTerminated.store(true); }  // the stop flag
  bool Terminated() const { return FTerminated.load(); }
  bool Finished() const { return FFinished.load(); }
  // Tells the loop to end at its next timed-out wait even though no forward
  // came (used when the trace-off request is never confirmed).
  void Abandon() { FAbandoned.store(true); }
  void Join();

  uint32_t FCapiApplID = 0;
  TMessageWindow* FMessageWindow = nullptr;

  // Set by the main thread when CAPI is found lost; the loop ends.
  std::atomic<bool> FLost{false};
  // Forwards in a row that fetched nothing (main thread): a CAPI whose wait
  // keeps signalling with nothing to fetch is not lost for that, but the
  // loop then waits a little between forwards instead of spinning.
  std::atomic<unsigned> FSpuriousRun{0};
  // The last error result of the wait, if the loop ended because of one.
  std::atomic<unsigned> FWaitError{0};

 protected:
  void SignalLoop();

 private:
  Capi20Api& FCapi;
  std::chrono::milliseconds FWaitSlice;
  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FAbandoned{false};
  std::atomic<bool> FFinished{false};
};

struct TCapi20xsOptions {
  // How long the destructor waits for the confirmation of the trace-off
  // request before it gives up on the signal thread.
  std::chrono::milliseconds StopBound{3000};
  // The signal thread waits in slices of this length, so that it can be
  // abandoned; a slice that times out is not forwarded.
  std::chrono::milliseconds WaitSlice{200};
};

class TCapi20xs {
 public:
  using TOnLayer2Message =
      std::function<void(TCapi20xs* Sender, int32_t MessageDirection, const ByteString& Q921Message)>;
  // Reports that CAPI failed while tracing (on the owner thread).
  using TOnCapiError = std::function<void(TCapi20xs* Sender, unsigned ErrorCode, const std::string& What)>;
  // Says, once for each kind, that CAPI dropped a damaged message (on the
  // owner thread); the trace goes on.
  using TOnCapiNotice = std::function<void(TCapi20xs* Sender, const std::string& What)>;

  // Registers, starts the signal thread and sends the trace-on request. When
  // the registration fails, no thread is started and RegisterError() holds
  // the CAPI result; the component then delivers nothing.
  explicit TCapi20xs(Capi20Api& Capi, TCapi20xsOptions Options = {});
  ~TCapi20xs();

  TCapi20xs(const TCapi20xs&) = delete;
  TCapi20xs& operator=(const TCapi20xs&) = delete;

  TOnLayer2Message OnLayer2Message;
  TOnCapiError OnCapiError;
  TOnCapiNotice OnCapiNotice;

  unsigned RegisterError() const { return FRegisterError; }
  // The result of putting the trace-on request (0 when it was accepted).
  unsigned TraceOnError() const { return FTraceOnError; }
  bool Registered() const { return FRegisterError == CapiNoError; }
  uint32_t CapiApplID() const { return FCapiApplID; }
  // True once the signal thread has ended (lost CAPI, or destruction).
  bool SignalThreadEnded() const;
  // Messages dropped as damaged, by CAPI or by the component.
  uint64_t DroppedMessages() const { return FDropped + FCapi.DroppedMessages(); }

  // The hidden message window; the owner connects its wake-up to its event
  // loop, or serves it directly.
  TMessageWindow& MessageWindow() { return *FMessageWindow; }

  intptr_t MessageWindowProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam);

  // Builds the two 32-octet requests (octets 29-31 are zero).
  static void BuildTraceOnRequest(uint8_t (&Buffer)[32], uint32_t ApplID);
  static void BuildTraceOffRequest(uint8_t (&Buffer)[32], uint32_t ApplID);

  // Reads a trace indication: false unless Message is a MANUFACTURER_IND
  // with a record of at least two octets. The record length is octet 24 or,
  // when that is 0xFF, the two octets behind it; it is cut to what the
  // message's Total length holds. Nothing behind the Total length is read;
  // a Total length below 25 gives false.
  static bool ReadTraceIndication(const uint8_t* Message, int32_t& MessageDirection, ByteString& Frame);

 private:
  unsigned PutRequest(const uint8_t (&Request)[32]);
  void ReportLost(unsigned Code, const std::string& What);
  void PassNotices(bool Stopping);

  Capi20Api& FCapi;
  TCapi20xsOptions FOptions;
  uint32_t FCapiApplID = 0;
  unsigned FRegisterError = CapiNoError;
  unsigned FTraceOnError = CapiNoError;
  std::unique_ptr<TCapiMessageHandler> FMessageHandler;
  std::unique_ptr<TMessageWindow> FMessageWindow;
  uint64_t FDropped = 0;  // fetches that failed with the message lost
  bool FLostReported = false;
  ByteString FFrame;         // the frame being delivered, its buffer reused
  bool FDelivering = false;  // OnLayer2Message runs with FFrame
};

// Some CAPI libraries copy far more than the message from the pointer they
// are given (libcapi20's remote modules read up to 2176 octets): requests
// are always handed over at the start of a zero-filled buffer of this size.
inline constexpr size_t CapiPutBufferSize = 2176;

}  // namespace velmar
