#include "capi/TraceDriverModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "capi/Capi20.h"

namespace velmar {

namespace {

constexpr size_t HeaderLength = 8;
constexpr size_t IndRecordOffset = 24;    // octet 24: the record's length, then the record
constexpr size_t MaxMessageLength = 0xFFFF;  // the Total length is a word
constexpr size_t LongFormFrom = 255;      // records of this length use 0xFF + word
constexpr uint16_t OurApplID = 1;

// What an indication carries in the fields the trace component does not examine.
constexpr uint32_t IndController = 1;
constexpr uint32_t IndParameter1 = 0;
constexpr uint32_t IndParameter2 = 1;

void AppendWord(ByteString& S, size_t Value) {
  S.push_back(static_cast<char>(Value & 0xFF));
  S.push_back(static_cast<char>((Value >> 8) & 0xFF));
}

void AppendDword(ByteString& S, uint32_t Value) {
  AppendWord(S, Value & 0xFFFF);
  AppendWord(S, Value >> 16);
}

void SetWord(ByteString& S, size_t At, size_t Value) {
  S[At] = static_cast<char>(Value & 0xFF);
  S[At + 1] = static_cast<char>((Value >> 8) & 0xFF);
}

size_t Word(const uint8_t* At) { return static_cast<size_t>(At[0]) | (static_cast<size_t>(At[1]) << 8); }

}  // namespace

TraceDriverModel::TraceDriverModel(std::unique_ptr<FrameSource> Source, Options Opts)
    : FSource(std::move(Source)), FOptions(Opts) {
  if (FOptions.MaxQueued == 0) FOptions.MaxQueued = 1;
}

TraceDriverModel::~TraceDriverModel() {
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    FStopFeeder = true;
  }
  FSpaceCv.notify_all();
  FQueuedCv.notify_all();
  if (FFeeder.joinable()) FFeeder.join();
}

unsigned TraceDriverModel::Register(uint32_t& ApplID) {
  std::lock_guard<std::mutex> Lock(FMutex);
  if (FOptions.RefuseRegister) {
    ApplID = 0;
    return CapiRegOSResourceErr;
  }
  if (FApplID != 0) return 0x1001;  // one application only: "too many applications"
  FApplID = OurApplID;
  ApplID = FApplID;
  return CapiNoError;
}

void TraceDriverModel::Release() {
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    // The application is gone: its queue with it, and the trace goes off.
    // Indications dropped here were never fetched, so the replay does not
    // count as complete.
    FApplID = 0;
    FTraceOn = false;
    FQueue.clear();
  }
  FSpaceCv.notify_all();
}

unsigned TraceDriverModel::Put(const uint8_t* Octets, size_t Length) {
  if (Octets == nullptr || Length < 12) return 0x1102;  // illegal command or message length
  Length = std::min(Length, Word(Octets));
  if (Length < 12 || Octets[4] != CapiManufacturer || Octets[5] != CapiReq) return 0x1102;

  // The confirmation echoes the message number, controller, ManuID and the
  // two AVM parameters, then an empty structure.
  ByteString Conf;
  Conf.reserve(25);
  AppendWord(Conf, 0);  // Total length, set below
  AppendWord(Conf, 0);  // ApplID, set below
  Conf.push_back(static_cast<char>(CapiManufacturer));
  Conf.push_back(static_cast<char>(CapiConf));
  for (size_t I = 6; I < 24; ++I) Conf.push_back(I < Length ? static_cast<char>(Octets[I]) : '\0');
  Conf.push_back('\0');
  SetWord(Conf, 0, Conf.size());

  // AVM's trace request: ManuID "AVM!", parameter 3 with at least one data
  // octet; a non-zero first data octet switches the trace on, zero off.
  const bool TraceRequest = Length >= 26 && std::memcmp(Octets + 12, "AVM!", 4) == 0 && Octets[24] >= 1;
  const bool SwitchOn = TraceRequest && Octets[25] != 0;

  {
    std::lock_guard<std::mutex> Lock(FMutex);
    if (FApplID == 0) return CapiIllAppNr;
    SetWord(Conf, 2, FApplID);
    const bool Confirm = !(TraceRequest && !SwitchOn && FOptions.NeverConfirmTraceOff);
    if (Confirm) FQueue.push_back(Message{std::move(Conf), 0, false});
    if (TraceRequest) {
      FTraceOn = SwitchOn;
      if (SwitchOn && !FFeeder.joinable() && FSource) FFeeder = std::thread([this] { Feed(); });
    }
  }
  FQueuedCv.notify_all();
  FSpaceCv.notify_all();
  return CapiNoError;
}

bool TraceDriverModel::Take(Message& Out) {
  bool WakeFeeder;
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    if (FQueue.empty()) return false;
    Out = std::move(FQueue.front());
    FQueue.pop_front();
    if (Out.IsFrame) ++FFramesTaken;
    // A feeder held back by a full queue is woken once the queue has drained
    // to half, not at every take: it then refills in one go.
    const size_t LowWater = FOptions.MaxQueued / 2;
    WakeFeeder = FQueue.size() == LowWater;
  }
  if (WakeFeeder) FSpaceCv.notify_all();
  return true;
}

bool TraceDriverModel::WaitQueued(int TimeoutMs) {
  std::unique_lock<std::mutex> Lock(FMutex);
  auto Ready = [this] { return !FQueue.empty(); };
  if (TimeoutMs < 0) {
    FQueuedCv.wait(Lock, Ready);
    return true;
  }
  return FQueuedCv.wait_for(Lock, std::chrono::milliseconds(TimeoutMs), Ready);
}

bool TraceDriverModel::ReplayComplete() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FSourceDone && FFramesTaken == FFramesQueued;
}

std::string TraceDriverModel::ReplayError() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FError;
}

std::string TraceDriverModel::ReplayWarning() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FWarning;
}

uint32_t TraceDriverModel::ApplID() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FApplID;
}

bool TraceDriverModel::TraceOn() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FTraceOn;
}

size_t TraceDriverModel::Queued() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FQueue.size();
}

ByteString TraceDriverModel::BuildIndication(uint32_t ApplID, uint16_t MessageNumber, const CapturedFrame& Frame) {
  // A message holds at most 0xFFFF octets; the long form needs 3 length octets.
  const size_t MaxFrame = MaxMessageLength - IndRecordOffset - 3 - 2;
  const size_t FrameLength = std::min(Frame.Frame.size(), MaxFrame);
  const size_t RecordLength = 2 + FrameLength;
  const bool LongForm = RecordLength >= LongFormFrom;
  const size_t Total = IndRecordOffset + (LongForm ? 3 : 1) + RecordLength;

  ByteString S;
  S.reserve(Total);
  AppendWord(S, Total);
  AppendWord(S, ApplID & 0xFFFF);
  S.push_back(static_cast<char>(CapiManufacturer));
  S.push_back(static_cast<char>(CapiInd));
  AppendWord(S, MessageNumber);
  AppendDword(S, IndController);
  S.append("AVM!", 4);
  AppendDword(S, IndParameter1);
  AppendDword(S, IndParameter2);
  if (LongForm) {
    S.push_back(static_cast<char>(0xFF));
    AppendWord(S, RecordLength);
  } else {
    S.push_back(static_cast<char>(RecordLength));
  }
  AppendWord(S, Frame.MessageDirection == 1 ? NetworkSideWord : UserSideWord);
  S.append(Frame.Frame, 0, FrameLength);
  static_assert(HeaderLength + 16 == IndRecordOffset);
  return S;
}

void TraceDriverModel::Feed() {
  using Clock = std::chrono::steady_clock;
  const bool Paced = FOptions.Speed > 0 && std::isfinite(FOptions.Speed);
  CapturedFrame Frame;
  bool Have = false;       // Frame was read and is not queued yet
  bool Anchored = false;   // the pacing clock runs
  Clock::time_point AnchorTime;
  int64_t AnchorUsec = 0;

  std::unique_lock<std::mutex> Lock(FMutex);
  for (;;) {
    FSpaceCv.wait(Lock, [this] { return FStopFeeder || (FTraceOn && FQueue.size() < FOptions.MaxQueued); });
    if (FStopFeeder) return;

    if (!Have) {
      Lock.unlock();
      const bool Got = FSource->Next(Frame);
      Lock.lock();
      if (!Got) {
        FSourceDone = true;
        FError = FSource->Error();
        FWarning = FSource->Warning();
        return;
      }
      Have = true;
    }

    if (Paced) {
      if (!Anchored) {
        AnchorTime = Clock::now();
        AnchorUsec = Frame.TimeUsec;
        Anchored = true;
      }
      // Capture time since the anchor, divided by the speed; a capture going
      // back in time is not waited for, and no gap is waited for longer than a day.
      const double GapUsec = std::clamp(static_cast<double>(Frame.TimeUsec - AnchorUsec) / FOptions.Speed, 0.0,
                                        86400.0 * 1e6);
      const auto Due = AnchorTime + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double, std::micro>(GapUsec));
      FSpaceCv.wait_until(Lock, Due, [this] { return FStopFeeder || !FTraceOn; });
      if (FStopFeeder) return;
      if (!FTraceOn) {
        Anchored = false;  // the pacing starts afresh when the trace comes on again
        continue;
      }
    }
    if (!FTraceOn || FQueue.size() >= FOptions.MaxQueued) continue;

    FQueue.push_back(Message{BuildIndication(FApplID, ++FMessageNumber, Frame), Frame.TimeUsec, true});
    ++FFramesQueued;
    Have = false;
    FQueuedCv.notify_all();
  }
}

}  // namespace velmar
