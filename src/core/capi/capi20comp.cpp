#include "capi/capi20comp.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "util/Bytes.h"

namespace velmar {

namespace {

// CAPI_REGISTER arguments.
constexpr unsigned RegMessageBufferSize = 1024;
constexpr unsigned RegMaxLogicalConnection = 1;
constexpr unsigned RegMaxBDataBlocks = 10;
constexpr unsigned RegMaxBDataLen = 2048;

// Forwards in a row that fetch nothing before the signal loop pauses
// between forwards, and the pause.
constexpr unsigned SpuriousRunBeforePause = 16;
constexpr auto SpuriousPause = std::chrono::milliseconds(10);

// Offsets inside a CAPI message.
constexpr size_t OffCommand = 4;
constexpr size_t OffSubcommand = 5;
constexpr size_t OffRecordLength = 24;
// The long form of a structure length: 0xFF, then a little-endian word.
constexpr uint8_t LongLengthMark = 0xFF;

constexpr size_t RequestLength = 32;
// "AVM!" as the dword of the ManuID field.
constexpr uint32_t AvmManuID = 0x214D5641;

// One trace request: the fields both share, then AVM parameter 3 (its
// length and data octets); the rest of the 32 octets is left zero.
void BuildRequest(uint8_t (&Buffer)[32], uint32_t ApplID, std::initializer_list<CapiField> Parameter3) {
  std::string Octets;
  Octets.reserve(RequestLength);
  AppendCapiFields(Octets, {{"Total length: the whole buffer", 2, RequestLength},
                            {"ApplID", 2, ApplID & 0xFFFF},
                            {"Command", 1, CapiManufacturer},
                            {"Subcommand", 1, CapiReq},
                            {"Message number", 2, 1},
                            {"Controller", 4, 1},
                            {"ManuID", 4, AvmManuID},
                            {"AVM parameter 1", 4, 0},
                            {"AVM parameter 2", 4, 1},
                            {"AVM parameter 3: data octets that follow", 1, static_cast<uint32_t>(Parameter3.size())}});
  AppendCapiFields(Octets, Parameter3);
  Octets.resize(RequestLength, '\0');
  std::memcpy(Buffer, Octets.data(), RequestLength);
}

}  // namespace

// ---------------------------------------------------------------------------
// TCapiMessageHandler

TCapiMessageHandler::TCapiMessageHandler(Capi20Api& Capi, std::chrono::milliseconds WaitSlice)
    : FCapi(Capi), FWaitSlice(WaitSlice) {}

TCapiMessageHandler::~TCapiMessageHandler() {
  Terminate();
  Abandon();
  Join();
}

void TCapiMessageHandler::Start() {
  if (FThread.joinable()) return;
  FThread = std::thread([this] {
    SignalLoop();
    FFinished.store(true);
    // Wakes the owner's WaitServing, which waits for this flag.
    if (FMessageWindow) FMessageWindow->Poke();
  });
}

void TCapiMessageHandler::Join() {
  if (FThread.joinable()) FThread.join();
}

void TCapiMessageHandler::SignalLoop() {
  const int SliceMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(FWaitSlice.count(), 1, INT_MAX));
  for (;;) {
    const unsigned Result = FCapi.WaitForSignal(FCapiApplID, SliceMs);
    if (Result == CapiReceiveQueueEmpty) {
      // A slice ran out: no signal, nothing to forward. Only an abandoned
      // loop (the trace-off request was never confirmed) ends here.
      if (FAbandoned.load()) return;
      continue;
    }
    if (Result != CapiNoError) {
      // The wait fails: waiting again would only spin. Let the owner report
      // it, and end.
      FWaitError.store(Result);
      FMessageWindow->SendMessage(WM_CAPI_WAIT_FAILED, Result, 0);
      return;
    }
    FMessageWindow->SendMessage(WM_USER, 0, 0);
    // The stop flag is tested after each forward, never before a wait.
    if (FTerminated.load() || FLost.load()) return;
    if (FSpuriousRun.load(std::memory_order_relaxed) >= SpuriousRunBeforePause)
      std::this_thread::sleep_for(SpuriousPause);
  }
}

// ---------------------------------------------------------------------------
// TCapi20xs

TCapi20xs::TCapi20xs(Capi20Api& Capi, TCapi20xsOptions Options) : FCapi(Capi), FOptions(Options) {
  FMessageWindow = std::make_unique<TMessageWindow>(
      [this](uint32_t Msg, uintptr_t WParam, intptr_t LParam) { return MessageWindowProc(Msg, WParam, LParam); });

  FRegisterError =
      FCapi.Register(RegMessageBufferSize, RegMaxLogicalConnection, RegMaxBDataBlocks, RegMaxBDataLen, &FCapiApplID);
  // CAPI application IDs start at 1: a "success" that leaves 0 is none
  // (every later call would fail with CapiIllAppNr).
  if (FRegisterError == CapiNoError && FCapiApplID == 0) FRegisterError = CapiIllAppNr;
  if (FRegisterError != CapiNoError) {
    // No CAPI: no signal thread (its wait would fail at once, for ever) and
    // no trace-on request. The owner reads RegisterError().
    FCapiApplID = 0;
    return;
  }

  FMessageHandler = std::make_unique<TCapiMessageHandler>(FCapi, FOptions.WaitSlice);
  FMessageHandler->FCapiApplID = FCapiApplID;
  FMessageHandler->FMessageWindow = FMessageWindow.get();
  // Started before the trace-on request, so that its confirmation is the
  // first message the thread forwards.
  FMessageHandler->Start();

  uint8_t Request[32];
  BuildTraceOnRequest(Request, FCapiApplID);
  FTraceOnError = PutRequest(Request);
}

TCapi20xs::~TCapi20xs() {
  if (FMessageHandler) {
    // 1. From here on nothing is delivered (see MessageWindowProc).
    FMessageHandler->Terminate();

    // 2. The trace-off request; its confirmation provides the last signal.
    uint8_t Request[32];
    BuildTraceOffRequest(Request, FCapiApplID);
    const unsigned PutResult = PutRequest(Request);

    // 3. Wait for the thread, serving its forwards meanwhile. A refused
    // request gets no confirmation, so there is nothing to wait for.
    auto ThreadEnded = [this] { return FMessageHandler->Finished(); };
    const auto Bound = PutResult == CapiNoError ? FOptions.StopBound : std::chrono::milliseconds(0);
    if (!FMessageWindow->WaitServing(ThreadEnded, Bound)) {
      // No confirmation within the bound: the thread ends at the end of its
      // current wait slice. It may still forward one signal, so keep serving.
      FMessageHandler->Abandon();
      FMessageWindow->WaitServing(ThreadEnded, std::chrono::milliseconds::max());
    }

    // 4. Free the thread.
    FMessageHandler->Join();
    FMessageHandler.reset();

    // 5. Whatever still waits in the window's queue.
    FMessageWindow->ServePending();

    // 6. Release the registration.
    FCapi.Release(FCapiApplID);
  }
  // 7. Destroy the message window.
  FMessageWindow.reset();
}

bool TCapi20xs::SignalThreadEnded() const { return !FMessageHandler || FMessageHandler->Finished(); }

unsigned TCapi20xs::PutRequest(const uint8_t (&Request)[32]) {
  // Some CAPI libraries read far more than the message from the pointer
  // they are given: hand the request over at the start of a zero-filled
  // buffer of CapiPutBufferSize octets. Its Total length stays 32.
  std::array<uint8_t, CapiPutBufferSize> Buffer{};
  std::memcpy(Buffer.data(), Request, sizeof Request);
  return FCapi.PutMessage(FCapiApplID, Buffer.data());
}

void TCapi20xs::PassNotices(bool Stopping) {
  for (std::string Notice = FCapi.TakeNotice(); !Notice.empty(); Notice = FCapi.TakeNotice())
    if (!Stopping && OnCapiNotice) OnCapiNotice(this, Notice);
}

void TCapi20xs::ReportLost(unsigned Code, const std::string& What) {
  if (FLostReported) return;
  FLostReported = true;
  if (OnCapiError) OnCapiError(this, Code, What);
}

intptr_t TCapi20xs::MessageWindowProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  // Once the stop flag is set (the first step of destruction) nothing is
  // delivered or reported any more: the owner destroys its components
  // last-created first, so the decoders that the frame router calls may be
  // gone already while the destructor still serves the signal thread.
  // Messages are still fetched, so that the trace-off confirmation ends the
  // thread as it should.
  const bool Stopping = FMessageHandler && FMessageHandler->Terminated();

  if (Msg == WM_CAPI_WAIT_FAILED && FMessageHandler) {
    if (!Stopping) {
      const auto Code = static_cast<unsigned>(WParam);
      const std::string Reason = FCapi.LostReason();
      ReportLost(Code, "CAPI_WAIT_FOR_SIGNAL failed: " + CapiErrorText(Code) + (Reason.empty() ? "" : ": " + Reason));
    }
    return 0;
  }
  if (Msg != WM_USER) return DefWindowProc(Msg, WParam, LParam);
  if (!FMessageHandler) return 0;  // not registered: nothing to fetch

  // Exactly one message per WM_USER.
  const uint8_t* Message = nullptr;
  const unsigned Result = FCapi.GetMessage(FCapiApplID, &Message);
  PassNotices(Stopping);
  const bool Fetched = Result == CapiNoError && Message != nullptr;
  FMessageHandler->FSpuriousRun.store(Fetched ? 0 : FMessageHandler->FSpuriousRun.load(std::memory_order_relaxed) + 1,
                                      std::memory_order_relaxed);
  if (!Fetched) {
    if (CapiResultMeansLost(Result)) {
      // What the connection says: the application is gone. Stop the loop.
      if (!FMessageHandler->FLost.exchange(true) && !Stopping) {
        const std::string Reason = FCapi.LostReason();
        ReportLost(Result, "CAPI_GET_MESSAGE failed: " + CapiErrorText(Result) + (Reason.empty() ? "" : ": " + Reason));
      }
    } else if (Result != CapiReceiveQueueEmpty && Result != CapiNoError && ++FDropped == 1 && !Stopping &&
               OnCapiNotice) {
      // One message could not be delivered (nothing waiting is a spurious
      // wake-up): the trace goes on.
      OnCapiNotice(this, "CAPI_GET_MESSAGE: " + CapiErrorText(Result) + "; weitere werden nur gez\u00e4hlt");
    }
    return 0;
  }

  if (Stopping) return 0;
  if (ByteReader(Message, 2).Le16() <= OffSubcommand) return 0;
  if (Message[OffCommand] != CapiManufacturer || Message[OffSubcommand] != CapiInd) return 0;
  if (!OnLayer2Message) return 0;  // the fetched indication is lost

  // The frame goes into a buffer kept for the next one, so that a frame
  // costs no allocation; a handler that serves the window again while it
  // runs (a modal loop) gets a buffer of its own for the inner frames.
  int32_t MessageDirection = 0;
  ByteString Nested;
  ByteString& Frame = FDelivering ? Nested : FFrame;
  if (!ReadTraceIndication(Message, MessageDirection, Frame)) return 0;
  const bool Outer = !FDelivering;
  FDelivering = true;
  try {
    OnLayer2Message(this, MessageDirection, Frame);
  } catch (...) {
    if (Outer) FDelivering = false;
    throw;
  }
  if (Outer) FDelivering = false;
  return 0;
}

void TCapi20xs::BuildTraceOnRequest(uint8_t (&Buffer)[32], uint32_t ApplID) {
  BuildRequest(Buffer, ApplID,
               {{"trace on", 1, 0x80}, {"data octet 2", 1, 0x0C}, {"data octet 3", 1, 0}, {"data octet 4", 1, 0}});
}

void TCapi20xs::BuildTraceOffRequest(uint8_t (&Buffer)[32], uint32_t ApplID) {
  BuildRequest(Buffer, ApplID, {{"trace off", 1, 0x00}});
}

bool TCapi20xs::ReadTraceIndication(const uint8_t* Message, int32_t& MessageDirection, ByteString& Frame) {
  // Nothing behind the Total length is read.
  const size_t TotalLength = ByteReader(Message, 2).Le16();
  if (TotalLength <= OffRecordLength) return false;
  ByteReader In(Message, TotalLength);
  In.Skip(OffCommand);
  const uint8_t Command = In.U8();
  const uint8_t Subcommand = In.U8();
  if (Command != CapiManufacturer || Subcommand != CapiInd) return false;

  In.Skip(OffRecordLength - OffSubcommand - 1);
  size_t Length = In.U8();
  if (Length == LongLengthMark) {
    Length = In.Le16();
    if (!In.Ok()) return false;
  }
  Length = std::min(Length, In.Remaining());
  if (Length < 2) return false;  // no complete direction word

  const uint8_t Low = In.U8();
  const uint8_t High = In.U8();
  MessageDirection = (Low == 0x80 && High == 0x08) ? 1 : 0;
  const std::string_view Octets = In.Bytes(Length - 2);
  Frame.assign(Octets.data(), Octets.size());
  return true;
}

}  // namespace velmar
