// The simulated CAPI driver: the indications it builds, its answers to
// requests, the feeder (trace on and off, pacing, the bounded queue) and the
// in-process CAPI that serves it.
#include "capi/TraceDriverModel.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "CapiTestSupport.h"
#include "capi/SimulatedCapi.h"
#include "capi/capi20comp.h"

namespace velmar {
namespace {

using namespace std::chrono_literals;
using test::Octets;

uint8_t At(const ByteString& S, size_t I) { return static_cast<uint8_t>(S[I]); }
size_t WordAt(const ByteString& S, size_t I) { return At(S, I) | (static_cast<size_t>(At(S, I + 1)) << 8); }

CapturedFrame Frame(int64_t TimeUsec, int32_t Direction, ByteString FrameOctets) {
  return CapturedFrame{TimeUsec, Direction, std::move(FrameOctets)};
}

// Frames numbered 0..Count-1 (the number in the frame's first two octets), 1 ms apart.
std::vector<CapturedFrame> Numbered(int Count) {
  std::vector<CapturedFrame> Frames;
  for (int I = 0; I < Count; ++I) {
    Frames.push_back(Frame(1000 * I, I % 2, ByteString{static_cast<char>(I & 0xFF), static_cast<char>(I >> 8), 0x03}));
  }
  return Frames;
}

int NumberOf(const TraceDriverModel::Message& M) {
  // Record at 25 (short form): direction word, then the frame.
  return At(M.Octets, 27) | (At(M.Octets, 28) << 8);
}

Octets Request(bool On) {
  uint8_t B[32];
  if (On) {
    TCapi20xs::BuildTraceOnRequest(B, 1);
  } else {
    TCapi20xs::BuildTraceOffRequest(B, 1);
  }
  return Octets(B, B + 32);
}

// ---------------------------------------------------------------------------
// Indications

struct BuildCase {
  size_t FrameLength;
  int32_t Direction;
  bool LongForm;
};
void PrintTo(const BuildCase& C, std::ostream* Os) {
  *Os << "frame of " << C.FrameLength << " octets, direction " << C.Direction;
}

class BuildIndication : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildIndication, LaysOutTheTraceRecordAtOctet24) {
  const BuildCase& C = GetParam();
  ByteString FrameOctets;
  for (size_t I = 0; I < C.FrameLength; ++I) FrameOctets.push_back(static_cast<char>(I % 3 == 0 ? 0 : I));
  const ByteString M = TraceDriverModel::BuildIndication(0x0102, 0x0A0B, Frame(5, C.Direction, FrameOctets));

  const size_t RecordLength = C.FrameLength + 2;
  const size_t RecordAt = C.LongForm ? 27 : 25;
  ASSERT_EQ(M.size(), RecordAt + RecordLength);
  EXPECT_EQ(WordAt(M, 0), M.size());  // Total length: the whole message
  EXPECT_EQ(WordAt(M, 2), 0x0102u);
  EXPECT_EQ(At(M, 4), CapiManufacturer);
  EXPECT_EQ(At(M, 5), CapiInd);
  EXPECT_EQ(WordAt(M, 6), 0x0A0Bu);
  EXPECT_EQ(M.substr(12, 4), "AVM!");
  if (C.LongForm) {
    EXPECT_EQ(At(M, 24), 0xFF);
    EXPECT_EQ(WordAt(M, 25), RecordLength);
  } else {
    EXPECT_EQ(At(M, 24), RecordLength);
  }
  const uint16_t Word = C.Direction == 1 ? TraceDriverModel::NetworkSideWord : TraceDriverModel::UserSideWord;
  EXPECT_EQ(WordAt(M, RecordAt), Word);
  EXPECT_EQ(M.substr(RecordAt + 2), FrameOctets);

  // And the component reads back what went in.
  int32_t Direction = -1;
  ByteString Read;
  ASSERT_TRUE(TCapi20xs::ReadTraceIndication(reinterpret_cast<const uint8_t*>(M.data()), Direction, Read));
  EXPECT_EQ(Direction, C.Direction);
  EXPECT_EQ(Read, FrameOctets);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BuildIndication,
                         ::testing::Values(BuildCase{0, 1, false}, BuildCase{3, 0, false}, BuildCase{252, 1, false},
                                           BuildCase{253, 0, true}, BuildCase{254, 1, true}, BuildCase{2000, 0, true}));

TEST(BuildIndication, NetworkSideWordIsLittleEndian8008) {
  const ByteString M = TraceDriverModel::BuildIndication(1, 1, Frame(0, 1, "x"));
  EXPECT_EQ(At(M, 25), 0x80);
  EXPECT_EQ(At(M, 26), 0x08);
}

// ---------------------------------------------------------------------------
// Requests and confirmations

class DriverModel : public ::testing::Test {
 protected:
  void Make(std::vector<CapturedFrame> Frames, TraceDriverModel::Options Options = {}, std::string FailAtEnd = {}) {
    Model = std::make_unique<TraceDriverModel>(
        std::make_unique<test::VectorFrameSource>(std::move(Frames), std::move(FailAtEnd)), Options);
    uint32_t Id = 0;
    ASSERT_EQ(Model->Register(Id), CapiNoError);
    ASSERT_NE(Id, 0u);
  }
  unsigned Put(const Octets& M) { return Model->Put(M.data(), M.size()); }
  // The next message, waiting for it; fails the test if none comes.
  TraceDriverModel::Message Next() {
    TraceDriverModel::Message M;
    EXPECT_TRUE(Model->WaitQueued(20000));
    EXPECT_TRUE(Model->Take(M));
    return M;
  }
  // The feeder finds the end of the capture shortly after the last frame.
  bool WaitReplayComplete() {
    for (int I = 0; I < 20000 && !Model->ReplayComplete(); ++I) std::this_thread::sleep_for(1ms);
    return Model->ReplayComplete();
  }
  static TraceDriverModel::Options Fast(size_t MaxQueued = 4096) {
    TraceDriverModel::Options O;
    O.Speed = 0;
    O.MaxQueued = MaxQueued;
    return O;
  }
  std::unique_ptr<TraceDriverModel> Model;
};

TEST_F(DriverModel, ConfirmsEveryManufacturerRequest) {
  Make({}, Fast());
  Octets Other = Request(true);
  std::memcpy(Other.data() + 12, "XYZ!", 4);  // another manufacturer: confirmed, the trace stays off
  Other[6] = 0x33;                            // message number, echoed
  const std::vector<std::pair<Octets, bool>> Requests = {
      {Other, false}, {Request(true), true}, {Request(false), false}};
  for (const auto& [R, TraceOnAfter] : Requests) {
    ASSERT_EQ(Put(R), CapiNoError);
    const auto M = Next();
    EXPECT_FALSE(M.IsFrame);
    EXPECT_EQ(At(M.Octets, 4), CapiManufacturer);
    EXPECT_EQ(At(M.Octets, 5), CapiConf);
    EXPECT_EQ(WordAt(M.Octets, 0), M.Octets.size());
    EXPECT_EQ(At(M.Octets, 6), R[6]);
    EXPECT_EQ(M.Octets.substr(12, 4), ByteString(R.begin() + 12, R.begin() + 16));
    EXPECT_EQ(Model->TraceOn(), TraceOnAfter);
  }
}

TEST_F(DriverModel, RefusesWhatIsNotAManufacturerRequest) {
  Make({}, Fast());
  Octets Listen = Request(true);
  Listen[4] = 0x05;  // LISTEN_REQ
  EXPECT_EQ(Put(Listen), CapiIllCmdOrMsgLength);
  Octets Short = Request(true);
  Short[0] = 10;  // shorter than a header with a controller
  EXPECT_EQ(Put(Short), CapiIllCmdOrMsgLength);
  EXPECT_EQ(Model->Queued(), 0u);
  Model->Release();
  EXPECT_EQ(Put(Request(true)), CapiIllAppNr);
}

TEST_F(DriverModel, IndicationsOnlyBetweenTraceOnAndTraceOff) {
  // A small queue holds the feeder back, so that the capture is not used up
  // before the trace goes off.
  Make(Numbered(200), Fast(4));
  ASSERT_EQ(Put(Request(true)), CapiNoError);
  EXPECT_FALSE(Next().IsFrame);  // the confirmation
  int Expected = 0;
  for (; Expected < 10; ++Expected) {
    const auto M = Next();
    ASSERT_TRUE(M.IsFrame);
    EXPECT_EQ(NumberOf(M), Expected);
  }
  ASSERT_EQ(Put(Request(false)), CapiNoError);
  // Indications queued before the trace went off stay queued; then its
  // confirmation, then nothing.
  for (;;) {
    const auto M = Next();
    if (!M.IsFrame) break;
    EXPECT_EQ(NumberOf(M), Expected++);
  }
  EXPECT_FALSE(Model->WaitQueued(50));
  EXPECT_FALSE(Model->TraceOn());

  // On again: the replay goes on where it stopped, no frame lost.
  ASSERT_EQ(Put(Request(true)), CapiNoError);
  EXPECT_FALSE(Next().IsFrame);
  while (Expected < 200) {
    const auto M = Next();
    ASSERT_TRUE(M.IsFrame);
    ASSERT_EQ(NumberOf(M), Expected++);
  }
  EXPECT_TRUE(WaitReplayComplete());
}

// Buffers are reused from message to message and the queue's ring grows
// past its first size and wraps: every indication still arrives whole, in
// order, with no octet left over from a longer message before it.
TEST_F(DriverModel, EveryIndicationArrivesWholeAndInOrderThroughReusedBuffers) {
  constexpr int Count = 3000;
  std::vector<CapturedFrame> Frames;
  for (int I = 0; I < Count; ++I) {
    // Lengths from 2 to 300 octets in a scrambled order, long and short mixed.
    const size_t Length = 2 + static_cast<size_t>((I * 7919) % 299);
    ByteString Content(Length, static_cast<char>(0xA0 + I % 16));
    Content[0] = static_cast<char>(I & 0xFF);
    Content[1] = static_cast<char>(I >> 8);
    Frames.push_back(Frame(1000 * I, I % 2, std::move(Content)));
  }
  const std::vector<CapturedFrame> Expected = Frames;
  Make(std::move(Frames), Fast(100));
  ASSERT_EQ(Put(Request(true)), CapiNoError);
  EXPECT_FALSE(Next().IsFrame);
  TraceDriverModel::Message M;
  for (int I = 0; I < Count; ++I) {
    ASSERT_TRUE(Model->WaitQueued(20000));
    ASSERT_TRUE(Model->Take(M));
    ASSERT_TRUE(M.IsFrame);
    ASSERT_EQ(M.Octets, TraceDriverModel::BuildIndication(1, static_cast<uint16_t>(I + 1), Expected[I]))
        << "frame " << I;
    ASSERT_EQ(M.TimeUsec, Expected[I].TimeUsec);
    // Now and then the feeder gets ahead and fills the queue.
    if (I % 500 == 0) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(WaitReplayComplete());
}

TEST_F(DriverModel, NoIndicationBeforeTraceOn) {
  Make(Numbered(3), Fast());
  EXPECT_FALSE(Model->WaitQueued(50));
  EXPECT_FALSE(Model->ReplayComplete());
}

TEST_F(DriverModel, TheQueueIsBounded) {
  Make(Numbered(100), Fast(3));
  ASSERT_EQ(Put(Request(true)), CapiNoError);
  // The confirmation and two indications fill the queue; the feeder waits.
  for (int I = 0; I < 20000 && Model->Queued() < 3; ++I) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(Model->Queued(), 3u);
}

TEST_F(DriverModel, NeverConfirmTraceOffLeavesTheTraceOffUnanswered) {
  TraceDriverModel::Options O = Fast();
  O.NeverConfirmTraceOff = true;
  Make({}, O);
  ASSERT_EQ(Put(Request(true)), CapiNoError);
  EXPECT_FALSE(Next().IsFrame);
  ASSERT_EQ(Put(Request(false)), CapiNoError);
  EXPECT_FALSE(Model->TraceOn());
  EXPECT_FALSE(Model->WaitQueued(20));
}

TEST(DriverModelRegister, RefusedWhenToldAndOneApplicationOnly) {
  TraceDriverModel::Options O;
  O.RefuseRegister = true;
  TraceDriverModel Refusing(nullptr, O);
  uint32_t Id = 99;
  EXPECT_EQ(Refusing.Register(Id), CapiRegOSResourceErr);
  EXPECT_EQ(Id, 0u);

  TraceDriverModel Model(nullptr, {});
  ASSERT_EQ(Model.Register(Id), CapiNoError);
  uint32_t Second = 0;
  EXPECT_NE(Model.Register(Second), CapiNoError);
  Model.Release();
  EXPECT_EQ(Model.Register(Second), CapiNoError);
}

TEST_F(DriverModel, ReplayCompleteOnlyOnceEveryFrameWasFetched) {
  Make(Numbered(2), Fast(), "capture truncated in record 3");
  ASSERT_EQ(Put(Request(true)), CapiNoError);
  EXPECT_FALSE(Next().IsFrame);
  EXPECT_TRUE(Next().IsFrame);
  EXPECT_FALSE(Model->ReplayComplete());
  EXPECT_TRUE(Next().IsFrame);
  EXPECT_TRUE(WaitReplayComplete());
  EXPECT_EQ(Model->ReplayError(), "capture truncated in record 3");
}

// A frame longer than an indication can carry is cut and said, as a frame
// cut at a capture's snapshot length is; the frame just short enough is not.
TEST_F(DriverModel, FramesCutToWhatAnIndicationCarriesAreSaid) {
  const size_t Max = TraceDriverModel::MaxFrameLength;
  Make({Frame(1, 0, std::string(Max, 'a')), Frame(2, 1, std::string(Max + 1, 'b')),
        Frame(3, 0, std::string(70000, 'c'))},
       Fast());
  ASSERT_EQ(Put(Request(true)), CapiNoError);
  EXPECT_FALSE(Next().IsFrame);
  for (int I = 0; I < 3; ++I) {
    const auto M = Next();
    EXPECT_TRUE(M.IsFrame);
    EXPECT_EQ(M.Octets.size(), 0xFFFFu);
  }
  EXPECT_TRUE(WaitReplayComplete());
  EXPECT_EQ(Model->ReplayError(), "");
  EXPECT_EQ(Model->ReplayWarning(),
            "2 Rahmen sind l\u00e4nger als 65506 Oktette, die ein Trace-Datensatz einer CAPI-Nachricht h\u00e4lt; sie "
            "werden nur mit ihren ersten 65506 Oktetten gezeigt.");
}

// ---------------------------------------------------------------------------
// Pacing

struct PaceCase {
  const char* Name;
  double Speed;
  int64_t GapUsec;    // capture time between the two frames
  int64_t AtLeastMs;  // the second indication comes no sooner after the trace-on request
};
void PrintTo(const PaceCase& C, std::ostream* Os) { *Os << C.Name; }

class Pacing : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Pacing, SpacesIndicationsByCaptureTimeOverSpeed) {
  const PaceCase& C = GetParam();
  TraceDriverModel::Options O;
  O.Speed = C.Speed;
  TraceDriverModel Model(std::make_unique<test::VectorFrameSource>(std::vector<CapturedFrame>{
                             Frame(10'000'000, 0, "a"), Frame(10'000'000 + C.GapUsec, 1, "b")}),
                         O);
  uint32_t Id = 0;
  ASSERT_EQ(Model.Register(Id), CapiNoError);
  const Octets On = Request(true);
  const auto Start = std::chrono::steady_clock::now();  // the pacing clock starts after this
  ASSERT_EQ(Model.Put(On.data(), On.size()), CapiNoError);
  TraceDriverModel::Message M;
  ASSERT_TRUE(Model.Take(M));  // the confirmation
  ASSERT_TRUE(Model.WaitQueued(20000));
  ASSERT_TRUE(Model.Take(M));
  ASSERT_TRUE(M.IsFrame);
  // Bounded well beyond the expected gap; a replay that ignored the speed
  // would keep the second frame for at least a quarter of an hour.
  ASSERT_TRUE(Model.WaitQueued(20000));
  const auto Waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
  ASSERT_TRUE(Model.Take(M));
  EXPECT_EQ(M.TimeUsec, 10'000'000 + C.GapUsec);
  EXPECT_GE(Waited.count(), C.AtLeastMs);
}

INSTANTIATE_TEST_SUITE_P(Speeds, Pacing,
                         ::testing::Values(PaceCase{"CapturePace", 1.0, 100'000, 100},
                                           PaceCase{"TenTimes", 10.0, 1'000'000, 100},
                                           PaceCase{"TenThousandTimes", 10000.0, 1'000'000'000, 100},
                                           PaceCase{"AsFastAsPossible", 0.0, 3'600'000'000, 0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Times at both ends of the 64-bit range: their difference does not fit in
// 64 bits. A capture going back in time is not waited for, however far back.
TEST(PacingExtremes, TimesAtTheEndsOfTheRangeAreNotWaitedForBackwards) {
  TraceDriverModel::Options O;
  O.Speed = 1.0;
  constexpr int64_t Max = std::numeric_limits<int64_t>::max();
  constexpr int64_t Min = std::numeric_limits<int64_t>::min();
  TraceDriverModel Model(std::make_unique<test::VectorFrameSource>(
                             std::vector<CapturedFrame>{Frame(Max, 0, "a"), Frame(Min, 1, "b"), Frame(Max, 0, "c")}),
                         O);
  uint32_t Id = 0;
  ASSERT_EQ(Model.Register(Id), CapiNoError);
  const Octets On = Request(true);
  ASSERT_EQ(Model.Put(On.data(), On.size()), CapiNoError);
  TraceDriverModel::Message M;
  ASSERT_TRUE(Model.Take(M));  // the confirmation
  for (const int64_t Expected : {Max, Min, Max}) {
    ASSERT_TRUE(Model.WaitQueued(20000));
    ASSERT_TRUE(Model.Take(M));
    EXPECT_TRUE(M.IsFrame);
    EXPECT_EQ(M.TimeUsec, Expected);
  }
}

// ---------------------------------------------------------------------------
// SimulatedCapi

TEST(SimulatedCapi, OnlyItsApplicationIsServed) {
  SimulatedCapi Capi(std::make_unique<test::VectorFrameSource>(std::vector<CapturedFrame>{}));
  uint32_t Id = 0;
  ASSERT_EQ(Capi.Register(1024, 1, 10, 2048, &Id), CapiNoError);
  const Octets On = Request(true);
  const uint8_t* M = nullptr;
  EXPECT_EQ(Capi.PutMessage(Id + 1, On.data()), CapiIllAppNr);
  EXPECT_EQ(Capi.GetMessage(Id + 1, &M), CapiIllAppNr);
  EXPECT_EQ(Capi.WaitForSignal(Id + 1, 0), CapiIllAppNr);
  EXPECT_EQ(Capi.Release(Id + 1), CapiIllAppNr);
  EXPECT_EQ(Capi.WaitForSignal(Id, 10), CapiReceiveQueueEmpty);
  EXPECT_EQ(Capi.GetMessage(Id, &M), CapiReceiveQueueEmpty);
  EXPECT_EQ(Capi.Release(Id), CapiNoError);
  EXPECT_EQ(Capi.PutMessage(Id, On.data()), CapiIllAppNr);
}

TEST(SimulatedCapi, AFetchedMessageStaysValidUntilTheNextFetch) {
  TraceDriverModel::Options O;
  O.Speed = 0;
  SimulatedCapi Capi(std::make_unique<test::VectorFrameSource>(Numbered(50)), O);
  uint32_t Id = 0;
  ASSERT_EQ(Capi.Register(1024, 1, 10, 2048, &Id), CapiNoError);
  std::vector<uint8_t> On(CapiPutBufferSize, 0);
  const Octets Req = Request(true);
  std::copy(Req.begin(), Req.end(), On.begin());
  On[2] = static_cast<uint8_t>(Id);
  ASSERT_EQ(Capi.PutMessage(Id, On.data()), CapiNoError);
  EXPECT_EQ(Capi.LastFetchedTimeUsec(), 0);

  const uint8_t* Conf = nullptr;
  ASSERT_EQ(Capi.WaitForSignal(Id, 20000), CapiNoError);
  ASSERT_EQ(Capi.GetMessage(Id, &Conf), CapiNoError);
  const Octets Copy(Conf, Conf + (Conf[0] | (Conf[1] << 8)));
  EXPECT_EQ(Copy[5], CapiConf);
  EXPECT_EQ(Capi.LastFetchedTimeUsec(), 0);  // a confirmation carries no capture time
  // The feeder queues more meanwhile; the fetched message is untouched.
  while (Capi.Model().Queued() < 10) std::this_thread::yield();
  EXPECT_EQ(Octets(Conf, Conf + Copy.size()), Copy);

  for (int Fetched = 0; Fetched < 50; ++Fetched) {
    EXPECT_FALSE(Capi.ReplayComplete());
    const uint8_t* Ind = nullptr;
    ASSERT_EQ(Capi.WaitForSignal(Id, 20000), CapiNoError);
    ASSERT_EQ(Capi.GetMessage(Id, &Ind), CapiNoError);
    EXPECT_EQ(Ind[5], CapiInd);
    EXPECT_EQ(Capi.LastFetchedTimeUsec(), 1000 * Fetched);
  }
  // The feeder finds the end of the capture shortly after the last frame.
  for (int I = 0; I < 20000 && !Capi.ReplayComplete(); ++I) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(Capi.ReplayComplete());
  EXPECT_EQ(Capi.ReplayError(), "");
  const uint8_t* None = nullptr;
  EXPECT_EQ(Capi.WaitForSignal(Id, 0), CapiReceiveQueueEmpty);
  EXPECT_EQ(Capi.GetMessage(Id, &None), CapiReceiveQueueEmpty);
}

// ---------------------------------------------------------------------------
// Replay control

// A capture whose second frame lies an hour after the first, replayed at
// capture pace: only a change of speed brings it; a pause holds everything.
TEST(ReplayControl, PauseHoldsFramesAndANewSpeedAppliesToTheFrameWaiting) {
  TraceDriverModel::Options O;
  O.Speed = 1.0;
  TraceDriverModel Model(std::make_unique<test::VectorFrameSource>(std::vector<CapturedFrame>{
                             Frame(10'000'000, 0, "a"), Frame(3'610'000'000, 1, "b"), Frame(3'610'000'001, 0, "c")}),
                         O);
  uint32_t Id = 0;
  ASSERT_EQ(Model.Register(Id), CapiNoError);
  Model.SetPaused(true);
  EXPECT_TRUE(Model.Paused());
  const Octets On = Request(true);
  ASSERT_EQ(Model.Put(On.data(), On.size()), CapiNoError);
  TraceDriverModel::Message M;
  ASSERT_TRUE(Model.Take(M));  // the confirmation
  EXPECT_FALSE(M.IsFrame);
  EXPECT_FALSE(Model.WaitQueued(200)) << "a frame was queued while paused";

  Model.SetPaused(false);
  ASSERT_TRUE(Model.WaitQueued(20000));
  ASSERT_TRUE(Model.Take(M));
  EXPECT_EQ(M.TimeUsec, 10'000'000);
  EXPECT_FALSE(Model.WaitQueued(200)) << "the hour's gap was not waited for";

  Model.SetSpeed(0.0);
  EXPECT_EQ(Model.Speed(), 0.0);
  for (const int64_t Expected : {3'610'000'000, 3'610'000'001}) {
    ASSERT_TRUE(Model.WaitQueued(20000));
    ASSERT_TRUE(Model.Take(M));
    EXPECT_EQ(M.TimeUsec, Expected);
  }
  EXPECT_EQ(Model.FramesDelivered(), 3u);
}

// From as fast as possible to capture pace in the middle of a replay: the
// frames still to come are paced again.
TEST(ReplayControl, SlowingDownPacesTheRest) {
  std::vector<CapturedFrame> Frames;
  for (int i = 0; i < 3000; ++i) Frames.push_back(Frame(int64_t{i} * 3'600'000'000, i % 2, "x"));
  TraceDriverModel::Options O;
  O.Speed = 0.0;
  O.MaxQueued = 16;
  TraceDriverModel Model(std::make_unique<test::VectorFrameSource>(Frames), O);
  uint32_t Id = 0;
  ASSERT_EQ(Model.Register(Id), CapiNoError);
  const Octets On = Request(true);
  ASSERT_EQ(Model.Put(On.data(), On.size()), CapiNoError);
  TraceDriverModel::Message M;
  ASSERT_TRUE(Model.Take(M));  // the confirmation
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(Model.WaitQueued(20000));
    ASSERT_TRUE(Model.Take(M));
  }
  Model.SetSpeed(1.0);
  // What was queued before the change (at most the queue's bound) may still
  // come; then an hour's gap.
  size_t Taken = 100;
  while (Model.WaitQueued(300)) {
    ASSERT_TRUE(Model.Take(M));
    ++Taken;
  }
  EXPECT_LE(Taken, 100u + 16);
  EXPECT_FALSE(Model.ReplayComplete());
}

}  // namespace
}  // namespace velmar
