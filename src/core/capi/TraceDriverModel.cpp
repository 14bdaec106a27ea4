#include "capi/TraceDriverModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "capi/Capi20.h"
#include "util/Bytes.h"

namespace velmar {

namespace {

constexpr size_t HeaderLength = 8;
constexpr size_t IndRecordOffset = 24;       // octet 24: the record's length, then the record
constexpr size_t MaxMessageLength = 0xFFFF;  // the Total length is a word
constexpr size_t LongFormFrom = 255;         // records of this length use 0xFF + word
constexpr uint16_t OurApplID = 1;

// What an indication carries in the fields the trace component does not examine.
constexpr uint32_t IndController = 1;
constexpr uint32_t IndParameter1 = 0;
constexpr uint32_t IndParameter2 = 1;

// Frames the feeder reads without the lock before it queues them under one.
constexpr size_t FeedBatch = 64;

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
  if (FApplID.load(std::memory_order_relaxed) != 0) return CapiRegTooManyApplications;  // one application only
  FApplID.store(OurApplID, std::memory_order_release);
  ApplID = OurApplID;
  return CapiNoError;
}

void TraceDriverModel::Release() {
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    // The application is gone: its queue with it, and the trace goes off.
    // Indications dropped here were never fetched, so the replay does not
    // count as complete.
    FApplID.store(0, std::memory_order_release);
    FTraceOn = false;
    FQueue.clear();
    Counted();
  }
  FSpaceCv.notify_all();
}

unsigned TraceDriverModel::Put(const uint8_t* Octets, size_t Length) {
  if (Octets == nullptr || Length < 12) return CapiIllCmdOrMsgLength;
  Length = std::min<size_t>(Length, ByteReader(Octets, 2).Le16());
  if (Length < 12 || Octets[4] != CapiManufacturer || Octets[5] != CapiReq) return CapiIllCmdOrMsgLength;

  // The confirmation echoes the message number, controller, ManuID and the
  // two AVM parameters, then an empty structure.
  ByteString Conf;
  Conf.reserve(25);
  ByteWriter W(Conf);
  W.Le16(0).Le16(0).U8(CapiManufacturer).U8(CapiConf);  // Total length and ApplID set below
  for (size_t I = 6; I < 24; ++I) W.U8(I < Length ? Octets[I] : 0);
  W.U8(0);
  W.PatchLe16(0, static_cast<unsigned>(Conf.size()));

  // AVM's trace request: ManuID "AVM!", parameter 3 with at least one data
  // octet; a non-zero first data octet switches the trace on, zero off.
  const bool TraceRequest = Length >= 26 && std::memcmp(Octets + 12, "AVM!", 4) == 0 && Octets[24] >= 1;
  const bool SwitchOn = TraceRequest && Octets[25] != 0;

  {
    std::lock_guard<std::mutex> Lock(FMutex);
    const uint32_t Id = FApplID.load(std::memory_order_relaxed);
    if (Id == 0) return CapiIllAppNr;
    W.PatchLe16(2, Id);
    const bool Confirm = !(TraceRequest && !SwitchOn && FOptions.NeverConfirmTraceOff);
    if (Confirm) {
      Message& Slot = FQueue.push_back();
      Slot.Octets = std::move(Conf);
      Slot.TimeUsec = 0;
      Slot.IsFrame = false;
      Counted();
    }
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
    // The feeder may hold the lock while it queues a batch: a plain wait
    // (the benchmarks found spinning on it first 1.5 times faster at full
    // replay speed, millions of frames a second either way, too little to keep).
    std::unique_lock<std::mutex> Lock(FMutex);
    if (FQueue.empty()) return false;
    // Out takes the message, the slot keeps Out's old buffer for a later one.
    std::swap(Out, FQueue.front());
    FQueue.pop_front();
    Counted();
    // The next message was written by the feeder on another processor: ask
    // for its octets now, so that they are at hand when it is taken.
    if (!FQueue.empty()) __builtin_prefetch(FQueue.front().Octets.data());
    if (Out.IsFrame) FFramesTaken.store(FFramesTaken.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    // A feeder held back by a full queue is woken once the queue has drained
    // to half, not at every take: it then refills in one go.
    const size_t LowWater = FOptions.MaxQueued / 2;
    WakeFeeder = FQueue.size() == LowWater;
  }
  if (WakeFeeder) FSpaceCv.notify_all();
  return true;
}

bool TraceDriverModel::WaitQueued(int TimeoutMs) {
  if (FNonEmpty.load(std::memory_order_acquire)) return true;
  std::unique_lock<std::mutex> Lock(FMutex);
  auto Ready = [this] { return !FQueue.empty(); };
  if (TimeoutMs < 0) {
    FQueuedCv.wait(Lock, Ready);
    return true;
  }
  return FQueuedCv.wait_for(Lock, std::chrono::milliseconds(TimeoutMs), Ready);
}

void TraceDriverModel::SetPaused(bool Paused) {
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    if (FPaused == Paused) return;
    FPaused = Paused;
    ++FPaceChanges;
  }
  FSpaceCv.notify_all();
}

bool TraceDriverModel::Paused() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FPaused;
}

void TraceDriverModel::SetSpeed(double Speed) {
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    FOptions.Speed = Speed;
    ++FPaceChanges;
  }
  FSpaceCv.notify_all();
}

double TraceDriverModel::Speed() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FOptions.Speed;
}

size_t TraceDriverModel::FramesDelivered() const { return FFramesTaken.load(std::memory_order_acquire); }

bool TraceDriverModel::ReplayComplete() const {
  // Done first: from then on the count of queued frames is final.
  if (!FSourceDone.load(std::memory_order_acquire)) return false;
  return FFramesTaken.load(std::memory_order_acquire) == FFramesQueued.load(std::memory_order_acquire);
}

std::string TraceDriverModel::ReplayError() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FError;
}

std::string TraceDriverModel::ReplayWarning() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FWarning;
}

uint32_t TraceDriverModel::ApplID() const { return FApplID.load(std::memory_order_acquire); }

bool TraceDriverModel::TraceOn() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FTraceOn;
}

size_t TraceDriverModel::Queued() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FQueue.size();
}

ByteString TraceDriverModel::BuildIndication(uint32_t ApplID, uint16_t MessageNumber, const CapturedFrame& Frame) {
  ByteString S;
  BuildIndication(S, ApplID, MessageNumber, Frame);
  return S;
}

std::string TraceDriverModel::WithCutNote(std::string Warning, uint64_t FramesCut) {
  if (FramesCut == 0) return Warning;
  // Said as the source says the frames cut at its snapshot length.
  Warning += (Warning.empty() ? "" : " ") + std::to_string(FramesCut) + " Rahmen sind l\u00e4nger als " +
             std::to_string(MaxFrameLength) +
             " Oktette, die ein Trace-Datensatz einer CAPI-Nachricht h\u00e4lt; sie werden nur mit ihren "
             "ersten " +
             std::to_string(MaxFrameLength) + " Oktetten gezeigt.";
  return Warning;
}

void TraceDriverModel::BuildIndication(ByteString& S, uint32_t ApplID, uint16_t MessageNumber,
                                       const CapturedFrame& Frame) {
  static_assert(MaxFrameLength == MaxMessageLength - IndRecordOffset - 3 - 2);
  const size_t FrameLength = std::min(Frame.Frame.size(), MaxFrameLength);
  const size_t RecordLength = 2 + FrameLength;
  const bool LongForm = RecordLength >= LongFormFrom;
  const size_t Total = IndRecordOffset + (LongForm ? 3 : 1) + RecordLength;

  // Written in place: the buffer is sized once (it usually has the room
  // already, from the message it held before) and filled octet by octet.
  S.resize(Total);
  char* P = S.data();
  const auto Put = [&P](size_t Value) { *P++ = static_cast<char>(Value & 0xFF); };
  const auto PutWord = [&Put](size_t Value) {
    Put(Value);
    Put(Value >> 8);
  };
  const auto PutDword = [&PutWord](uint32_t Value) {
    PutWord(Value & 0xFFFF);
    PutWord(Value >> 16);
  };
  PutWord(Total);
  PutWord(ApplID & 0xFFFF);
  Put(CapiManufacturer);
  Put(CapiInd);
  PutWord(MessageNumber);
  PutDword(IndController);
  for (const char C : {'A', 'V', 'M', '!'}) *P++ = C;
  PutDword(IndParameter1);
  PutDword(IndParameter2);
  if (LongForm) {
    Put(0xFF);
    PutWord(RecordLength);
  } else {
    Put(RecordLength);
  }
  PutWord(Frame.MessageDirection == 1 ? NetworkSideWord : UserSideWord);
  if (FrameLength > 0) std::memcpy(P, Frame.Frame.data(), FrameLength);
  static_assert(HeaderLength + 16 == IndRecordOffset);
}

void TraceDriverModel::Feed() {
  using Clock = std::chrono::steady_clock;
  // Paced: the speed (which may change while the feeder runs) keeps the
  // capture's gaps, divided by it; one frame is read and queued at a time.
  auto IsPaced = [this] { return FOptions.Speed > 0 && std::isfinite(FOptions.Speed); };
  bool Paced = true;  // set under the lock before the first frame
  // Frames read and not yet queued, with their indications (built without
  // the lock, for application BuiltFor): Frames[First .. First + Count).
  // They wait there while the queue is full or the trace is off, and none
  // is lost. A queued indication leaves its slot's old buffer in Built.
  std::vector<CapturedFrame> Frames(FeedBatch);
  std::vector<Message> Built(Frames.size());
  uint32_t BuiltFor = 0;
  size_t First = 0;
  size_t Count = 0;
  bool SourceEnded = false;  // no frame behind the ones read
  bool Anchored = false;     // the pacing clock runs
  Clock::time_point AnchorTime;
  int64_t AnchorUsec = 0;
  bool AnyQueued = false;  // LastQueuedUsec holds the time of the last frame queued
  int64_t LastQueuedUsec = 0;
  uint64_t SeenChange = ~uint64_t{0};  // never a count: the first round takes the pace

  std::unique_lock<std::mutex> Lock(FMutex);
  for (;;) {
    FSpaceCv.wait(Lock, [this] { return FStopFeeder || (FTraceOn && !FPaused && FQueue.size() < FOptions.MaxQueued); });
    if (FStopFeeder) return;
    if (SeenChange != FPaceChanges) {
      // Paused and resumed, or a new speed: the pacing goes on from now,
      // from the last frame queued, so that the gap still to wait keeps its
      // share and nothing already waited is waited again.
      SeenChange = FPaceChanges;
      Paced = IsPaced();
      if (Anchored && AnyQueued) {
        AnchorTime = Clock::now();
        AnchorUsec = LastQueuedUsec;
      } else {
        Anchored = false;
      }
    }

    if (Count == 0 && !SourceEnded) {
      // As many as the queue has room for (one when paced), read without the lock.
      const size_t Want = Paced ? 1 : std::min(Frames.size(), FOptions.MaxQueued - FQueue.size());
      BuiltFor = FApplID.load(std::memory_order_relaxed);
      Lock.unlock();
      First = 0;
      while (Count < Want) {
        if (!FSource->Next(Frames[Count])) {
          SourceEnded = true;
          break;
        }
        if (Frames[Count].Frame.size() > MaxFrameLength) ++FFramesCut;
        Message& M = Built[Count];
        BuildIndication(M.Octets, BuiltFor, ++FMessageNumber, Frames[Count]);
        M.TimeUsec = Frames[Count].TimeUsec;
        M.IsFrame = true;
        ++Count;
      }
      // The main thread holds the lock only for a take at a time.
      Lock.lock();
    }
    if (Count == 0 && SourceEnded) {
      FError = FSource->Error();
      FWarning = WithCutNote(FSource->Warning(), FFramesCut);
      FSourceDone.store(true, std::memory_order_release);
      return;
    }

    if (Paced) {
      const CapturedFrame& Frame = Frames[First];
      if (!Anchored) {
        AnchorTime = Clock::now();
        AnchorUsec = Frame.TimeUsec;
        Anchored = true;
      }
      // Capture time since the anchor, divided by the speed; a capture going
      // back in time is not waited for, and no gap is waited for longer than a day.
      // The difference is taken in double: a capture may hold any two 64-bit
      // times, whose difference need not fit in 64 bits.
      const double SinceAnchorUsec = static_cast<double>(Frame.TimeUsec) - static_cast<double>(AnchorUsec);
      const double GapUsec = std::clamp(SinceAnchorUsec / FOptions.Speed, 0.0, 86400.0 * 1e6);
      const auto Due =
          AnchorTime + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(GapUsec));
      FSpaceCv.wait_until(Lock, Due,
                          [this, SeenChange] { return FStopFeeder || !FTraceOn || SeenChange != FPaceChanges; });
      if (FStopFeeder) return;
      if (!FTraceOn) {
        Anchored = false;  // the pacing starts afresh when the trace comes on again
        continue;
      }
      if (SeenChange != FPaceChanges) continue;  // paused, or another speed: waited for anew
    }
    if (!FTraceOn || FQueue.size() >= FOptions.MaxQueued) continue;

    // Everything read that fits, under this one lock. An indication built
    // for an application that has since been released is built anew.
    const uint32_t Id = FApplID.load(std::memory_order_relaxed);
    size_t Queued = FFramesQueued.load(std::memory_order_relaxed);
    while (Count > 0 && FQueue.size() < FOptions.MaxQueued) {
      Message& Ready = Built[First];
      if (BuiltFor != Id) BuildIndication(Ready.Octets, Id, ++FMessageNumber, Frames[First]);
      LastQueuedUsec = Frames[First].TimeUsec;
      AnyQueued = true;
      std::swap(FQueue.push_back(), Ready);
      ++Queued;
      ++First;
      --Count;
      if (Paced) break;  // the next one waits for its time
    }
    BuiltFor = Id;
    FFramesQueued.store(Queued, std::memory_order_release);
    Counted();
    FQueuedCv.notify_all();
  }
}

}  // namespace velmar
