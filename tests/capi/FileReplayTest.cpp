// A file replayed on one thread (velmar-trace's path) delivers exactly what
// the trace component delivers from the simulated driver: every frame in
// order with its direction and octets, a long one cut alike; and it stops
// where it is told to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CapiTestSupport.h"
#include "capi/SimulatedCapi.h"
#include "capi/capi20comp.h"
#include "trace/FileReplay.h"

namespace velmar {
namespace {

struct Delivery {
  int64_t TimeUsec;
  int32_t Direction;
  ByteString Frame;
  bool operator==(const Delivery&) const = default;
};

std::vector<CapturedFrame> Frames() {
  std::vector<CapturedFrame> Out;
  const int32_t Directions[] = {0, 1, 2, -1, 1};
  for (int I = 0; I < 40; ++I) {
    CapturedFrame F;
    F.TimeUsec = 1'000'000 + I * 1'000'000 - (I == 7 ? 5'000'000 : 0);  // one step back in time
    F.MessageDirection = Directions[I % 5];
    F.Frame.assign(static_cast<size_t>(I * 13 % 300), static_cast<char>(I));
    Out.push_back(F);
  }
  // Longer than one CAPI message holds, and empty.
  Out[10].Frame.assign(TraceDriverModel::MaxFrameLength + 100, 'x');
  Out[11].Frame.clear();
  return Out;
}

TEST(FileReplay, DeliversWhatTheTraceComponentDeliversFromTheDriver) {
  std::vector<Delivery> Driven;
  std::string DrivenWarning;
  {
    TraceDriverModel::Options Options;
    Options.Speed = 0;
    SimulatedCapi Driver(std::make_unique<test::VectorFrameSource>(Frames()), Options);
    TCapi20xs Component(Driver);
    Component.OnLayer2Message = [&](TCapi20xs*, int32_t Direction, const ByteString& Frame) {
      Driven.push_back({Driver.LastFetchedTimeUsec(), Direction, Frame});
    };
    ASSERT_TRUE(test::ServeUntil(Component, [&] { return Driver.ReplayComplete(); }));
    DrivenWarning = Driver.ReplayWarning();
  }

  std::vector<Delivery> Direct;
  test::VectorFrameSource Source(Frames());
  const FileReplayEnd End = ReplayFile(
      Source, 0, [] { return false; },
      [&](const CapturedFrame& F) {
        Direct.push_back({F.TimeUsec, F.MessageDirection, F.Frame});
      });
  EXPECT_TRUE(End.Complete);
  EXPECT_EQ(End.FramesCut, 1u);
  ASSERT_EQ(Direct.size(), Frames().size());
  EXPECT_EQ(Direct[10].Frame.size(), TraceDriverModel::MaxFrameLength);
  EXPECT_EQ(Direct[3].Direction, 0);  // -1: the user side, as the driver has it
  EXPECT_TRUE(Direct == Driven);
  // The same note of the frame cut as the driver gives.
  EXPECT_FALSE(DrivenWarning.empty());
  EXPECT_EQ(TraceDriverModel::WithCutNote(Source.Warning(), End.FramesCut), DrivenWarning);
}

TEST(FileReplay, StopsBeforeTheNextFrameWhenTold) {
  for (const double Speed : {0.0, 1000.0}) {
    SCOPED_TRACE(Speed);
    test::VectorFrameSource Source(Frames(), "broken");
    bool Stop = false;
    int Delivered = 0;
    EXPECT_FALSE(ReplayFile(
                     Source, Speed, [&] { return Stop; },
                     [&](const CapturedFrame&) {
                       if (++Delivered == 3) Stop = true;
                     })
                     .Complete);
    EXPECT_EQ(Delivered, 3);
    EXPECT_EQ(Source.Error(), "");  // the source was not read to its end
  }
  // Told before the first frame: nothing at all.
  test::VectorFrameSource Source(Frames());
  int Delivered = 0;
  EXPECT_FALSE(ReplayFile(
                   Source, 0, [] { return true; }, [&](const CapturedFrame&) { ++Delivered; })
                   .Complete);
  EXPECT_EQ(Delivered, 0);
}

TEST(FileReplay, ASourceThatBreaksOffEndsTheReplayWithItsError) {
  test::VectorFrameSource Source(Frames(), "broken off");
  size_t Delivered = 0;
  EXPECT_TRUE(ReplayFile(
                  Source, 0, [] { return false; }, [&](const CapturedFrame&) { ++Delivered; })
                  .Complete);
  EXPECT_EQ(Delivered, Frames().size());
  EXPECT_EQ(Source.Error(), "broken off");
}

}  // namespace
}  // namespace velmar
