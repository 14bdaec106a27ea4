// The frame router, the line writer and the decoded Q.921 and Q.931 output.
#include "trace/TraceRouter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TraceTestSupport.h"

namespace velmar {
namespace {

using test::Bytes;
using test::FixedLineTimeUsec;
using test::RecordedLine;
using test::RecordingSink;
using test::TextOf;

// A router over real decoders, with switches the test sets and a fixed clock.
class RouterTest : public test::FixedZoneTest {
 protected:
  // The switch provider captures this and reads the member when called, so assigning Switches
  // later in a test takes effect without rebuilding the router. The clock is a constant, which
  // makes the date and time in each line's prefix predictable.
  RouterTest()
      : Router(
            Layer2, Layer3, [this] { return Switches; }, [] { return FixedLineTimeUsec; }, Sink) {}

  // (kind, text) of every line written, each line's prefix checked.
  std::vector<std::pair<int, std::string>> Written(int32_t MessageDirection) const {
    // The direction given here must be the one the frame or handler call used, because TextOf
    // checks the prefix against it before it returns the rest of the line.
    std::vector<std::pair<int, std::string>> Out;
    for (const RecordedLine& L : Sink.Lines) Out.emplace_back(L.Kind, TextOf(L, MessageDirection));
    return Out;
  }
  // Drops the kinds, for tests that care only about wording and order. Direction 0 is the default
  // because most handler tests pass 0.
  std::vector<std::string> Texts(int32_t MessageDirection = 0) const {
    std::vector<std::string> Out;
    for (const auto& [Kind, Text] : Written(MessageDirection)) Out.push_back(Text);
    return Out;
  }

  // Order matters here: members are constructed from top to bottom and destroyed in reverse.
  // Router is handed the decoders and the sink, so it has to stay below them.
  TLayer2 Layer2;
  TLayer3 Layer3;
  TraceSwitches Switches;
  RecordingSink Sink;
  TTraceRouter Router;
};

// ---- Cut of the layer-3 part --------------------------------------------------

TEST(CutLayer3Test, OctetFiveBeforeOctetFourAndNothingBelowSevenOctets) {
  // Frame and Part are strings of octets, built through Bytes so that zero octets count towards
  // the length instead of ending the text.
  struct Case {
    const char* Name;
    std::string Frame;
    std::string Part;
  };
  // Octets are counted from 1, so octet 5 is index 4. With 02 01 00 08 08 01 45 both candidates
  // hold 0x08; octet 5 wins and the part is 08 01 45, not 08 08 01 45. The two six-octet cases
  // would match by value and are refused by length alone.
  const Case Cases[] = {
      {"empty", "", ""},
      {"six octets, octet 5 is 0x08", Bytes({0x02, 0x01, 0x00, 0x00, 0x08, 0x01}), ""},
      {"six octets, octet 4 is 0x08", Bytes({0x02, 0x01, 0x03, 0x08, 0x01, 0x05}), ""},
      {"seven octets, octet 5 is 0x08", Bytes({0x02, 0x01, 0x00, 0x00, 0x08, 0x01, 0x05}), Bytes({0x08, 0x01, 0x05})},
      {"seven octets, octet 4 is 0x08", Bytes({0x02, 0x01, 0x03, 0x08, 0x01, 0x05, 0x05}),
       Bytes({0x08, 0x01, 0x05, 0x05})},
      {"octets 4 and 5 both 0x08", Bytes({0x02, 0x01, 0x00, 0x08, 0x08, 0x01, 0x45}), Bytes({0x08, 0x01, 0x45})},
      {"0x08 in neither", Bytes({0x02, 0x01, 0x00, 0x00, 0x09, 0x01, 0x05, 0x08}), ""},
      {"0x08 only in octets 1 to 3", Bytes({0x08, 0x08, 0x08, 0x00, 0x00, 0x01, 0x05}), ""},
  };
  for (const Case& c : Cases) {
    EXPECT_EQ(TTraceRouter::CutLayer3(c.Frame), c.Part) << c.Name;
  }
}

// Comparing addresses, not contents, proves that nothing is copied: 8 octets cut at index 4 leave
// 4. The part is therefore valid only while the frame's storage lives, which is why Frame is a
// named variable here and not a temporary.
TEST(CutLayer3Test, PartIsAViewIntoTheFrame) {
  const std::string Frame = Bytes({0x02, 0x01, 0x00, 0x00, 0x08, 0x01, 0x05, 0x05});
  const ByteView Part = TTraceRouter::CutLayer3(Frame);
  EXPECT_EQ(Part.data(), Frame.data() + 4);
  EXPECT_EQ(Part.size(), 4u);
}

// ---- Router -------------------------------------------------------------------

// An I frame (SAPI 0, C/R 1, TEI 0) carrying SETUP with call reference 5,
// calling party number 1234 and called party number 567.
const std::string SetupFrameOctets = Bytes({0x02, 0x01, 0x00, 0x00, 0x08, 0x01, 0x05, 0x05, 0x6C, 0x06, 0x01,
                                            0x81, 0x31, 0x32, 0x33, 0x34, 0x70, 0x04, 0x81, 0x35, 0x36, 0x37});

TEST_F(RouterTest, AllSwitchesOnGiveTheFixedOrder) {
  Router.BindDecoders();
  Switches = {true, true, true, true};
  Router.TraceCapiLayer2Message(nullptr, 1, SetupFrameOctets);
  const std::vector<std::pair<int, std::string>> Expected = {
      {0, "02 01 00 00 08 01 05 05 6C 06 01 81 31 32 33 34 70 04 81 35 36 37 "},
      {2, "I"},
      {2, ".... SAPI: 0"},
      {2, ".... Command/Response: 1"},
      {2, ".... TEI: 0"},
      {1, "08 01 05 05 6C 06 01 81 31 32 33 34 70 04 81 35 36 37 "},
      {3, "SETUP"},
      {3, ".... Call reference: 5"},
      {3, ".... Calling party number:1234"},
      {3, ".... Called party number: 567"},
  };
  EXPECT_EQ(Written(1), Expected);
}

// Shows that the four outputs are independent: decoded lines do not need the matching hex line,
// nor the other way round.
TEST_F(RouterTest, EachSwitchSelectsItsOwnOutput) {
  Router.BindDecoders();
  struct Case {
    TraceSwitches On;
    std::vector<int> Kinds;
  };
  // The flags stand in the order Layer2, Layer3, Q921, Q931. Each decoder contributes four lines
  // for this frame: the frame name with SAPI, C/R and TEI, and the message name with call
  // reference and both numbers.
  const Case Cases[] = {
      {{true, false, false, false}, {0}},
      {{false, true, false, false}, {1}},
      {{false, false, true, false}, {2, 2, 2, 2}},
      {{false, false, false, true}, {3, 3, 3, 3}},
      {{true, false, true, false}, {0, 2, 2, 2, 2}},
      {{false, true, false, true}, {1, 3, 3, 3, 3}},
      {{true, true, false, false}, {0, 1}},
  };
  for (const Case& c : Cases) {
    // The sink keeps collecting across frames, so without this each case would also see the lines
    // of the cases before it.
    Sink.Lines.clear();
    Switches = c.On;
    Router.TraceCapiLayer2Message(nullptr, 0, SetupFrameOctets);
    std::vector<int> Kinds;
    for (const auto& L : Sink.Lines) Kinds.push_back(L.Kind);
    EXPECT_EQ(Kinds, c.Kinds) << c.On.Layer2 << c.On.Layer3 << c.On.Q921 << c.On.Q931;
  }
}

// All switches are on, so a missing kind 1 or kind 3 line can only come from the cut. The first
// frame fails on its length; the second has seven octets and fails because octets 4 and 5 are 0x05
// and 0x09.
TEST_F(RouterTest, FramesWithoutLayer3PartGiveNoLayer3Output) {
  Router.BindDecoders();
  Switches = {true, true, true, true};
  // Six octets with octet 5 0x08 (a SABME-like frame padded): no layer-3 part.
  Router.TraceCapiLayer2Message(nullptr, 0, Bytes({0x02, 0x01, 0x7F, 0x00, 0x08, 0x01}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"02 01 7F 00 08 01 ", "SABME", ".... SAPI: 0",
                                               ".... Command/Response: 1", ".... TEI: 0"}));
  // 0x08 in neither octet: the same.
  Sink.Lines.clear();
  Router.TraceCapiLayer2Message(nullptr, 0, Bytes({0x02, 0x01, 0x01, 0x05, 0x09, 0x01, 0x05}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"02 01 01 05 09 01 05 ", "RR", ".... SAPI: 0",
                                               ".... Command/Response: 1", ".... TEI: 0"}));
}

// An empty frame is still traced: the hex line keeps its full prefix and simply has no octets
// after it. The number of Q.921 lines is left open, but a line of kind 1 or 3 would fail the test.
TEST_F(RouterTest, EmptyFrameGivesALayer2LineEndingInFiveBlanks) {
  Router.BindDecoders();
  Switches = {true, true, true, true};
  Router.TraceCapiLayer2Message(nullptr, 0, "");
  ASSERT_GE(Sink.Lines.size(), 1u);
  EXPECT_EQ(Sink.Lines[0].Kind, 0);
  EXPECT_EQ(Sink.Lines[0].Line, "[03/05/24]     [14:07:09]     [  -->  Layer 2 ]     ");
  // Nothing else but what the Q.921 decoder makes of an empty frame.
  for (size_t i = 1; i < Sink.Lines.size(); ++i) EXPECT_EQ(Sink.Lines[i].Kind, 2);
}

// The hex lines do not depend on decoding. The cut looks at the octet values and the length, not
// at whether the control field is known, so 08 01 05 7B is still written as the layer-3 part.
TEST_F(RouterTest, AFrameTheDecodersDoNotRecogniseGivesOnlyHexLines) {
  Router.BindDecoders();
  Switches = {true, true, true, true};
  // Octet 3 0x0B is no Q.921 frame type; message type 0x7B (INFORMATION) has no event.
  Router.TraceCapiLayer2Message(nullptr, 0, Bytes({0x02, 0x01, 0x0B, 0x00, 0x08, 0x01, 0x05, 0x7B}));
  EXPECT_EQ(Written(0),
            (std::vector<std::pair<int, std::string>>{{0, "02 01 0B 00 08 01 05 7B "}, {1, "08 01 05 7B "}}));
}

// BindDecoders is left out on purpose, as it would connect the router's own handlers to the events
// that the recorders use here. An empty LastText is a second sign that a decoder was not run, one
// that does not depend on an event firing.
TEST_F(RouterTest, SwitchesOffCallNoDecoder) {
  // The decoders' events record instead of writing, so that a call shows.
  std::vector<std::string> Calls;
  // The recorders hold a reference to the local Calls, so frames may be routed through these
  // decoders only while this test body runs.
  Layer2.OnI = [&](TLayer2*, int32_t, int32_t, int32_t, int32_t) { Calls.push_back("I"); };
  Layer3.OnSetup = [&](TLayer3*, int32_t, int32_t, const ByteString&, const ByteString&) { Calls.push_back("SETUP"); };

  // A default TraceSwitches has to mean that everything is off; the checks below rely on it.
  Switches = {};
  Router.TraceCapiLayer2Message(nullptr, 0, SetupFrameOctets);
  EXPECT_TRUE(Sink.Lines.empty());
  EXPECT_TRUE(Calls.empty());
  EXPECT_TRUE(Layer2.LastText().empty());
  EXPECT_TRUE(Layer3.LastText().empty());

  // Hex lines alone call no decoder either.
  Switches = {true, true, false, false};
  // Two lines are expected: the whole frame and its layer-3 part.
  Router.TraceCapiLayer2Message(nullptr, 0, SetupFrameOctets);
  EXPECT_EQ(Sink.Lines.size(), 2u);
  EXPECT_TRUE(Calls.empty());
  EXPECT_TRUE(Layer2.LastText().empty());
  EXPECT_TRUE(Layer3.LastText().empty());

  // The recorders do see a call when the switches ask for one.
  Switches = {false, false, true, true};
  Router.TraceCapiLayer2Message(nullptr, 0, SetupFrameOctets);
  EXPECT_EQ(Calls, (std::vector<std::string>{"I", "SETUP"}));
}

TEST_F(RouterTest, Q931IsNotCalledForAnEmptyLayer3Part) {
  std::vector<std::string> Calls;
  // Only the Q.931 switch is on, so this recorder and LastText are what would reveal a call. The
  // 0x08 at octet 6 must not be searched for; the cut considers octets 4 and 5 only.
  Layer3.OnSetup = [&](TLayer3*, int32_t, int32_t, const ByteString&, const ByteString&) { Calls.push_back("SETUP"); };
  Switches = {false, false, false, true};
  // Seven octets, SETUP header at octet 6: neither octet 4 nor 5 is 0x08.
  Router.TraceCapiLayer2Message(nullptr, 0, Bytes({0x02, 0x01, 0x00, 0x00, 0x00, 0x08, 0x01, 0x05, 0x05}));
  EXPECT_TRUE(Calls.empty());
  EXPECT_TRUE(Layer3.LastText().empty());
}

TEST_F(RouterTest, EachSwitchIsReadAtItsOwnStep) {
  // A switch turned on by a decoded line (as the user might between two
  // steps) counts from the next step on.
  int Reads = 0;
  // A second router over the same decoders and sink, whose provider changes its answer. The first
  // read returns all off and later reads return all on, so a router that read the switches once
  // per frame would write nothing at all.
  TTraceRouter Stepwise(
      Layer2, Layer3,
      [&] {
        ++Reads;
        return TraceSwitches{Reads >= 2, Reads >= 2, Reads >= 2, Reads >= 2};
      },
      [] { return FixedLineTimeUsec; }, Sink);
  // Connects the shared decoders to Stepwise. The fixture's Router is never bound in this test, so
  // the decoded lines come from Stepwise alone.
  Stepwise.BindDecoders();
  Stepwise.TraceCapiLayer2Message(nullptr, 0, SetupFrameOctets);
  // At least one read for each of the four steps. More are allowed, since after the first read the
  // answer no longer changes.
  EXPECT_GE(Reads, 4);
  // Step 1 saw everything off; steps 2 to 4 saw everything on.
  ASSERT_FALSE(Sink.Lines.empty());
  // Kind 2 in front means the hex line of the whole frame was skipped; kind 3 at the end means the
  // last step ran with its switch on.
  EXPECT_EQ(Sink.Lines.front().Kind, 2);
  EXPECT_EQ(Sink.Lines.back().Kind, 3);
}

TEST_F(RouterTest, LinesCarryTheClocksTimeAndTheFramesDirection) {
  int64_t Now = FixedLineTimeUsec;
  // Needs no BindDecoders, because only the layer-2 hex line is switched on and the router writes
  // that without a decoder.
  TTraceRouter Timed(
      Layer2, Layer3,
      [] {
        return TraceSwitches{true, false, false, false};
      },
      [&] { return Now; }, Sink);
  Timed.TraceCapiLayer2Message(nullptr, 0, Bytes({0x00, 0x0A, 0xFF}));
  // The clock counts microseconds, so this adds 61 seconds: 14:07:09 becomes 14:08:10, carrying
  // into the minute. The second frame is sent with direction 7 and shown as <--, so the direction
  // is not limited to 0 and 1.
  Now += 61'000'000;
  Timed.TraceCapiLayer2Message(nullptr, 7, Bytes({0x01}));
  ASSERT_EQ(Sink.Lines.size(), 2u);
  EXPECT_EQ(Sink.Lines[0].Line, "[03/05/24]     [14:07:09]     [  -->  Layer 2 ]     00 0A FF ");
  EXPECT_EQ(Sink.Lines[1].Line, "[03/05/24]     [14:08:10]     [  <--  Layer 2 ]     01 ");
}

// ---- Line writer --------------------------------------------------------------

TEST_F(RouterTest, AddTraceLineEscapesWhatWouldBreakALine) {
  // A line feed becomes the four visible characters \x0A. The backslash is escaped as well, so a
  // literal \x0A in the text cannot be mistaken for an escaped octet. 0xE4 passes unchanged while
  // 0x9D is escaped, so the high bit alone does not decide.
  const std::pair<std::string, std::string> Cases[] = {
      {"plain", "plain"},
      {Bytes({'1', 0x0A, 0x0D, '2'}), "1\\x0A\\x0D2"},
      {"back\\slash", "back\\x5Cslash"},
      {Bytes({0xE4, 0x9D}), Bytes({0xE4}) + "\\x9D"},
  };
  for (const auto& [Text, Shown] : Cases) {
    Sink.Lines.clear();
    Router.AddTraceLine(3, 0, Text);
    ASSERT_EQ(Sink.Lines.size(), 1u);
    EXPECT_EQ(TextOf(Sink.Lines[0], 0), Shown);
  }
}

TEST_F(RouterTest, KindsAlignTheirText) {
  // Kind % 2 alternates the direction, so the column has to agree across both arrows as well as
  // across the four kinds.
  for (uint8_t Kind = 0; Kind < 4; ++Kind) Router.AddTraceLine(Kind, Kind % 2, "X");
  ASSERT_EQ(Sink.Lines.size(), 4u);
  for (const auto& L : Sink.Lines) {
    EXPECT_EQ(L.Line.find('X'), Sink.Lines[0].Line.find('X')) << L.Line;
    // The address difference is the line's index in the vector, so this checks that line i has
    // kind i and that the order of writing was kept.
    EXPECT_EQ(static_cast<ptrdiff_t>(L.Kind), &L - &Sink.Lines[0]);
  }
}

// ---- Q.921 output -------------------------------------------------------------

TEST_F(RouterTest, Q921HandlersWriteNameAndThreeFields) {
  using Handler = void (TTraceRouter::*)(TLayer2*, int32_t, int32_t, int32_t, int32_t);
  // The handlers share one signature, so a table of member pointers can call them directly,
  // without a decoder or a switch. The values 252, 0 and 254 differ from one another, so swapped
  // arguments would show.
  const std::pair<Handler, const char*> Handlers[] = {
      {&TTraceRouter::Layer2DISC, "DISC"}, {&TTraceRouter::Layer2DM, "DM"},       {&TTraceRouter::Layer2FRMR, "FRMR"},
      {&TTraceRouter::Layer2I, "I"},       {&TTraceRouter::Layer2REJ, "REJ"},     {&TTraceRouter::Layer2RNR, "RNR"},
      {&TTraceRouter::Layer2RR, "RR"},     {&TTraceRouter::Layer2SABME, "SABME"}, {&TTraceRouter::Layer2UA, "UA"},
      {&TTraceRouter::Layer2UI, "UI"},     {&TTraceRouter::Layer2XID, "XID"},
  };
  for (const auto& [Handle, Name] : Handlers) {
    Sink.Lines.clear();
    (Router.*Handle)(&Layer2, 1, 252, 0, 254);
    EXPECT_EQ(Written(1),
              (std::vector<std::pair<int, std::string>>{
                  {2, Name}, {2, ".... SAPI: 252"}, {2, ".... Command/Response: 0"}, {2, ".... TEI: 254"}}));
  }
}

// Values are written as signed decimals with no range check or clipping, including the extremes of
// int32_t. The sink is not cleared between the two calls, hence eight lines.
TEST_F(RouterTest, Q921ValuesAreWrittenAsDelivered) {
  Router.Layer2RR(&Layer2, 0, -1, 1, 0);
  Router.Layer2RR(&Layer2, 0, INT32_MIN, INT32_MAX, -7);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"RR", ".... SAPI: -1", ".... Command/Response: 1", ".... TEI: 0", "RR",
                                      ".... SAPI: -2147483648", ".... Command/Response: 2147483647", ".... TEI: -7"}));
}

TEST_F(RouterTest, BindDecodersConnectsEveryEvent) {
  Router.BindDecoders();
  // The order must match Names below, because the two arrays are paired by index. Pointers to the
  // events are kept so that the loop calls what BindDecoders stored, not the handlers themselves.
  const TLayer2::TOnFrame* L2[] = {&Layer2.OnDISC, &Layer2.OnDM,  &Layer2.OnFRMR, &Layer2.OnI,
                                   &Layer2.OnREJ,  &Layer2.OnRNR, &Layer2.OnRR,   &Layer2.OnSABME,
                                   &Layer2.OnUA,   &Layer2.OnUI,  &Layer2.OnXID};
  for (const auto* Event : L2) EXPECT_TRUE(static_cast<bool>(*Event));
  // Each Q.921 event reaches the handler of its own name.
  const char* Names[] = {"DISC", "DM", "FRMR", "I", "REJ", "RNR", "RR", "SABME", "UA", "UI", "XID"};
  for (size_t i = 0; i < std::size(L2); ++i) {
    Sink.Lines.clear();
    (*L2[i])(&Layer2, 0, 0, 0, 0);
    // An assertion that stops the test, because the next line reads element 0.
    ASSERT_EQ(Sink.Lines.size(), 4u);
    EXPECT_EQ(TextOf(Sink.Lines[0], 0), Names[i]);
  }

  // These events carry nothing beyond the call reference, so exactly two lines are expected.
  // PlainNames is paired with this array by index.
  const TLayer3::TOnCallReference* Plain[] = {&Layer3.OnAlerting,
                                              &Layer3.OnCallProceeding,
                                              &Layer3.OnConnectAcknowledge,
                                              &Layer3.OnFacility,
                                              &Layer3.OnHoldAcknowledge,
                                              &Layer3.OnResumeAcknowledge,
                                              &Layer3.OnRetrieveAcknowledge,
                                              &Layer3.OnSetupAcknowledge,
                                              &Layer3.OnSuspendAcknowledge};
  const char* PlainNames[] = {"ALERTING",           "CALL PROCEEDING",    "CONNECT ACKNOWLEDGE",  "FACILITY",
                              "HOLD ACKNOWLEDGE",   "RESUME ACKNOWLEDGE", "RETRIEVE ACKNOWLEDGE", "SETUP ACKNOWLEDGE",
                              "SUSPEND ACKNOWLEDGE"};
  for (size_t i = 0; i < std::size(Plain); ++i) {
    Sink.Lines.clear();
    // Stops the test if the event is not bound, since the next statement calls it.
    ASSERT_TRUE(static_cast<bool>(*Plain[i])) << PlainNames[i];
    (*Plain[i])(&Layer3, 0, 9);
    EXPECT_EQ(Texts(), (std::vector<std::string>{PlainNames[i], ".... Call reference: 9"}));
  }
  // These events also carry a cause. The loop passes -1, which stands for no cause, so that the
  // name and call reference are the whole output.
  const TLayer3::TOnCause* WithCause[] = {&Layer3.OnDisconnect, &Layer3.OnProgress, &Layer3.OnRelease,
                                          &Layer3.OnReleaseComplete, &Layer3.OnResumeReject};
  const char* CauseNames[] = {"DISCONNECT", "PROGRESS", "RELEASE", "RELEASE COMPLETE", "RESUME REJECT"};
  for (size_t i = 0; i < std::size(WithCause); ++i) {
    Sink.Lines.clear();
    ASSERT_TRUE(static_cast<bool>(*WithCause[i])) << CauseNames[i];
    (*WithCause[i])(&Layer3, 0, 9, -1);
    EXPECT_EQ(Texts(), (std::vector<std::string>{CauseNames[i], ".... Call reference: 9"}));
  }
  ASSERT_TRUE(static_cast<bool>(Layer3.OnNotify));
  ASSERT_TRUE(static_cast<bool>(Layer3.OnConnect));
  ASSERT_TRUE(static_cast<bool>(Layer3.OnSetup));
  Sink.Lines.clear();
  // The three events with signatures of their own. Description 3 is written as two hex digits, 03,
  // and the distinct strings d, t, a and b would reveal swapped arguments.
  Layer3.OnNotify(&Layer3, 0, 1, 3);
  Layer3.OnConnect(&Layer3, 0, 2, "d", "t");
  Layer3.OnSetup(&Layer3, 0, 3, "a", "b");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"NOTIFY", ".... Call reference: 1", ".... Notification description: 03",
                                               "CONNECT", ".... Call reference: 2", ".... Date: d", ".... Time: t",
                                               "SETUP", ".... Call reference: 3", ".... Calling party number:a",
                                               ".... Called party number: b"}));
}

// ---- Q.931 output -------------------------------------------------------------

TEST_F(RouterTest, CauseLineOnlyWhenACauseIsThere) {
  using Handler = void (TTraceRouter::*)(TLayer3*, int32_t, int32_t, int32_t);
  const std::pair<Handler, const char*> Handlers[] = {
      {&TTraceRouter::Layer3Disconnect, "DISCONNECT"},
      {&TTraceRouter::Layer3Progress, "PROGRESS"},
      {&TTraceRouter::Layer3Release, "RELEASE"},
      {&TTraceRouter::Layer3ReleaseComplete, "RELEASE COMPLETE"},
      {&TTraceRouter::Layer3ResumeReject, "RESUME REJECT"},
  };
  for (const auto& [Handle, Name] : Handlers) {
    // Only -1 means that no cause is there: 0 is a cause like the others and gets its line. 1000
    // does not fit in seven bits and must still be written, with whatever text the decoder gives
    // it.
    for (int32_t Cause : {16, 0, 127, -1, 1000}) {
      Sink.Lines.clear();
      (Router.*Handle)(&Layer3, 1, 1, Cause);
      std::vector<std::string> Expected = {Name, ".... Call reference: 1"};
      // The wording is taken from the decoder, so this test fixes when and where the cause line
      // appears, not what the text says.
      if (Cause != -1) Expected.push_back(".... Cause: " + Layer3.CauseText(Cause));
      EXPECT_EQ(Texts(1), Expected) << Name << " " << Cause;
    }
  }
  // The texts come from the decoder and differ by value.
  EXPECT_NE(Layer3.CauseText(16), Layer3.CauseText(0));
}

TEST_F(RouterTest, NotificationDescriptionInUpperCaseHexOfAtLeastTwoDigits) {
  // Two digits are a minimum, not a limit: 10 is padded to 0A, while 256 keeps its three digits as
  // 100. Negative values appear as their unsigned 32-bit pattern, so -2 gives FFFFFFFE.
  const std::pair<int32_t, std::string> Cases[] = {
      {0, "00"}, {10, "0A"}, {127, "7F"}, {255, "FF"}, {256, "100"}, {-2, "FFFFFFFE"},
  };
  for (const auto& [Description, Hex] : Cases) {
    Sink.Lines.clear();
    Router.Layer3Notify(&Layer3, 0, 4, Description);
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{"NOTIFY", ".... Call reference: 4", ".... Notification description: " + Hex}));
  }
  // -1 is kept out of the table because it means that no description is there: the line is
  // dropped, not written as FFFFFFFF.
  Sink.Lines.clear();
  Router.Layer3Notify(&Layer3, 0, 4, -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"NOTIFY", ".... Call reference: 4"}));
}

TEST_F(RouterTest, ConnectWritesDateAndTimeWhenPresent) {
  // Date and Time are decided separately: an empty string drops its own line and leaves the other
  // one in place.
  struct Case {
    std::string Date, Time;
    std::vector<std::string> Lines;
  };
  const Case Cases[] = {
      {"12/24/99", "14:30:00", {"CONNECT", ".... Call reference: 2", ".... Date: 12/24/99", ".... Time: 14:30:00"}},
      {"", "14:30:00", {"CONNECT", ".... Call reference: 2", ".... Time: 14:30:00"}},
      {"1/5/2", "", {"CONNECT", ".... Call reference: 2", ".... Date: 1/5/2"}},
      {"", "", {"CONNECT", ".... Call reference: 2"}},
  };
  for (const Case& c : Cases) {
    Sink.Lines.clear();
    Router.Layer3Connect(&Layer3, 0, 2, c.Date, c.Time);
    EXPECT_EQ(Texts(), c.Lines) << c.Date << "|" << c.Time;
  }
}

TEST_F(RouterTest, SetupWritesTheNumbersThatArePresent) {
  struct Case {
    std::string Calling, Called;
    std::vector<std::string> Lines;
  };
  // Presence means not empty, so a number consisting of one blank is still written. The calling
  // label ends at its colon and the called label has a blank after it, so in the last case the
  // blank after the first colon is the number itself.
  const Case Cases[] = {
      {"1234",
       "567",
       {"SETUP", ".... Call reference: 5", ".... Calling party number:1234", ".... Called party number: 567"}},
      {"", "567", {"SETUP", ".... Call reference: 5", ".... Called party number: 567"}},
      {"1234", "", {"SETUP", ".... Call reference: 5", ".... Calling party number:1234"}},
      {"", "", {"SETUP", ".... Call reference: 5"}},
      {" ", "0", {"SETUP", ".... Call reference: 5", ".... Calling party number: ", ".... Called party number: 0"}},
  };
  for (const Case& c : Cases) {
    Sink.Lines.clear();
    Router.Layer3Setup(&Layer3, 0, 5, c.Calling, c.Called);
    EXPECT_EQ(Texts(), c.Lines) << c.Calling << "|" << c.Called;
  }
}

TEST_F(RouterTest, CallReferenceIsAlwaysWrittenInDecimal) {
  // Unlike the cause and the notification description, the call reference has no value that means
  // absent: -1 is printed like any other number.
  const std::pair<int32_t, std::string> Cases[] = {{-1, "-1"}, {0, "0"}, {127, "127"}, {INT32_MIN, "-2147483648"}};
  for (const auto& [Reference, Text] : Cases) {
    Sink.Lines.clear();
    Router.Layer3Alerting(&Layer3, 0, Reference);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"ALERTING", ".... Call reference: " + Text}));
  }
}

// Covers the whole path from frame to line. The number field has length 6: the octets 01 81, then
// 31 0A 0D 32, which must come out as 1\x0A\x0D2 in a single line.
TEST_F(RouterTest, ControlOctetsInADecodedNumberStayInOneLine) {
  Router.BindDecoders();
  Switches = {false, false, false, true};
  // SETUP whose calling party number holds LF and CR between its digits.
  Router.TraceCapiLayer2Message(
      nullptr, 0,
      Bytes({0x02, 0x01, 0x00, 0x00, 0x08, 0x01, 0x05, 0x05, 0x6C, 0x06, 0x01, 0x81, 0x31, 0x0A, 0x0D, 0x32}));
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"SETUP", ".... Call reference: 5", ".... Calling party number:1\\x0A\\x0D2"}));
  // Looks at the complete lines as the sink received them, prefix included, for raw line breaks.
  for (const auto& L : Sink.Lines) {
    EXPECT_EQ(L.Line.find_first_of("\r\n"), std::string::npos) << L.Line;
  }
}

TEST_F(RouterTest, DecodedMessagesEndToEnd) {
  Router.BindDecoders();
  Switches = {false, false, false, true};
  struct Case {
    const char* Name;
    std::string Layer3Part;
    std::vector<std::string> Lines;
  };
  // The high bit is dropped from several octets: call reference 0x81 gives 1, cause 0x90 gives 16
  // and notification 0x81 gives 01. The date octets 63 0C 18 are 99, 12, 24, shown as 12/24/99. 0E
  // 1E is 14:30, and with no octet for the seconds they are shown as 00.
  const Case Cases[] = {
      {"DISCONNECT with cause 16",
       Bytes({0x08, 0x01, 0x81, 0x45, 0x08, 0x02, 0x80, 0x90}),
       {"DISCONNECT", ".... Call reference: 1", ".... Cause: " + Layer3.CauseText(16)}},
      {"RELEASE without cause", Bytes({0x08, 0x01, 0x81, 0x4D}), {"RELEASE", ".... Call reference: 1"}},
      {"CONNECT with date and time",
       Bytes({0x08, 0x01, 0x01, 0x07, 0x29, 0x05, 0x63, 0x0C, 0x18, 0x0E, 0x1E}),
       {"CONNECT", ".... Call reference: 1", ".... Date: 12/24/99", ".... Time: 14:30:00"}},
      {"NOTIFY 0x81",
       Bytes({0x08, 0x01, 0x01, 0x6E, 0x27, 0x01, 0x81}),
       {"NOTIFY", ".... Call reference: 1", ".... Notification description: 01"}},
  };
  for (const Case& c : Cases) {
    Sink.Lines.clear();
    // Behind a two-octet I-frame control field, so that octet 5 begins the message.
    Router.TraceCapiLayer2Message(nullptr, 0, Bytes({0x02, 0x01, 0x00, 0x00}) + c.Layer3Part);
    EXPECT_EQ(Texts(), c.Lines) << c.Name;
  }
}

// ---- Switch list --------------------------------------------------------------

TEST(ParseTraceListTest, ValidLists) {
  struct Case {
    const char* List;
    TraceSwitches Switches;
  };
  // Names match in either case, a blank after a comma is ignored and a repeated name does no harm.
  // The word all turns everything on, even when it stands beside other names.
  const Case Cases[] = {
      {"layer2,layer3,q921,q931", {true, true, true, true}},
      {"q931", {false, false, false, true}},
      {"Q921,LAYER2", {true, false, true, false}},
      {"layer3, q931", {false, true, false, true}},
      {"layer2,layer2", {true, false, false, false}},
      {"all", {true, true, true, true}},
      {"q921, ALL", {true, true, true, true}},
  };
  for (const Case& c : Cases) {
    // Starts with everything on, so a parser that only added the named switches would fail: the
    // result has to replace the old values, not merge with them.
    TraceSwitches Out{true, true, true, true};
    std::string Error;
    ASSERT_TRUE(ParseTraceList(c.List, Out, Error)) << c.List << ": " << Error;
    EXPECT_EQ(Out.Layer2, c.Switches.Layer2) << c.List;
    EXPECT_EQ(Out.Layer3, c.Switches.Layer3) << c.List;
    EXPECT_EQ(Out.Q921, c.Switches.Q921) << c.List;
    EXPECT_EQ(Out.Q931, c.Switches.Q931) << c.List;
  }
}

TEST(ParseTraceListTest, InvalidListsAreRejectedAndNameTheItem) {
  // An empty item is an error wherever it stands: as the whole list, at the start, at the end or
  // between two commas. Names must match as a whole, so alle is not taken for all, and the message
  // quotes the rejected item.
  const std::pair<const char*, const char*> Cases[] = {
      {"", "leerer Eintrag"},           {"layer2,", "leerer Eintrag"},
      {",q921", "leerer Eintrag"},      {"layer2,,q931", "leerer Eintrag"},
      {"layer4", "\u00bblayer4\u00ab"}, {"layer2,q.931", "\u00bbq.931\u00ab"},
      {"alle", "\u00bballe\u00ab"},
  };
  for (const auto& [List, Message] : Cases) {
    // A mix of on and off, so that a failed parse which reset the switches to all off or all on
    // would be noticed. Callers can keep using their old switches after an error.
    TraceSwitches Out{true, false, true, false};
    std::string Error;
    EXPECT_FALSE(ParseTraceList(List, Out, Error)) << List;
    // Searches for the fragment instead of comparing the full message, which leaves the
    // surrounding wording free to change.
    EXPECT_NE(Error.find(Message), std::string::npos) << List << ": " << Error;
    EXPECT_TRUE(Out.Layer2 && !Out.Layer3 && Out.Q921 && !Out.Q931) << List;  // unchanged
  }
}

}  // namespace
}  // namespace velmar
