#include "capi/capi20comp.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <utility>

namespace velmar {

namespace {

// CAPI_REGISTER arguments.
constexpr unsigned RegMessageBufferSize = 1024;
constexpr unsigned RegMaxLogicalConnection = 1;
constexpr unsigned RegMaxBDataBlocks = 10;
constexpr unsigned RegMaxBDataLen = 2048;

// Offsets inside a CAPI message.
constexpr size_t OffTotalLength = 0;
constexpr size_t OffCommand = 4;
constexpr size_t OffSubcommand = 5;
constexpr size_t OffRecordLength = 24;
constexpr size_t OffRecord = 25;
// The long form of a structure length: 0xFF, then a little-endian word.
constexpr uint8_t LongLengthMark = 0xFF;
constexpr size_t OffLongRecord = 27;

void PutWord(uint8_t* At, uint32_t Value) {
  At[0] = static_cast<uint8_t>(Value & 0xFF);
  At[1] = static_cast<uint8_t>((Value >> 8) & 0xFF);
}

void PutDword(uint8_t* At, uint32_t Value) {
  PutWord(At, Value & 0xFFFF);
  PutWord(At + 2, Value >> 16);
}

size_t Word(const uint8_t* At) { return static_cast<size_t>(At[0]) | (static_cast<size_t>(At[1]) << 8); }

// The fields both trace requests share (octets 0-24); octets 25-31 are left zero.
void BuildRequestHead(uint8_t (&Buffer)[32], uint32_t ApplID, uint8_t Parameter3Length) {
  std::memset(Buffer, 0, sizeof Buffer);
  PutWord(Buffer + 0, 32);               // Total length: the whole buffer
  PutWord(Buffer + 2, ApplID & 0xFFFF);  // ApplID
  Buffer[4] = CapiManufacturer;          // Command
  Buffer[5] = CapiReq;                   // Subcommand
  PutWord(Buffer + 6, 1);                // Message number
  PutDword(Buffer + 8, 1);               // Controller
  std::memcpy(Buffer + 12, "AVM!", 4);   // ManuID
  PutDword(Buffer + 16, 0);              // AVM parameter 1
  PutDword(Buffer + 20, 1);              // AVM parameter 2
  Buffer[24] = Parameter3Length;         // AVM parameter 3: data octets that follow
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
  // (every later call would fail with 0x1101).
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
      ReportLost(Code, "CAPI_WAIT_FOR_SIGNAL failed: " + CapiErrorText(Code));
    }
    return 0;
  }
  if (Msg != WM_USER) return DefWindowProc(Msg, WParam, LParam);
  if (!FMessageHandler) return 0;  // not registered: nothing to fetch

  // Exactly one message per WM_USER.
  const uint8_t* Message = nullptr;
  const unsigned Result = FCapi.GetMessage(FCapiApplID, &Message);
  if (Result != CapiNoError || Message == nullptr) {
    // A signal that fetches nothing. Once this happens many times in a row,
    // the wait returns at once while nothing can be fetched (libcapi20 does
    // so when a remote peer has closed): CAPI is lost, stop the loop.
    if (FOptions.LostAfterEmptyFetches > 0 && ++FEmptyFetches >= FOptions.LostAfterEmptyFetches &&
        !FMessageHandler->FLost.load()) {
      FMessageHandler->FLost.store(true);
      if (!Stopping) {
        ReportLost(Result, "CAPI_GET_MESSAGE fetched nothing after " + std::to_string(FEmptyFetches) +
                               " signals in a row: " + CapiErrorText(Result));
      }
    }
    return 0;
  }
  FEmptyFetches = 0;

  if (Stopping) return 0;
  if (Word(Message + OffTotalLength) <= OffSubcommand) return 0;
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
  BuildRequestHead(Buffer, ApplID, 4);
  Buffer[25] = 0x80;
  Buffer[26] = 0x0C;
  Buffer[27] = 0x00;
  Buffer[28] = 0x00;
}

void TCapi20xs::BuildTraceOffRequest(uint8_t (&Buffer)[32], uint32_t ApplID) {
  BuildRequestHead(Buffer, ApplID, 1);
  Buffer[25] = 0x00;
}

bool TCapi20xs::ReadTraceIndication(const uint8_t* Message, int32_t& MessageDirection, ByteString& Frame) {
  // Nothing behind the Total length is read.
  const size_t TotalLength = Word(Message + OffTotalLength);
  if (TotalLength <= OffRecordLength) return false;
  if (Message[OffCommand] != CapiManufacturer || Message[OffSubcommand] != CapiInd) return false;

  size_t Length = Message[OffRecordLength];
  size_t Start = OffRecord;
  if (Length == LongLengthMark) {
    if (TotalLength < OffLongRecord) return false;
    Length = Word(Message + OffRecord);
    Start = OffLongRecord;
  }
  Length = std::min(Length, TotalLength - Start);
  if (Length < 2) return false;  // no complete direction word

  const uint8_t* Record = Message + Start;
  MessageDirection = (Record[0] == 0x80 && Record[1] == 0x08) ? 1 : 0;
  Frame.assign(reinterpret_cast<const char*>(Record + 2), Length - 2);
  return true;
}

}  // namespace velmar
