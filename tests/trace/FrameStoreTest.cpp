// The frame store and the lines drawn from it: byte for byte the router's
// own lines for every switch set, the mapping between lines and frames
// across chunks, whole frames discarded at the capacity, the redraw with
// other switches, and Clear.
#include "trace/FrameStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TraceTestSupport.h"
#include "testing/SampleTraffic.h"

namespace velmar {
namespace {

using test::RecordedLine;
using test::RecordingSink;

TraceSwitches SwitchesOf(int Bits) { return {(Bits & 1) != 0, (Bits & 2) != 0, (Bits & 4) != 0, (Bits & 8) != 0}; }

// The frames of the tests: the sample session, the benchmark mix, and
// frames whose text must be escaped or that are cut short.
std::vector<CapturedFrame> Fixtures() {
  std::vector<CapturedFrame> Frames = MakeSampleSession();
  BenchTraffic Mix;
  for (int I = 0; I < 40; ++I) {
    CapturedFrame F;
    Mix.Next(F);
    Frames.push_back(F);
  }
  const int64_t T = test::FixedLineTimeUsec;
  // SETUP with a called party number of control octets, a backslash and Windows-1252 text.
  Frames.push_back({T, 0,
                    test::Bytes({0x02, 0x01, 0x00, 0x00, 0x08, 0x01, 0x05, 0x05, 0x70, 0x07, 0x81, 0x0A, 0x1B, '\\',
                                 0x80, 0xE4, 0x9D}),
                    false});
  Frames.push_back({T + 1, 1, test::Bytes({0x02, 0x01}), false});  // too short for anything but the hex dump
  Frames.push_back({T + 2, 1, "", false});                         // empty
  Frames.push_back({T - 3'000'000, 0, test::Bytes({0x02, 0x01, 0x01, 0x00}), false});  // time runs back
  return Frames;
}

// The lines the router writes for Frames with Switches, each at its frame's time.
std::vector<RecordedLine> RouterLines(const std::vector<CapturedFrame>& Frames, TraceSwitches Switches,
                                      std::vector<uint32_t>* Counts = nullptr) {
  RecordingSink Sink;
  TLayer2 L2;
  TLayer3 L3;
  int64_t Time = 0;
  TTraceRouter Router(
      L2, L3, [Switches] { return Switches; }, [&Time] { return Time; }, Sink);
  Router.BindDecoders();
  for (const CapturedFrame& F : Frames) {
    const size_t Before = Sink.Lines.size();
    Time = F.TimeUsec;
    Router.TraceCapiLayer2Message(nullptr, F.MessageDirection, F.Frame);
    if (Counts) Counts->push_back(static_cast<uint32_t>(Sink.Lines.size() - Before));
  }
  return Sink.Lines;
}

void Fill(FrameStore& Store, TraceLineDrawer& Drawer, const std::vector<CapturedFrame>& Frames, TraceSwitches Switches,
          uint64_t FirstNumber = 1) {
  uint64_t Number = FirstNumber;
  for (const CapturedFrame& F : Frames) {
    const TraceFrame Frame{Number++, F.TimeUsec, F.MessageDirection, F.Frame};
    Store.Append(Frame, Switches, Drawer.CountLines(Frame, Switches));
  }
}

std::vector<RecordedLine> VisitedLines(TraceLineDrawer& Drawer) {
  std::vector<RecordedLine> Out;
  Drawer.ForEachLine([&Out](uint8_t Kind, std::string_view Text) { Out.push_back({Kind, std::string(Text)}); });
  return Out;
}

class FrameStoreTest : public test::FixedZoneTest {};

TEST_F(FrameStoreTest, LinesAreTheRoutersForEverySwitchSet) {
  const std::vector<CapturedFrame> Frames = Fixtures();
  // In the C locale and a UTF-8 one (the dates and times then go through
  // the conversion to Windows-1252), in two zones.
  for (int Bits = 0; Bits < 16; ++Bits) {
    SCOPED_TRACE(Bits);
    ASSERT_NE(std::setlocale(LC_TIME, Bits % 2 == 0 ? "C" : "C.UTF-8"), nullptr);
    UseZone(Bits % 4 < 2 ? "UTC" : "Europe/Berlin");
    const TraceSwitches Switches = SwitchesOf(Bits);
    std::vector<uint32_t> Counts;
    const std::vector<RecordedLine> Expected = RouterLines(Frames, Switches, &Counts);
    FrameStore Store;
    TraceLineDrawer Drawer(Store);
    Fill(Store, Drawer, Frames, Switches);
    ASSERT_EQ(Store.FrameCount(), Frames.size());  // frames that draw no line are held too
    ASSERT_EQ(Store.LineCount(), Expected.size());

    // By index (from the end backwards, so that the cache is missed often),
    // by the visitor, and frame by frame.
    for (size_t I = Expected.size(); I-- > 0;) {
      ASSERT_EQ(Drawer.Text(I), Expected[I].Line) << I;
      ASSERT_EQ(Drawer.Kind(I), Expected[I].Kind) << I;
    }
    const std::vector<RecordedLine> Visited = VisitedLines(Drawer);
    ASSERT_EQ(Visited.size(), Expected.size());
    for (size_t I = 0; I < Visited.size(); ++I) EXPECT_EQ(Visited[I].Line, Expected[I].Line) << I;
    size_t Line = 0;
    for (size_t F = 0; F < Frames.size(); ++F) {
      const StoredFrame S = Store.Frame(F);
      EXPECT_EQ(S.Frame.Number, F + 1);
      EXPECT_EQ(S.Frame.TimeUsec, Frames[F].TimeUsec);
      EXPECT_EQ(S.Frame.MessageDirection, Frames[F].MessageDirection);
      EXPECT_EQ(std::string(S.Frame.Octets), Frames[F].Frame);
      EXPECT_EQ(S.Switches.Layer2, Switches.Layer2);
      EXPECT_EQ(S.Switches.Q931, Switches.Q931);
      EXPECT_EQ(S.FirstLine, Line);
      EXPECT_EQ(S.LineCount, Counts[F]);
      for (uint32_t K = 0; K < S.LineCount; ++K) EXPECT_EQ(Store.FrameOfLine(Line + K), F);
      Line += S.LineCount;
    }
  }
}

TEST_F(FrameStoreTest, OutOfRangeGivesNothing) {
  FrameStore Store;
  TraceLineDrawer Drawer(Store);
  EXPECT_EQ(Drawer.Text(0), "");
  EXPECT_EQ(Store.FrameOfLine(0), size_t{0});
  EXPECT_EQ(Store.Frame(0).Frame.Octets.size(), size_t{0});
  Fill(Store, Drawer, {{test::FixedLineTimeUsec, 0, test::Bytes({0x02, 0x01, 0x01, 0x00}), false}},
       {true, false, false, false});
  EXPECT_EQ(Drawer.Text(1), "");
  EXPECT_EQ(Drawer.Kind(1), 0);
  EXPECT_EQ(Store.FrameOfLine(1), size_t{1});
  EXPECT_EQ(Store.Frame(1).LineCount, 0u);
}

// Many frames (more than a chunk holds), one line in three frames drawing
// none, two or four: every line maps to its frame and back, across chunks.
TEST_F(FrameStoreTest, LinesAndFramesMapAcrossChunks) {
  FrameStore Store;
  TraceLineDrawer Drawer(Store);
  const size_t Count = 200'000;
  const ByteString Octets = test::Bytes({0x02, 0x01, 0x01, 0x00});
  std::vector<uint32_t> Lines;
  for (size_t N = 0; N < Count; ++N) {
    const uint32_t L = N % 3 == 0 ? 0 : (N % 3 == 1 ? 2 : 4);
    Store.Append({N + 1, test::FixedLineTimeUsec, 0, Octets}, {}, L);
    Lines.push_back(L);
  }
  ASSERT_EQ(Store.FrameCount(), Count);
  size_t Line = 0;
  for (size_t F = 0; F < Count; ++F) {
    const StoredFrame S = Store.Frame(F);
    ASSERT_EQ(S.FirstLine, Line) << F;
    ASSERT_EQ(S.LineCount, Lines[F]) << F;
    ASSERT_EQ(S.Frame.Number, F + 1) << F;
    for (uint32_t K = 0; K < S.LineCount; ++K) ASSERT_EQ(Store.FrameOfLine(Line + K), F) << Line + K;
    Line += S.LineCount;
  }
  EXPECT_EQ(Store.LineCount(), Line);
  EXPECT_EQ(Store.FrameOfLine(Line), Count);
  size_t Visited = 0;
  Store.ForEachFrame(65'530, 65'545, [&](const StoredFrame& S) { EXPECT_EQ(S.Frame.Number, 65'531 + Visited++); });
  EXPECT_EQ(Visited, size_t{15});
}

TEST_F(FrameStoreTest, AtCapacityWholeFramesGoOldestFirst) {
  // Long frames and short ones: the capacity counts their octets.
  const size_t Capacity = size_t{4} << 20;
  FrameStore Store(Capacity);
  TraceLineDrawer Drawer(Store);
  const TraceSwitches All{true, true, true, true};
  std::vector<CapturedFrame> Frames;
  BenchTraffic Mix;
  for (int I = 0; I < 1000; ++I) {
    CapturedFrame F;
    Mix.Next(F);
    if (I % 10 == 0) F.Frame += std::string(65'000, '\x55');  // the frames' octets run on
    Frames.push_back(F);
  }
  const std::vector<RecordedLine> Expected = RouterLines(Frames, All);
  std::vector<uint32_t> Counts;
  RouterLines(Frames, All, &Counts);
  std::vector<size_t> FirstLineOf;  // in Expected
  size_t Sum = 0;
  for (uint32_t C : Counts) {
    FirstLineOf.push_back(Sum);
    Sum += C;
  }

  uint64_t Number = 1;
  for (const CapturedFrame& F : Frames) {
    const TraceFrame Frame{Number++, F.TimeUsec, F.MessageDirection, F.Frame};
    Store.Append(Frame, All, Drawer.CountLines(Frame, All));
    ASSERT_LE(Store.MemoryBytes(), Capacity);
  }
  ASSERT_GT(Store.DiscardedFrames(), 0u);
  // About 2.6 MB of long frames: most of what was appended is still held.
  ASSERT_GT(Store.FrameCount(), Frames.size() / 2);
  ASSERT_GT(Store.MemoryBytes(), Capacity / 2);
  // What is held starts with a whole frame: its first line is line 0.
  const size_t First = static_cast<size_t>(Store.DiscardedFrames());
  EXPECT_EQ(Store.Frame(0).Frame.Number, First + 1);
  EXPECT_EQ(Store.DiscardedLines(), FirstLineOf[First]);
  EXPECT_EQ(Store.LineCount(), Expected.size() - FirstLineOf[First]);
  for (size_t I = 0; I < Store.LineCount(); ++I) ASSERT_EQ(Drawer.Text(I), Expected[FirstLineOf[First] + I].Line);

  Store.Clear();
  EXPECT_EQ(Store.FrameCount(), size_t{0});
  EXPECT_EQ(Store.LineCount(), size_t{0});
  EXPECT_EQ(Store.DiscardedFrames(), 0u);
  EXPECT_EQ(Store.DiscardedLines(), 0u);
  EXPECT_LT(Store.MemoryBytes(), size_t{1024});
  EXPECT_EQ(Drawer.Text(0), "");
}

TEST_F(FrameStoreTest, RedrawGivesTheLinesOfTheNewSwitches) {
  const std::vector<CapturedFrame> Frames = Fixtures();
  FrameStore Store;
  TraceLineDrawer Drawer(Store);
  Fill(Store, Drawer, Frames, {});  // all four off: no line
  EXPECT_EQ(Store.LineCount(), size_t{0});
  for (const int Bits : {15, 5, 0, 10}) {
    SCOPED_TRACE(Bits);
    const std::vector<RecordedLine> Expected = RouterLines(Frames, SwitchesOf(Bits));
    const uint64_t Generation = Store.Generation();
    Store.Reswitch(SwitchesOf(Bits),
                   [&Drawer](const StoredFrame& F) { return Drawer.CountLines(F.Frame, F.Switches); });
    EXPECT_NE(Store.Generation(), Generation);
    ASSERT_EQ(Store.LineCount(), Expected.size());
    for (size_t I = 0; I < Expected.size(); ++I) ASSERT_EQ(Drawer.Text(I), Expected[I].Line) << I;
    EXPECT_EQ(Store.FrameCount(), Frames.size());
  }
}

TEST_F(FrameStoreTest, LinesDrawnAheadAreTheLinesInOrder) {
  std::vector<CapturedFrame> Frames;
  BenchTraffic Mix;
  for (int I = 0; I < 5000; ++I) {
    CapturedFrame F;
    Mix.Next(F);
    Frames.push_back(F);
  }
  const TraceSwitches All{true, true, true, true};
  FrameStore Store;
  TraceLineDrawer Drawer(Store);
  Fill(Store, Drawer, Frames, All);
  const std::vector<RecordedLine> Expected = RouterLines(Frames, All);
  // Blocks that divide the frames evenly and not, more threads than blocks,
  // one block, and this thread alone.
  for (const auto& [Threads, Block] :
       std::vector<std::pair<unsigned, size_t>>{{3, 1000}, {3, 777}, {8, 2000}, {2, 5000}, {0, 10}}) {
    SCOPED_TRACE(testing::Message() << Threads << " threads, blocks of " << Block);
    std::vector<RecordedLine> Visited;
    VisitLinesDrawnAhead(
        Store,
        [&Visited](uint8_t Kind, std::string_view Text) {
          Visited.push_back({Kind, std::string(Text)});
        },
        Threads, Block);
    ASSERT_EQ(Visited.size(), Expected.size());
    for (size_t I = 0; I < Visited.size(); ++I) {
      ASSERT_EQ(Visited[I].Line, Expected[I].Line) << I;
      ASSERT_EQ(Visited[I].Kind, Expected[I].Kind) << I;
    }
  }
}

TEST_F(FrameStoreTest, CountLinesMeasuresTheLongestLine) {
  FrameStore Store;
  TraceLineDrawer Drawer(Store);
  const ByteString Long(500, '\x01');
  size_t Longest = 0;
  EXPECT_EQ(Drawer.CountLines({1, test::FixedLineTimeUsec, 0, Long}, {true, false, false, false}, &Longest), 1u);
  EXPECT_EQ(Longest, test::FixedPrefix(0, "Layer 2").size() + 3 * Long.size());
  EXPECT_EQ(Drawer.CountLines({2, test::FixedLineTimeUsec, 0, "\x02\x01"}, {true, false, false, false}, &Longest), 1u);
  EXPECT_EQ(Longest, test::FixedPrefix(0, "Layer 2").size() + 3 * Long.size());  // only raised
}

}  // namespace
}  // namespace velmar
