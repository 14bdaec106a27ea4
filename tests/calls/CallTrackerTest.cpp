// Which frames form a call: scenarios of whole calls, each a list of frames
// built with the sample builders and the call table it must give.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>
#include <vector>

#include "calls/CallTable.h"
#include "calls/CallTracker.h"
#include "calls/ZoneScope.h"
#include "testing/SampleTraffic.h"

namespace velmar {
namespace {

using namespace sample;

// 2026-03-02 08:00:00 UTC; the tests run with TZ=UTC.
constexpr int64_t T0 = int64_t{1772438400} * 1000000;

// Turns short lists of timed layer-3 messages into frames, runs them through a call tracker and
// compares the calls it forms. Orig and Resp build a message, Net and Usr add its time, sender and
// terminal, and Feed wraps each step in a layer-2 frame, numbers it and ends the capture with
// OnEnd. The scenario table compares whole calls as CSV text; the two tests behind it look at the
// TCall objects and the OnCall reports directly.
struct Step {
  int64_t Ms;  // after T0
  Side From;
  int Tei;  // 127: a UI frame to every terminal, else an I frame
  ByteString Layer3;
};

// Messages of the side that allocated the call reference (Orig) and of the
// other side (Resp).
ByteString Orig(int Cr, int Type, std::initializer_list<ByteString> Elements = {}) {
  return Message(Cr, true, Type, Elements);
}
ByteString Resp(int Cr, int Type, std::initializer_list<ByteString> Elements = {}) {
  return Message(Cr, false, Type, Elements);
}
// Sender and originating side are separate things. In an outgoing call Usr goes with Orig and Net
// with Resp; in an incoming one the network allocated the reference, so Net goes with Orig and Usr
// with Resp. A wrong pairing builds a message of a different call with the same value.
Step Net(int64_t Ms, int Tei, ByteString Layer3) { return {Ms, Side::Network, Tei, std::move(Layer3)}; }
Step Usr(int64_t Ms, int Tei, ByteString Layer3) { return {Ms, Side::User, Tei, std::move(Layer3)}; }

// Uses call reference 1 and carries the complete called number, so no INFORMATION has to follow.
// Scenarios that send it twice thereby test the reuse of a value.
const ByteString OutSetup = Orig(
    1, Setup,
    {SendingComplete, BearerSpeech, AnyChannel(), Calling(0x01, std::nullopt, "72845"), Called(0x01, "0891234567")});
// Calling and called number swap roles against OutSetup: 72845 is now the called one. The rows
// show the digits just as they are given here, with no prefix put before 301234567.
ByteString InSetup(int Cr) {
  return Orig(Cr, Setup, {BearerSpeech, ChannelB(1, true), Calling(0x21, 0x03, "301234567"), Called(0x41, "72845")});
}

struct Scenario {
  const char* Label;
  // Reaches the tracker in list order. Nothing sorts by Ms, so the list itself has to be in time
  // order.
  std::vector<Step> Steps;
  // One string per expected call, ordered by start. The tei column holds the terminal that
  // answered (65 when TEI 65 sends CONNECT) and stays 127 for a broadcast call nobody answers. An
  // answered call takes its cause from the clearing of the answered link: neither the 26 sent to
  // the losing terminal nor an earlier rejection with 21 shows up.
  std::vector<std::string> Rows;  // the CSV rows after the header, without line ends
  friend void PrintTo(const Scenario& S, std::ostream* Out) { *Out << S.Label; }
};

// Builds the complete CSV text, so one comparison also catches a missing or extra call, a wrong
// row order and a wrong line end.
std::string Table(const std::vector<std::string>& Rows) {
  std::string Out(CallCsvHeader);
  Out += "\r\n";
  for (const std::string& Row : Rows) Out += Row + "\r\n";
  return Out;
}

void Feed(TCallTracker& Tracker, const std::vector<Step>& Steps) {
  // Numbering starts again at 1 with each Feed, even on the same tracker.
  uint64_t Number = 0;
  for (const Step& S : Steps) {
    const ByteString Frame =
        S.Tei == GroupTei ? UiFrame(S.From, S.Tei, S.Layer3) : IFrame(S.From, S.Tei, 0, 0, S.Layer3);
    Tracker.OnFrame({++Number, T0 + S.Ms * 1000, S.From == Side::Network ? 1 : 0, Frame});
  }
  // Ending the capture does not end a call: one that is still up keeps an empty end field and, if
  // answered, an empty duration.
  Tracker.OnEnd();
}

class CallScenarios : public testing::TestWithParam<Scenario> {
 protected:
  // The CSV holds local times. As a fixture member the zone is set before the test body starts and
  // put back after it has finished.
  ZoneScope FZone{"UTC0"};
};

// The scenarios fix when a call ends. RELEASE COMPLETE ends a call on a single link, and a stray
// RELEASE after it is not counted. A broadcast call lasts until its last terminal is done: when
// TEI 64 and 65 finish at 25060 and 25061 ms, the end is 25.061. If the release messages are lost,
// the next SETUP of the value opens a new call and the old one ends at its DISCONNECT. A SETUP
// repeated before any clearing stays in its call.
TEST_P(CallScenarios, GiveTheirRows) {
  TCallTracker Tracker;
  Feed(Tracker, GetParam().Steps);
  EXPECT_EQ(CallsToCsv(Tracker.Calls()), Table(GetParam().Rows));
}

// In the first scenario CONNECT at 9000 ms sets the answer time, and the duration runs to
// DISCONNECT at 69000 ms: 60.000 s. The end is the RELEASE COMPLETE at 69090 ms, so end minus
// answer would give 60.090. Cause and cleared_by come from the message that began the clearing,
// and the state stays at the last one reached before it, here CONNECT. All 8 messages count as
// frames. In overlap dialling the digits join up as 0 + 89 + 1234 = 0891234; the 7 from the
// network and the 5 after the answer are left out, though their messages are among the 12 frames.
const Scenario Scenarios[] = {
    {"outgoing answered, cleared by the terminal",
     {Usr(0, 64, OutSetup), Net(50, 64, Resp(1, CallProceeding, {ChannelB(1, true)})),
      Net(2000, 64, Resp(1, Alerting, {Progress(LocationLocalPublic, 8)})), Net(9000, 64, Resp(1, Connect)),
      Usr(9040, 64, Orig(1, ConnectAcknowledge)), Usr(69000, 64, Orig(1, Disconnect, {Cause(LocationUser, 16)})),
      Net(69050, 64, Resp(1, Release, {Cause(LocationLocalPublic, 16)})), Usr(69090, 64, Orig(1, ReleaseComplete))},
     {"2026-03-02T08:00:00.000+00:00,2026-03-02T08:01:09.090+00:00,out,64,1,72845,0891234567,"
      "2026-03-02T08:00:09.000+00:00,60.000,CONNECT,16,Normal call clearing,user,8"}},
    {"outgoing to a busy line",
     {Usr(0, 64, OutSetup), Net(70, 64, Resp(1, CallProceeding)),
      Net(1670, 64, Resp(1, Disconnect, {Cause(LocationRemotePublic, 17), Progress(LocationLocalPublic, 8)})),
      Usr(4870, 64, Orig(1, Release)), Net(4910, 64, Resp(1, ReleaseComplete))},
     {"2026-03-02T08:00:00.000+00:00,2026-03-02T08:00:04.910+00:00,out,64,1,72845,0891234567,,,CALL PROCEEDING,17,"
      "User busy,network,5"}},
    {"outgoing, abandoned while the far end rings",
     {Usr(0, 64, OutSetup), Net(55, 64, Resp(1, CallProceeding)), Net(2355, 64, Resp(1, Alerting)),
      Usr(20000, 64, Orig(1, Disconnect, {Cause(LocationUser, 16)})), Net(20040, 64, Resp(1, Release)),
      Usr(20081, 64, Orig(1, ReleaseComplete))},
     {"2026-03-02T08:00:00.000+00:00,2026-03-02T08:00:20.081+00:00,out,64,1,72845,0891234567,,,ALERTING,16,"
      "Normal call clearing,user,6"}},
    {"overlap dialling: the called digits of SETUP and of each INFORMATION before the answer",
     {Usr(0, 64, Orig(3, Setup, {BearerSpeech, Called(0x01, "0")})), Net(40, 64, Resp(3, SetupAcknowledge)),
      Usr(900, 64, Orig(3, Information, {Called(0x01, "89")})),
      Net(950, 64, Resp(3, Information, {Called(0x01, "7")})),  // not the originating side
      Usr(1800, 64, Orig(3, Information, {Called(0x01, "1234")})), Net(2500, 64, Resp(3, CallProceeding)),
      Net(4000, 64, Resp(3, Alerting)), Net(8000, 64, Resp(3, Connect)),
      Usr(8100, 64, Orig(3, Information, {Called(0x01, "5")})),  // after the answer
      Net(12000, 64, Resp(3, Disconnect, {Cause(LocationRemotePublic, 16)})), Usr(12050, 64, Orig(3, Release)),
      Net(12090, 64, Resp(3, ReleaseComplete))},
     {"2026-03-02T08:00:00.000+00:00,2026-03-02T08:00:12.090+00:00,out,64,3,,0891234,"
      "2026-03-02T08:00:08.000+00:00,4.000,CONNECT,16,Normal call clearing,network,12"}},
    {"incoming broadcast answered by one of two terminals; the other is released with cause 26",
     {Net(0, 127, InSetup(39)), Usr(180, 64, Resp(39, Alerting)), Usr(210, 65, Resp(39, Alerting)),
      Usr(5000, 65, Resp(39, Connect)), Net(5040, 65, Orig(39, ConnectAcknowledge)),
      Net(5041, 64, Orig(39, Release, {Cause(LocationLocalPublic, 26)})), Usr(5070, 64, Resp(39, ReleaseComplete)),
      Net(30000, 65, Orig(39, Disconnect, {Cause(LocationRemotePublic, 16)})), Usr(30100, 65, Resp(39, Release)),
      Net(30140, 65, Orig(39, ReleaseComplete))},
     {"2026-03-02T08:00:00.000+00:00,2026-03-02T08:00:30.140+00:00,in,65,39,301234567,72845,"
      "2026-03-02T08:00:05.000+00:00,25.000,CONNECT,16,Normal call clearing,network,10"}},
    {"incoming broadcast rejected by one terminal and answered by the other",
     {Net(0, 127, InSetup(40)), Usr(90, 64, Resp(40, ReleaseComplete, {Cause(LocationUser, 21)})),
      Usr(200, 65, Resp(40, Alerting)), Usr(4000, 65, Resp(40, Connect)), Net(4030, 65, Orig(40, ConnectAcknowledge)),
      Usr(19999, 65, Resp(40, Disconnect, {Cause(LocationUser, 16)})), Net(20050, 65, Orig(40, Release)),
      Usr(20080, 65, Resp(40, ReleaseComplete))},
     {"2026-03-02T08:00:00.000+00:00,2026-03-02T08:00:20.080+00:00,in,65,40,301234567,72845,"
      "2026-03-02T08:00:04.000+00:00,15.999,CONNECT,16,Normal call clearing,user,8"}},
    {"incoming broadcast nobody answers: the network clears on both links",
     {Net(0, 127, InSetup(41)), Usr(150, 64, Resp(41, Alerting)), Usr(160, 65, Resp(41, Alerting)),
      Net(25000, 64, Orig(41, Disconnect, {Cause(LocationRemotePublic, 16)})),
      Net(25001, 65, Orig(41, Disconnect, {Cause(LocationRemotePublic, 16)})), Usr(25030, 64, Resp(41, Release)),
      Usr(25031, 65, Resp(41, Release)), Net(25060, 64, Orig(41, ReleaseComplete)),
      Net(25061, 65, Orig(41, ReleaseComplete))},
     {"2026-03-02T08:00:00.000+00:00,2026-03-02T08:00:25.061+00:00,in,127,41,301234567,72845,,,ALERTING,16,"
      "Normal call clearing,network,9"}},
    {"incoming broadcast every terminal rejects: the first rejection counts",
     {Net(0, 127, InSetup(42)), Usr(80, 64, Resp(42, ReleaseComplete, {Cause(LocationUser, 17)})),
      Usr(95, 65, Resp(42, Release, {Cause(LocationUser, 21)})), Net(120, 65, Orig(42, ReleaseComplete))},
     {"2026-03-02T08:00:00.000+00:00,2026-03-02T08:00:00.120+00:00,in,127,42,301234567,72845,,,SETUP,17,User busy,"
      "user,4"}},
    {"a broadcast SETUP repeated after T303 is the same call",
     {Net(0, 127, InSetup(43)), Net(4000, 127, InSetup(43)), Usr(4100, 64, Resp(43, Alerting)),
      Net(9000, 64, Orig(43, Disconnect, {Cause(LocationRemotePublic, 102)})), Usr(9030, 64, Resp(43, Release)),
      Net(9060, 64, Orig(43, ReleaseComplete))},
     {"2026-03-02T08:00:00.000+00:00,2026-03-02T08:00:09.060+00:00,in,127,43,301234567,72845,,,ALERTING,102,"
      "Recovery on timer expiry,network,6"}},
    {"two terminals use the same value at once",
     {Usr(0, 64, OutSetup), Usr(10, 65, Orig(1, Setup, {Called(0x01, "112")})), Net(60, 64, Resp(1, CallProceeding)),
      Net(61, 65, Resp(1, CallProceeding)), Net(1000, 65, Resp(1, Connect)), Usr(1100, 65, Orig(1, ConnectAcknowledge)),
      Net(1500, 64, Resp(1, Alerting)), Net(3000, 64, Resp(1, Disconnect, {Cause(LocationRemotePublic, 19)})),
      Usr(3050, 64, Orig(1, Release)), Net(3090, 64, Resp(1, ReleaseComplete)),
      Usr(7000, 65, Orig(1, Disconnect, {Cause(LocationUser, 16)})), Net(7050, 65, Resp(1, Release)),
      Usr(7090, 65, Orig(1, ReleaseComplete))},
     {"2026-03-02T08:00:00.000+00:00,2026-03-02T08:00:03.090+00:00,out,64,1,72845,0891234567,,,ALERTING,19,"
      "No answer from user (user alerted),network,6",
      "2026-03-02T08:00:00.010+00:00,2026-03-02T08:00:07.090+00:00,out,65,1,,112,2026-03-02T08:00:01.000+00:00,"
      "6.000,CONNECT,16,Normal call clearing,user,7"}},
    {"a value used again after its call ended starts a new call; a stray message in between belongs to none",
     {Usr(0, 64, OutSetup), Net(50, 64, Resp(1, CallProceeding)),
      Net(900, 64, Resp(1, Disconnect, {Cause(LocationRemotePublic, 1)})), Usr(950, 64, Orig(1, Release)),
      Net(990, 64, Resp(1, ReleaseComplete)), Net(1500, 64, Resp(1, Release)), Usr(60000, 64, OutSetup),
      Net(60050, 64, Resp(1, CallProceeding)), Net(61000, 64, Resp(1, Connect)),
      Usr(90000, 64, Orig(1, Disconnect, {Cause(LocationUser, 16)})), Net(90040, 64, Resp(1, Release)),
      Usr(90080, 64, Orig(1, ReleaseComplete)), Net(95000, 127, InSetup(1)), Usr(95200, 64, Resp(1, Alerting))},
     {"2026-03-02T08:00:00.000+00:00,2026-03-02T08:00:00.990+00:00,out,64,1,72845,0891234567,,,CALL PROCEEDING,1,"
      "Unallocated (unassigned) number,network,5",
      "2026-03-02T08:01:00.000+00:00,2026-03-02T08:01:30.080+00:00,out,64,1,72845,0891234567,"
      "2026-03-02T08:01:01.000+00:00,29.000,CONNECT,16,Normal call clearing,user,6",
      "2026-03-02T08:01:35.000+00:00,,in,127,1,301234567,72845,,,ALERTING,,,,2"}},
    {"a call still up at the end of the capture",
     {Net(0, 127, InSetup(44)), Usr(300, 64, Resp(44, Connect)), Net(340, 64, Orig(44, ConnectAcknowledge)),
      Net(60000, 64, Orig(44, Notify, {Notification(0x79)}))},
     {"2026-03-02T08:00:00.000+00:00,,in,64,44,301234567,72845,2026-03-02T08:00:00.300+00:00,,CONNECT,,,,4"}},
    {"frames missing from the middle",
     {// The capture begins inside a call: nothing of it is a call.
      Usr(0, 64, Orig(9, ConnectAcknowledge)), Usr(500, 64, Orig(9, Disconnect, {Cause(LocationUser, 16)})),
      Net(540, 64, Resp(9, Release)),
      // Its ALERTING and CONNECT are lost: not answered.
      Usr(1000, 64, OutSetup), Net(1050, 64, Resp(1, CallProceeding)), Usr(9000, 64, Orig(1, ConnectAcknowledge)),
      Usr(20000, 64, Orig(1, Disconnect, {Cause(LocationUser, 16)})),
      // Its RELEASE and RELEASE COMPLETE are lost: the next SETUP of the value begins a new call.
      Usr(30000, 64, OutSetup), Net(30040, 64, Resp(1, CallProceeding))},
     {"2026-03-02T08:00:01.000+00:00,2026-03-02T08:00:20.000+00:00,out,64,1,72845,0891234567,,,CALL PROCEEDING,16,"
      "Normal call clearing,user,4",
      "2026-03-02T08:00:30.000+00:00,,out,64,1,72845,0891234567,,,CALL PROCEEDING,,,,2"}},
    {"the global and the dummy call reference belong to no call",
     {Usr(0, 64, OutSetup), Net(10, 64, Octets({0x08, 0x01, 0x00, 0x46, 0x79, 0x01, 0x87})),  // RESTART, global
      Net(20, 64, Octets({0x08, 0x01, 0x80, 0x4E})),                                          // RESTART ACK
      Net(30, 64, Octets({0x08, 0x00, 0x62})),                                                // FACILITY, dummy
      Net(40, 64, Octets({0x08, 0x01, 0x00, 0x05})),                                          // SETUP, global
      Net(100, 64, Resp(1, ReleaseComplete, {Cause(LocationLocalPublic, 44)}))},
     {"2026-03-02T08:00:00.000+00:00,2026-03-02T08:00:00.100+00:00,out,64,1,72845,0891234567,,,SETUP,44,"
      "Requested circuit/channel not available,network,2"}},
};

// Each scenario runs as a test of its own with a fresh tracker, so a call left open in one cannot
// reach the next.
INSTANTIATE_TEST_SUITE_P(Calls, CallScenarios, testing::ValuesIn(Scenarios));

// One value, three calls: a terminal's, the network's and another
// terminal's; each message finds its call by its flag and its link.
TEST(CallTracker, KeysTheSameValueByItsOriginatingSide) {
  TCallTracker Tracker;
  // The SETUPs at 0, 10 and 40 ms open calls 0, 1 and 2. At 20 ms the network answers with the
  // flag of the other side on TEI 64: call 0. At 30 ms a terminal does the same, so the network
  // must have allocated the value: call 1. At 50 ms the link, TEI 65, picks call 2 over call 0.
  // The qualified sample::Setup is needed because, inside a test body, plain Setup finds a member
  // of testing::Test, which declares it to catch a misspelled SetUp.
  Feed(Tracker, {Usr(0, 64, Orig(5, sample::Setup)), Net(10, 127, InSetup(5)), Net(20, 64, Resp(5, CallProceeding)),
                 Usr(30, 65, Resp(5, Alerting)), Usr(40, 65, Orig(5, sample::Setup)), Net(50, 65, Resp(5, Alerting))});
  // The checks below index three calls, so a wrong count has to stop the test here.
  ASSERT_EQ(Tracker.Calls().size(), 3u);
  const auto& Calls = Tracker.Calls();
  EXPECT_FALSE(Calls[0].Incoming);
  EXPECT_EQ(Calls[0].State(), TCallState::CallProceeding);
  EXPECT_TRUE(Calls[1].Incoming);
  EXPECT_EQ(Calls[1].State(), TCallState::Alerting);
  EXPECT_EQ(Calls[2].SetupTei, 65);
  EXPECT_EQ(Calls[2].State(), TCallState::Alerting);
  // Six messages in three calls: two in each shows that none was lost or put into a second call as
  // well.
  for (const TCall& Call : Calls) EXPECT_EQ(Call.Messages(), 2u) << Call.Index;
}

TEST(CallTracker, ReportsEachCallAsItGrows) {
  TCallTracker Tracker;
  std::vector<std::pair<size_t, bool>> Seen;
  // Has to be set before Feed, since the reports come while the frames are being handled.
  Tracker.OnCall = [&](const TCall& Call, bool New) { Seen.emplace_back(Call.Index, New); };
  // The first two messages open calls 0 and 1 and are reported as new; the third adds to call 0
  // and is reported with New false. The ALERTING with reference 9 fits no call, and as only a
  // SETUP opens one, it gives no report at all.
  Feed(Tracker, {Usr(0, 64, OutSetup), Net(10, 127, InSetup(7)), Net(20, 64, Resp(1, CallProceeding)),
                 Net(30, 64, Resp(9, Alerting))});
  EXPECT_EQ(Seen, (std::vector<std::pair<size_t, bool>>{{0, true}, {1, true}, {0, false}}));
  const TCall& First = Tracker.Calls()[0];
  ASSERT_EQ(First.Events.size(), 2u);
  // Events keep the frame numbers of the capture, not a count within the call: frame 2 went to the
  // other call, so the second event here is frame 3.
  EXPECT_EQ(First.Events[1].FrameNumber, 3u);
  EXPECT_EQ(First.Events[1].TimeUsec, T0 + 20000);
  EXPECT_EQ(First.Events[1].Message.MessageType, CallProceeding);
  // First refers into the tracker's own list and must not be used from here on.
  Tracker.Clear();
  EXPECT_TRUE(Tracker.Calls().empty());
  // The same reference and link matched call 0 before. With that call forgotten, a message other
  // than SETUP must not bring it back or open a new one.
  Feed(Tracker, {Net(40, 64, Resp(1, Alerting))});  // its call went with Clear
  EXPECT_TRUE(Tracker.Calls().empty());
}

}  // namespace
}  // namespace velmar
