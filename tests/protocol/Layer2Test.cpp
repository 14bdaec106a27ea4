// TLayer2: Q.921 frames to events.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/Layer2.h"
#include "protocol/ProtocolTestSupport.h"

namespace velmar {
namespace {

using test::ExactBuffer;
using test::Fired;
using test::Octets;
using test::Records;

// Checks which event a frame fires, with which arguments, and which text records the decoder
// leaves in LastText(). The event cases go through Decode, which empties the recorder, runs one
// frame and hands back what was fired, to be compared with an expected value built by Frame. The
// text cases use a decoder with no event bound and compare the whole text. The remaining tests
// cover what a single case cannot show: frames too short to have a type, one decoder used for
// several frames, and a decoder with just one event bound.
struct FrameCase {
  const char* Label;
  const char* Hex;
  int32_t Direction;
  std::optional<Fired> Expected;  // nullopt: no event
  friend void PrintTo(const FrameCase& Case, std::ostream* Out) { *Out << Case.Label; }
};

// Returns a copy of the events, so a caller can keep the result of one frame while the next call
// clears the recorder. The frame's buffer is gone on return, yet tests ask for LastText()
// afterwards, so that text must not refer to the frame's memory.
std::vector<Fired> Decode(TLayer2& Decoder, test::Layer2Recorder& Recorder, std::string_view Frame, int32_t Direction) {
  Recorder.Events.clear();
  const ExactBuffer buffer(Frame);
  Decoder.DecodeFrame(Direction, buffer.View());
  return Recorder.Events;
}

class Layer2FrameTest : public ::testing::TestWithParam<FrameCase> {
 protected:
  TLayer2 FDecoder;
  // Initialised from FDecoder, which therefore has to be declared first. Each case gets a new pair
  // of both.
  test::Layer2Recorder FRecorder{FDecoder};
};

TEST_P(Layer2FrameTest, FiresTheEventOfTheFrameType) {
  const FrameCase& c = GetParam();
  const std::vector<Fired> events = Decode(FDecoder, FRecorder, Octets(c.Hex), c.Direction);
  if (c.Expected) {
    // Comparing with a list of one also fails when the right event fires twice or a second one
    // follows it.
    EXPECT_EQ(events, std::vector<Fired>{*c.Expected});
  } else {
    EXPECT_TRUE(events.empty());
  }
}

TEST_P(Layer2FrameTest, OctetsAfterTheControlOctetChangeNothing) {
  const FrameCase& c = GetParam();
  const std::string frame = Octets(c.Hex);
  const std::vector<Fired> whole = Decode(FDecoder, FRecorder, frame, c.Direction);
  // Copied before the next decode replaces the text.
  const std::string wholeText = FDecoder.LastText();
  EXPECT_EQ(Decode(FDecoder, FRecorder, frame.substr(0, 3), c.Direction), whole);
  EXPECT_EQ(FDecoder.LastText(), wholeText);
  EXPECT_EQ(Decode(FDecoder, FRecorder, frame + Octets("FF 00 7E 13"), c.Direction), whole);
}

// Puts the values in the order of the event arguments. Sapi and Tei are the masked address octets,
// not shifted down, so a TEI octet of 81 is written here as 128.
Fired Frame(const char* Event, int32_t Direction, int32_t Sapi, int32_t CommandResponse, int32_t Tei) {
  return {Event, {Direction, Sapi, CommandResponse, Tei}};
}

// The address values keep their place in the octet. In 41 81 the first octet masked with FC is 64,
// which is SAPI 16 times four, and the second masked with FE is 128, which is TEI 64 times two.
// The lowest bit of either octet has no effect, as 03 80 shows. Direction 7 shows that the
// argument is handed on without being limited to 0 and 1.
INSTANTIATE_TEST_SUITE_P(Examples, Layer2FrameTest,
                         ::testing::Values(FrameCase{"Sabme", "02 01 7F", 1, Frame("OnSABME", 1, 0, 1, 0)},
                                           FrameCase{"TeiManagementUi", "FC FF 03", 0, Frame("OnUI", 0, 252, 0, 254)},
                                           FrameCase{"InformationWithMessage", "00 81 00 02 08 01 81 45 08 02 80 90", 0,
                                                     Frame("OnI", 0, 0, 0, 128)},
                                           FrameCase{"ReceiveReady", "02 81 01 01", 0, Frame("OnRR", 0, 0, 1, 128)},
                                           FrameCase{"Sapi16Tei64", "41 81 00 00", 1, Frame("OnI", 1, 64, 0, 128)},
                                           FrameCase{"EaBitsIgnored", "03 80 01", 0, Frame("OnRR", 0, 0, 1, 128)},
                                           FrameCase{"DirectionPassedOn", "00 01 01", 7, Frame("OnRR", 7, 0, 0, 0)}),
                         [](const auto& Info) { return std::string(Info.param.Label); });

// Every control octet of the frame type table, with bit 5 clear and set.
INSTANTIATE_TEST_SUITE_P(ControlOctets, Layer2FrameTest,
                         ::testing::Values(FrameCase{"I00", "00 01 00", 0, Frame("OnI", 0, 0, 0, 0)},
                                           FrameCase{"IFE", "00 01 FE", 0, Frame("OnI", 0, 0, 0, 0)},
                                           FrameCase{"I10", "00 01 10", 0, Frame("OnI", 0, 0, 0, 0)},
                                           FrameCase{"RR01", "00 01 01", 0, Frame("OnRR", 0, 0, 0, 0)},
                                           FrameCase{"RR11", "00 01 11", 0, Frame("OnRR", 0, 0, 0, 0)},
                                           FrameCase{"RNR05", "00 01 05", 0, Frame("OnRNR", 0, 0, 0, 0)},
                                           FrameCase{"RNR15", "00 01 15", 0, Frame("OnRNR", 0, 0, 0, 0)},
                                           FrameCase{"REJ09", "00 01 09", 0, Frame("OnREJ", 0, 0, 0, 0)},
                                           FrameCase{"REJ19", "00 01 19", 0, Frame("OnREJ", 0, 0, 0, 0)},
                                           FrameCase{"SABME6F", "00 01 6F", 0, Frame("OnSABME", 0, 0, 0, 0)},
                                           FrameCase{"SABME7F", "00 01 7F", 0, Frame("OnSABME", 0, 0, 0, 0)},
                                           FrameCase{"DM0F", "00 01 0F", 0, Frame("OnDM", 0, 0, 0, 0)},
                                           FrameCase{"DM1F", "00 01 1F", 0, Frame("OnDM", 0, 0, 0, 0)},
                                           FrameCase{"UI03", "00 01 03", 0, Frame("OnUI", 0, 0, 0, 0)},
                                           FrameCase{"UI13", "00 01 13", 0, Frame("OnUI", 0, 0, 0, 0)},
                                           FrameCase{"DISC43", "00 01 43", 0, Frame("OnDISC", 0, 0, 0, 0)},
                                           FrameCase{"DISC53", "00 01 53", 0, Frame("OnDISC", 0, 0, 0, 0)},
                                           FrameCase{"UA63", "00 01 63", 0, Frame("OnUA", 0, 0, 0, 0)},
                                           FrameCase{"UA73", "00 01 73", 0, Frame("OnUA", 0, 0, 0, 0)},
                                           FrameCase{"FRMR87", "00 01 87", 0, Frame("OnFRMR", 0, 0, 0, 0)},
                                           FrameCase{"FRMR97", "00 01 97", 0, Frame("OnFRMR", 0, 0, 0, 0)},
                                           FrameCase{"XIDAF", "00 01 AF", 0, Frame("OnXID", 0, 0, 0, 0)},
                                           FrameCase{"XIDBF", "00 01 BF", 0, Frame("OnXID", 0, 0, 0, 0)},
                                           FrameCase{"Unknown0B", "00 01 0B", 0, std::nullopt},
                                           FrameCase{"Unknown0D", "00 01 0D", 0, std::nullopt},
                                           FrameCase{"Unknown23", "00 01 23", 0, std::nullopt},
                                           FrameCase{"UnknownFF", "00 01 FF", 0, std::nullopt},
                                           FrameCase{"UnknownEF", "00 01 EF", 0, std::nullopt}),
                         [](const auto& Info) { return std::string(Info.param.Label); });

// Frames without a control octet: no event, even with every event bound.
TEST(Layer2Test, ShortFramesFireNothing) {
  TLayer2 decoder;
  test::Layer2Recorder recorder(decoder);
  // The longest of these, FE FF, has a complete address but still no control octet to choose an
  // event by. One decoder takes all four in turn.
  for (const char* hex : {"", "02", "02 81", "FE FF"})
    EXPECT_TRUE(Decode(decoder, recorder, Octets(hex), 1).empty()) << hex;
}

using test::TextCase;

class Layer2TextTest : public ::testing::TestWithParam<TextCase> {};

// The comparison covers the whole text, so a missing, extra or reordered record fails as well as a
// wrong value.
TEST_P(Layer2TextTest, WritesTheRecordsInOrder) {
  const TextCase& c = GetParam();
  TLayer2 decoder;  // no event bound: the text is built all the same
  const ExactBuffer frame(Octets(c.Hex));
  decoder.DecodeFrame(c.Direction, frame.View());
  EXPECT_EQ(decoder.LastText(), c.Text);
}

// The records go as far as the octets do. An empty frame gives just the direction, one octet adds
// SAPI and the command/response field, a second adds the TEI and a third the message type. An
// unknown control octet such as 0B still gets its type record, with -1, although it fires no
// event.
INSTANTIATE_TEST_SUITE_P(
    Cases, Layer2TextTest,
    ::testing::Values(TextCase{"Sabme", "02 01 7F", 1,
                               Records({{"{MESSAGE_DIRECTION}", "1"},
                                        {"{SAPI}", "0"},
                                        {"{COMMAND_RESPONSE_FIELD}", "1"},
                                        {"{TEI}", "0"},
                                        {"{MESSAGE_TYPE}", "4"}})},
                      TextCase{"TeiManagementUi", "FC FF 03", 0,
                               Records({{"{MESSAGE_DIRECTION}", "0"},
                                        {"{SAPI}", "252"},
                                        {"{COMMAND_RESPONSE_FIELD}", "0"},
                                        {"{TEI}", "254"},
                                        {"{MESSAGE_TYPE}", "6"}})},
                      TextCase{"UnknownControlOctet", "00 81 0B", 0,
                               Records({{"{MESSAGE_DIRECTION}", "0"},
                                        {"{SAPI}", "0"},
                                        {"{COMMAND_RESPONSE_FIELD}", "0"},
                                        {"{TEI}", "128"},
                                        {"{MESSAGE_TYPE}", "-1"}})},
                      TextCase{"Empty", "", 1, Records({{"{MESSAGE_DIRECTION}", "1"}})},
                      TextCase{
                          "AddressOctet1Only", "02", 1,
                          Records({{"{MESSAGE_DIRECTION}", "1"}, {"{SAPI}", "0"}, {"{COMMAND_RESPONSE_FIELD}", "1"}})},
                      TextCase{"AddressOnly", "FE FF", 0,
                               Records({{"{MESSAGE_DIRECTION}", "0"},
                                        {"{SAPI}", "252"},
                                        {"{COMMAND_RESPONSE_FIELD}", "1"},
                                        {"{TEI}", "254"}})}),
    [](const auto& Info) { return std::string(Info.param.Label); });

// The two frames differ in direction, in each address field and in type, so a value kept from the
// first would show in the second. The text must hold the second frame's records alone, which means
// it is started anew for each frame and not appended to.
TEST(Layer2Test, ConsecutiveFramesShareNothing) {
  TLayer2 decoder;
  test::Layer2Recorder recorder(decoder);
  EXPECT_EQ(Decode(decoder, recorder, Octets("FE FF 03"), 1), std::vector<Fired>{Frame("OnUI", 1, 252, 1, 254)});
  EXPECT_EQ(Decode(decoder, recorder, Octets("00 00 01"), 0), std::vector<Fired>{Frame("OnRR", 0, 0, 0, 0)});
  EXPECT_EQ(decoder.LastText(), Records({{"{MESSAGE_DIRECTION}", "0"},
                                         {"{SAPI}", "0"},
                                         {"{COMMAND_RESPONSE_FIELD}", "0"},
                                         {"{TEI}", "0"},
                                         {"{MESSAGE_TYPE}", "1"}}));
  // A short frame after a complete one fires nothing: the earlier type is gone.
  EXPECT_TRUE(Decode(decoder, recorder, Octets("FE FF"), 1).empty());
}

// Binds a single event and sends first a frame of another type. 53 without bit 5 is 43, a DISC, so
// the decoder has to get past an unbound event without calling OnUA in its place. 73 becomes 63, a
// UA, and shows that the same decoder still fires the bound event afterwards.
TEST(Layer2Test, OnlyTheEventOfTheFrameTypeIsAsked) {
  TLayer2 decoder;
  std::vector<std::string> fired;
  decoder.OnUA = [&](TLayer2*, int32_t, int32_t, int32_t, int32_t) { fired.push_back("OnUA"); };
  const ExactBuffer disc(Octets("02 01 53"));
  decoder.DecodeFrame(0, disc.View());  // DISC, whose event is not bound
  EXPECT_TRUE(fired.empty());
  const ExactBuffer ua(Octets("02 01 73"));
  decoder.DecodeFrame(0, ua.View());
  EXPECT_EQ(fired, std::vector<std::string>{"OnUA"});
}

}  // namespace
}  // namespace velmar
