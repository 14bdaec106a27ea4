// The flow of a call: a row per message with its name and main content, and
// the layer-2 frames of the call's own links from the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/CallFlow.h"
#include "calls/CallTracker.h"
#include "testing/SampleTraffic.h"

namespace velmar {
namespace {

using namespace sample;

// Runs one fixed list of ten frames through a call tracker and a frame store, then compares the
// rows CallFlow builds for a tracked call with a written table. Feed gives both the same frames
// under the same numbers. Without a store the rows are the call's messages alone; with one, the
// layer-2 frames of its links are merged in by frame number. Tests choose their own first number,
// so the expected numbers shift with it.
struct Sent {
  Side From;
  ByteString Frame;
};

// Feeds the frames (10 ms apart, numbered from FirstNumber) to the tracker
// and to the store.
void Feed(TCallTracker& Tracker, FrameStore& Store, const std::vector<Sent>& Frames, uint64_t FirstNumber = 1) {
  uint64_t Number = FirstNumber;
  for (const Sent& S : Frames) {
    // The time follows from the number (frame 41 is at 410000 us), which lets ExpectRows work out
    // a row's time from frame numbers alone.
    const TraceFrame Frame{Number, int64_t(Number) * 10000, S.From == Side::Network ? 1 : 0, S.Frame};
    Store.Append(Frame, TraceSwitches{}, 0);
    Tracker.OnFrame(Frame);
    ++Number;
  }
}

// The control octets are RR with N(R) 1 and P/F clear. There is no information field, so only the
// store can supply a row for it.
ByteString Rr(Side From, int Tei) { return Address(From, false, SapiCallControl, Tei) + Octets({0x01, 0x02}); }

// Counted from 1, the call with reference 2 owns messages 1, 4, 6, 8 and 9 and layer-2 frames 2
// and 7. Frames 3, 5 and 10 must stay out of its flow. The tests rely on these positions: a frame
// added in the middle moves the numbers behind it.
const std::vector<Sent> Busy = {
    {Side::User, IFrame(Side::User, 64, 0, 0,
                        Message(2, true, Setup, {Calling(0x01, std::nullopt, "72845"), Called(0x01, "030\xE4")}))},
    {Side::Network, Rr(Side::Network, 64)},
    {Side::Network, Rr(Side::Network, 65)},  // another terminal's link
    {Side::Network, IFrame(Side::Network, 64, 0, 1, Message(2, false, CallProceeding, {}))},
    {Side::User, IFrame(Side::User, 64, 1, 1, Message(7, true, Setup, {Called(0x01, "112")}))},  // another call
    {Side::Network, IFrame(Side::Network, 64, 1, 1, Message(2, false, Disconnect, {Cause(LocationRemotePublic, 17)}))},
    {Side::User, Address(Side::User, true, SapiCallControl, 64) + Octets({0x7F})},  // SABME
    {Side::User, IFrame(Side::User, 64, 2, 2, Message(2, true, Information, {Called(0x01, "9")}))},
    {Side::Network, IFrame(Side::Network, 64, 2, 3, Message(2, false, ReleaseComplete, {}))},
    {Side::User, Rr(Side::User, 64)},  // after the call's last message
};

struct Expected {
  uint64_t Number;
  bool FromNetwork;
  bool Layer2;
  const char* Name;
  const char* Detail;
};

void ExpectRows(const std::vector<TFlowRow>& Rows, const std::vector<Expected>& Want) {
  // Stops before the loop can index past the end of Rows. The fatal failure leaves only this
  // function; the calling test goes on.
  ASSERT_EQ(Rows.size(), Want.size());
  for (size_t I = 0; I < Want.size(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Rows[I].FrameNumber, Want[I].Number);
    EXPECT_EQ(Rows[I].FromNetwork, Want[I].FromNetwork);
    EXPECT_EQ(Rows[I].Layer2, Want[I].Layer2);
    EXPECT_EQ(Rows[I].Name, Want[I].Name);
    EXPECT_EQ(Rows[I].Detail, Want[I].Detail);
    // Time counts from the first row: in the run that starts at 41, frame 47 gives (47 - 41) *
    // 10000 = 60000 us.
    EXPECT_EQ(Rows[I].SinceStartUsec, int64_t(Want[I].Number - Rows[0].FrameNumber) * 10000);
  }
}

TEST(CallFlow, MessagesWithTheirContent) {
  TCallTracker Tracker;
  FrameStore Store;
  Feed(Tracker, Store, Busy);
  // References 2 and 7 share TEI 64, so the link alone cannot tell the two calls apart.
  ASSERT_EQ(Tracker.Calls().size(), 2u);
  ExpectRows(CallFlow(Tracker.Calls()[0]), {{1, false, false, "SETUP", "72845 \u2192 030\\xE4"},
                                            {4, true, false, "CALL PROCEEDING", ""},
                                            {6, true, false, "DISCONNECT", "Cause 17: User busy"},
                                            {8, false, false, "INFORMATION", "\u2192 9"},
                                            {9, true, false, "RELEASE COMPLETE", ""}});
  EXPECT_EQ(CallFlow(Tracker.Calls()[1])[0].Detail, "\u2192 112");
}

TEST(CallFlow, LayerTwoFramesOfTheCallsLinksFromTheStore) {
  TCallTracker Tracker;
  FrameStore Store;
  Feed(Tracker, Store, Busy, 41);
  ExpectRows(CallFlow(Tracker.Calls()[0], &Store), {{41, false, false, "SETUP", "72845 \u2192 030\\xE4"},
                                                    {42, true, true, "RR", ""},
                                                    {44, true, false, "CALL PROCEEDING", ""},
                                                    {46, true, false, "DISCONNECT", "Cause 17: User busy"},
                                                    {47, false, true, "SABME", ""},
                                                    {48, false, false, "INFORMATION", "\u2192 9"},
                                                    {49, true, false, "RELEASE COMPLETE", ""}});
  // Frames the store no longer holds are left out; the messages stay.
  Store.Clear();
  EXPECT_EQ(CallFlow(Tracker.Calls()[0], &Store).size(), 5u);
}

TEST(CallFlow, FindsStoredFramesByTheirNumber) {
  TCallTracker Tracker;
  FrameStore Store;
  // Neither 0 nor 9, so a search that reports success without setting Index fails below.
  size_t Index = 99;
  EXPECT_FALSE(FindStoredFrame(Store, 1, Index));
  // Numbers 7 to 16 land at indices 0 to 9; 6 and 17 are the nearest misses on either side.
  Feed(Tracker, Store, Busy, 7);
  ASSERT_TRUE(FindStoredFrame(Store, 7, Index));
  EXPECT_EQ(Index, 0u);
  ASSERT_TRUE(FindStoredFrame(Store, 16, Index));
  EXPECT_EQ(Index, 9u);
  EXPECT_FALSE(FindStoredFrame(Store, 6, Index));
  EXPECT_FALSE(FindStoredFrame(Store, 17, Index));
}

}  // namespace
}  // namespace velmar
