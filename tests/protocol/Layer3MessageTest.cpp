// TLayer3: Q.931 messages to events; the header steps and the element walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/Layer3.h"
#include "protocol/ProtocolTestSupport.h"

namespace velmar {
namespace {

using test::ExactBuffer;
using test::Fired;
using test::Octets;
using test::Records;

// Runs one message through the decoder and returns the events it fired, in firing order. Recorder
// has to be the one bound to this same Decoder, otherwise the result is empty whatever the message
// holds. The message is decoded from a buffer of exactly its own size, so that a length octet that
// promises too much leads to a read AddressSanitizer can catch, instead of one into spare
// capacity.
std::vector<Fired> Decode(TLayer3& Decoder, test::Layer3Recorder& Recorder, std::string_view Message,
                          int32_t Direction) {
  // One recorder may serve several messages in a row; without this the events of the previous
  // message would be returned again with the new ones.
  Recorder.Events.clear();
  const ExactBuffer buffer(Message);
  Decoder.DecodeMessage(buffer.View(), Direction);
  return Recorder.Events;
}

// One message and the event it must fire. Hex holds the octets from the protocol discriminator on.
// Direction isn't part of the message: it is handed to DecodeMessage and must come back as the
// first argument of the event.
struct MessageCase {
  const char* Label;
  const char* Hex;
  int32_t Direction;
  std::optional<Fired> Expected;  // nullopt: no event
  // GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
  // it a failing case would be shown as a dump of the bytes of the struct.
  friend void PrintTo(const MessageCase& Case, std::ostream* Out) { *Out << Case.Label; }
};

// GoogleTest builds a new fixture for each case, so no decoder state passes from one row of the
// tables to another.
class Layer3EventTest : public ::testing::TestWithParam<MessageCase> {
 protected:
  TLayer3 FDecoder;
  // Has to stay below FDecoder: members are constructed in the order of declaration, and the
  // recorder is given a reference to the decoder.
  test::Layer3Recorder FRecorder{FDecoder};
};

// Shared by the three tables of this suite: ordinary messages, one row per message type, and
// messages with a short header.
TEST_P(Layer3EventTest, FiresTheEventOfTheMessageType) {
  const MessageCase& c = GetParam();
  const std::vector<Fired> events = Decode(FDecoder, FRecorder, Octets(c.Hex), c.Direction);
  if (c.Expected) {
    // Compares the whole list, not only its first entry, so a second event fired for the same
    // message fails the case as well.
    EXPECT_EQ(events, std::vector<Fired>{*c.Expected});
  } else {
    EXPECT_TRUE(events.empty());
  }
}

// For events that carry no more than the direction and the call reference. The reference is the
// low seven bits of its octet: 0x81 gives 1, 0x7F gives 127. It is -1 when the header states a
// reference length of zero, as in "08 00 62", which keeps that case apart from a real reference of
// 0.
Fired Event(const char* Name, int32_t Direction, int32_t CallReference) { return {Name, {Direction, CallReference}}; }
// For events with one number, the cause value or the notify description. Bit 8 of the octet is
// dropped: 0x90 gives 16, 0xD1 gives 81, 0xF9 gives 121. An absent element is reported as -1,
// while a notify description of 0x80 gives a genuine 0.
Fired Event(const char* Name, int32_t Direction, int32_t CallReference, int32_t Number) {
  return {Name, {Direction, CallReference, Number}};
}
// For events with two texts: calling then called number for OnSetup, date then time for OnConnect.
// An absent part is an empty string. The date octets come as year, month, day and are written
// month first without padding: 63 0C 18 gives "12/24/99", and 02 01 05 gives "1/5/2". The time
// ends in ":00", since these elements hold hours and minutes only.
Fired Event(const char* Name, int32_t Direction, int32_t CallReference, std::string First, std::string Second) {
  return {Name, {Direction, CallReference, std::move(First), std::move(Second)}};
}

// In "08 01 81 45 08 02 80 90" the header is discriminator 8, a one-octet call reference 0x81 and
// type 0x45; then element 08 of length 2 holds the cause, 0x90, which is 16. The walk must step
// over elements it doesn't decode by their length, and over identifiers with bit 8 set, such as A1
// or 96, as one octet without a length. A length beyond the end takes all that is left: after "7E
// 10" the cause is swallowed and reported as -1, but a called number cut short still yields its
// digits "56". Of repeated elements the first one counts.
INSTANTIATE_TEST_SUITE_P(
    Examples, Layer3EventTest,
    ::testing::Values(
        MessageCase{"Disconnect", "08 01 81 45 08 02 80 90", 1, Event("OnDisconnect", 1, 1, 16)},
        MessageCase{"SetupWithSkippedElements",
                    "08 01 05 05 04 03 80 90 A3 18 01 89 6C 06 01 81 31 32 33 34 70 04 81 35 36 37 A1", 0,
                    Event("OnSetup", 0, 5, "1234", "567")},
        MessageCase{"SingleOctetElementBeforeCause", "08 01 81 45 A1 08 02 80 90", 0, Event("OnDisconnect", 0, 1, 16)},
        MessageCase{"ShiftSkippedLikeAnySingleOctetElement", "08 01 81 45 96 08 02 80 90", 0,
                    Event("OnDisconnect", 0, 1, 16)},
        MessageCase{"FirstOfTwoCauses", "08 01 81 4D 08 02 80 90 08 02 80 9F", 0, Event("OnRelease", 0, 1, 16)},
        MessageCase{"DisconnectWithoutCause", "08 01 81 45", 0, Event("OnDisconnect", 0, 1, -1)},
        MessageCase{"SetupWithoutNumbers", "08 01 01 05", 0, Event("OnSetup", 0, 1, "", "")},
        MessageCase{"ConnectWithoutDateTime", "08 01 01 07", 0, Event("OnConnect", 0, 1, "", "")},
        MessageCase{"TypeOctetBit8Ignored", "08 01 01 85", 0, Event("OnSetup", 0, 1, "", "")},
        MessageCase{"Information", "08 01 01 7B", 0, std::nullopt},
        MessageCase{"TypeZero", "08 01 01 00", 0, std::nullopt}, MessageCase{"Suspend", "08 01 01 25", 0, std::nullopt},
        MessageCase{"Resume", "08 01 01 26", 0, std::nullopt}, MessageCase{"Status", "08 01 01 7D", 0, std::nullopt},
        MessageCase{"TwoOctetCallReference", "08 02 80 05 45 08 02 80 90", 0, Event("OnDisconnect", 0, 0, 16)},
        MessageCase{"UndecodedElementOfLengthZero", "08 01 81 45 1E 00 08 02 80 90", 0,
                    Event("OnDisconnect", 0, 1, 16)},
        MessageCase{"ElementLengthBeyondTheEnd", "08 01 81 45 08 02 80 90 7E 10 01 02", 0,
                    Event("OnDisconnect", 0, 1, 16)},
        MessageCase{"ElementLengthBeyondTheEndHidesWhatFollows", "08 01 81 45 7E 10 08 02 80 90", 0,
                    Event("OnDisconnect", 0, 1, -1)},
        MessageCase{"IdentifierAloneAtTheEnd", "08 01 81 45 08 02 80 90 1E", 0, Event("OnDisconnect", 0, 1, 16)},
        MessageCase{"OtherProtocolDiscriminator", "41 01 01 05", 1, Event("OnSetup", 1, 1, "", "")},
        MessageCase{"CalledNumberCutAtTheEnd", "08 01 01 05 70 09 81 35 36", 0, Event("OnSetup", 0, 1, "", "56")},
        MessageCase{"FirstCallingNumberWins", "08 01 01 05 6C 02 81 31 6C 02 81 32", 0,
                    Event("OnSetup", 0, 1, "1", "")},
        MessageCase{"ConnectWithDateTime", "08 01 81 07 29 05 63 0C 18 0E 1E", 1,
                    Event("OnConnect", 1, 1, "12/24/99", "14:30:00")},
        MessageCase{"ConnectWithDateOnly", "08 01 81 07 29 03 63 0C 18", 1, Event("OnConnect", 1, 1, "12/24/99", "")},
        MessageCase{"NotifyDescription", "08 01 81 6E 27 01 81", 0, Event("OnNotify", 0, 1, 1)},
        MessageCase{"NotifyDescriptionZero", "08 01 81 6E 27 01 80", 0, Event("OnNotify", 0, 1, 0)},
        MessageCase{"NotifyWithoutIndicator", "08 01 81 6E", 0, Event("OnNotify", 0, 1, -1)}),
    [](const auto& Info) { return std::string(Info.param.Label); });

// Each of the seventeen message types with an event.
INSTANTIATE_TEST_SUITE_P(
    MessageTypes, Layer3EventTest,
    ::testing::Values(
        MessageCase{"Alerting", "08 01 02 01", 0, Event("OnAlerting", 0, 2)},
        MessageCase{"CallProceeding", "08 01 82 02", 1, Event("OnCallProceeding", 1, 2)},
        MessageCase{"Progress", "08 01 02 03 08 02 82 9F", 0, Event("OnProgress", 0, 2, 31)},
        MessageCase{"Setup", "08 01 02 05 70 02 81 39", 0, Event("OnSetup", 0, 2, "", "9")},
        MessageCase{"Connect", "08 01 02 07 29 05 02 01 05 09 07", 0, Event("OnConnect", 0, 2, "1/5/2", "9:7:00")},
        MessageCase{"SetupAcknowledge", "08 01 02 0D", 0, Event("OnSetupAcknowledge", 0, 2)},
        MessageCase{"ConnectAcknowledge", "08 01 02 0F", 0, Event("OnConnectAcknowledge", 0, 2)},
        MessageCase{"ResumeReject", "08 01 02 22 08 02 80 D1", 0, Event("OnResumeReject", 0, 2, 81)},
        MessageCase{"HoldAcknowledge", "08 01 02 28", 0, Event("OnHoldAcknowledge", 0, 2)},
        MessageCase{"SuspendAcknowledge", "08 01 02 2D", 0, Event("OnSuspendAcknowledge", 0, 2)},
        MessageCase{"ResumeAcknowledge", "08 01 02 2E", 0, Event("OnResumeAcknowledge", 0, 2)},
        MessageCase{"RetrieveAcknowledge", "08 01 02 33", 0, Event("OnRetrieveAcknowledge", 0, 2)},
        MessageCase{"DisconnectClass", "08 01 7F 45 08 02 80 91", 0, Event("OnDisconnect", 0, 127, 17)},
        MessageCase{"Release", "08 01 02 4D", 0, Event("OnRelease", 0, 2, -1)},
        MessageCase{"ReleaseComplete", "08 01 02 5A 08 02 80 90", 0, Event("OnReleaseComplete", 0, 2, 16)},
        MessageCase{"Facility", "08 01 02 62 1C 03 91 A1 00", 0, Event("OnFacility", 0, 2)},
        MessageCase{"Notify", "08 01 02 6E 27 01 F9", 0, Event("OnNotify", 0, 2, 121)}),
    [](const auto& Info) { return std::string(Info.param.Label); });

// Messages that end inside their header, and the dummy call reference.
INSTANTIATE_TEST_SUITE_P(
    ShortHeaders, Layer3EventTest,
    ::testing::Values(MessageCase{"Empty", "", 0, std::nullopt},
                      MessageCase{"DiscriminatorOnly", "08", 0, std::nullopt},
                      MessageCase{"NoCallReferenceOctet", "08 01", 0, std::nullopt},
                      MessageCase{"NoMessageTypeOctet", "08 01 05", 0, std::nullopt},
                      MessageCase{"CallReferenceCutShort", "08 03 81 45", 0, std::nullopt},
                      MessageCase{"CallReferenceLength255", "08 FF 81 45 08 02 80 90", 0, std::nullopt},
                      MessageCase{"DummyCallReferenceNoType", "08 00", 0, std::nullopt},
                      MessageCase{"DummyCallReference", "08 00 45 08 02 80 90", 1, Event("OnDisconnect", 1, -1, 16)},
                      MessageCase{"DummyCallReferenceFacility", "08 00 62", 0, Event("OnFacility", 0, -1)}),
    [](const auto& Info) { return std::string(Info.param.Label); });

using test::TextCase;

// Needs no members: each case makes its own decoder, and no recorder is attached.
class Layer3TextTest : public ::testing::TestWithParam<TextCase> {};

// Checks the text form of a message by two routes, through the decoder and through the free
// function, against one expected string. The order of the records matters, because the strings are
// compared whole.
TEST_P(Layer3TextTest, WritesHeaderAndElementRecordsInOrder) {
  const TextCase& c = GetParam();
  TLayer3 decoder;  // no event bound: the text is built all the same
  // Kept as a named object because both routes below read the same octets through its view.
  const ExactBuffer message(Octets(c.Hex));
  decoder.DecodeMessage(message.View(), c.Direction);
  // The text is replaced or started per message, with the direction as its first record, even for
  // an empty message.
  EXPECT_EQ(decoder.LastText(), c.Text);

  // ParseMessage on its own writes the same records behind the direction.
  std::string text = Records({{"{MESSAGE_DIRECTION}", std::to_string(c.Direction)}});
  // Appends to the text it is given and leaves what is there in place; the direction has to be
  // written beforehand, as the octets don't contain it.
  layer3::ParseMessage(message.View(), text);
  EXPECT_EQ(text, c.Text);
}

// Records are written as far as the octets reach. "08 01 05" still yields the call reference but
// no type, and "08 03 81 45" writes the reference from its first octet and then stops, since three
// octets were announced and two are there. A reference of length zero writes no reference records
// at all. Masked fields aren't shifted: the reference direction of 0x81 is 128, and cause octet
// 0x9F gives class 16 and value 31. Unlike the events, the text keeps both of two causes, and a
// type without an event, 0x7B, is decoded too.
INSTANTIATE_TEST_SUITE_P(
    Cases, Layer3TextTest,
    ::testing::Values(
        TextCase{"Disconnect", "08 01 81 45 08 02 80 90", 1,
                 Records({{"{MESSAGE_DIRECTION}", "1"},
                          {"{PROTOCOL_DISCRIMINATOR}", "8"},
                          {"{CALL_REFERENCE_DIRECTION}", "128"},
                          {"{CALL_REFERENCE_VALUE}", "1"},
                          {"{MESSAGE_TYPE}", "69"},
                          {"{CAUSE_CODING_STANDART}", "0"},
                          {"{CAUSE_LOCATION}", "0"},
                          {"{CAUSE_CLASS}", "16"},
                          {"{CAUSE_VALUE}", "16"}})},
        TextCase{"TwoCausesBothWritten", "08 01 01 4D 08 02 80 90 08 02 82 9F", 0,
                 Records({{"{MESSAGE_DIRECTION}", "0"},
                          {"{PROTOCOL_DISCRIMINATOR}", "8"},
                          {"{CALL_REFERENCE_DIRECTION}", "0"},
                          {"{CALL_REFERENCE_VALUE}", "1"},
                          {"{MESSAGE_TYPE}", "77"},
                          {"{CAUSE_CODING_STANDART}", "0"},
                          {"{CAUSE_LOCATION}", "0"},
                          {"{CAUSE_CLASS}", "16"},
                          {"{CAUSE_VALUE}", "16"},
                          {"{CAUSE_CODING_STANDART}", "0"},
                          {"{CAUSE_LOCATION}", "2"},
                          {"{CAUSE_CLASS}", "16"},
                          {"{CAUSE_VALUE}", "31"}})},
        TextCase{"Setup", "08 01 05 05 04 03 80 90 A3 18 01 89 6C 06 01 81 31 32 33 34 70 04 81 35 36 37 A1", 0,
                 Records({{"{MESSAGE_DIRECTION}", "0"},
                          {"{PROTOCOL_DISCRIMINATOR}", "8"},
                          {"{CALL_REFERENCE_DIRECTION}", "0"},
                          {"{CALL_REFERENCE_VALUE}", "5"},
                          {"{MESSAGE_TYPE}", "5"},
                          {"{CALLING_PARTY_NUMBER_TYPE_OF_NUMBER}", "0"},
                          {"{CALLING_PARTY_NUMBER_NUMBERING_PLAN}", "1"},
                          {"{CALLING_PARTY_NUMBER_PRESENTATION_INDICATOR}", "0"},
                          {"{CALLING_PARTY_NUMBER_SCREENING_INDICATOR}", "1"},
                          {"{CALLING_PARTY_NUMBER_VALUE}", "1234"},
                          {"{CALLED_PARTY_NUMBER_TYPE_OF_NUMBER}", "0"},
                          {"{CALLED_PARTY_NUMBER_NUMBERING_PLAN}", "1"},
                          {"{CALLED_PARTY_NUMBER_VALUE}", "567"}})},
        TextCase{"TwoOctetCallReference", "08 02 80 05 45", 0,
                 Records({{"{MESSAGE_DIRECTION}", "0"},
                          {"{PROTOCOL_DISCRIMINATOR}", "8"},
                          {"{CALL_REFERENCE_DIRECTION}", "128"},
                          {"{CALL_REFERENCE_VALUE}", "0"},
                          {"{MESSAGE_TYPE}", "69"}})},
        TextCase{"TypeOctetBit8Ignored", "08 01 01 85", 0,
                 Records({{"{MESSAGE_DIRECTION}", "0"},
                          {"{PROTOCOL_DISCRIMINATOR}", "8"},
                          {"{CALL_REFERENCE_DIRECTION}", "0"},
                          {"{CALL_REFERENCE_VALUE}", "1"},
                          {"{MESSAGE_TYPE}", "5"}})},
        TextCase{"UnknownTypeStillDecoded", "41 01 01 7B 08 02 80 90", 0,
                 Records({{"{MESSAGE_DIRECTION}", "0"},
                          {"{PROTOCOL_DISCRIMINATOR}", "65"},
                          {"{CALL_REFERENCE_DIRECTION}", "0"},
                          {"{CALL_REFERENCE_VALUE}", "1"},
                          {"{MESSAGE_TYPE}", "123"},
                          {"{CAUSE_CODING_STANDART}", "0"},
                          {"{CAUSE_LOCATION}", "0"},
                          {"{CAUSE_CLASS}", "16"},
                          {"{CAUSE_VALUE}", "16"}})},
        TextCase{"DummyCallReference", "08 00 45", 0,
                 Records({{"{MESSAGE_DIRECTION}", "0"}, {"{PROTOCOL_DISCRIMINATOR}", "8"}, {"{MESSAGE_TYPE}", "69"}})},
        TextCase{"DummyCallReferenceNoType", "08 00", 0,
                 Records({{"{MESSAGE_DIRECTION}", "0"}, {"{PROTOCOL_DISCRIMINATOR}", "8"}})},
        TextCase{"NoMessageTypeOctet", "08 01 05", 1,
                 Records({{"{MESSAGE_DIRECTION}", "1"},
                          {"{PROTOCOL_DISCRIMINATOR}", "8"},
                          {"{CALL_REFERENCE_DIRECTION}", "0"},
                          {"{CALL_REFERENCE_VALUE}", "5"}})},
        TextCase{"CallReferenceCutShort", "08 03 81 45", 0,
                 Records({{"{MESSAGE_DIRECTION}", "0"},
                          {"{PROTOCOL_DISCRIMINATOR}", "8"},
                          {"{CALL_REFERENCE_DIRECTION}", "128"},
                          {"{CALL_REFERENCE_VALUE}", "1"}})},
        TextCase{"NoCallReferenceOctet", "08 01", 0,
                 Records({{"{MESSAGE_DIRECTION}", "0"}, {"{PROTOCOL_DISCRIMINATOR}", "8"}})},
        TextCase{"DiscriminatorOnly", "08", 0,
                 Records({{"{MESSAGE_DIRECTION}", "0"}, {"{PROTOCOL_DISCRIMINATOR}", "8"}})},
        TextCase{"Empty", "", 1, Records({{"{MESSAGE_DIRECTION}", "1"}})}),
    [](const auto& Info) { return std::string(Info.param.Label); });

// Release (0x4D) and release complete (0x5A) both carry a cause, so one could easily be dispatched
// to the handler of the other. Only one handler is bound at a time here, which also shows that an
// unbound event is passed over without harm to the decoding.
TEST(Layer3Test, EachMessageTypeAsksOnlyItsOwnEvent) {
  TLayer3 decoder;
  std::vector<std::string> fired;
  decoder.OnRelease = [&](TLayer3*, int32_t, int32_t, int32_t) { fired.push_back("OnRelease"); };
  const ExactBuffer releaseComplete(Octets("08 01 81 5A 08 02 80 90"));
  decoder.DecodeMessage(releaseComplete.View(), 0);
  // Must hold before the second half, which relies on the list being empty to prove that exactly
  // one event fired.
  EXPECT_TRUE(fired.empty());

  // Unbinds the first handler, so that an entry added from now on can only come from the release
  // complete event.
  decoder.OnRelease = nullptr;
  decoder.OnReleaseComplete = [&](TLayer3*, int32_t, int32_t, int32_t Cause) {
    fired.push_back("OnReleaseComplete " + std::to_string(Cause));
  };
  // The same octets are decoded again by the same decoder; only the bound handler has changed.
  decoder.DecodeMessage(releaseComplete.View(), 0);
  EXPECT_EQ(fired, std::vector<std::string>{"OnReleaseComplete 16"});
}

// Uses one decoder for five messages, ordered so that a value left over from one would show in the
// next: a message with elements is followed by one of the same type without them.
TEST(Layer3Test, ConsecutiveMessagesShareNothing) {
  TLayer3 decoder;
  test::Layer3Recorder recorder(decoder);
  EXPECT_EQ(Decode(decoder, recorder, Octets("08 01 81 45 08 02 80 90"), 1),
            std::vector<Fired>{Event("OnDisconnect", 1, 1, 16)});
  // Same type as before but with neither a call reference nor a cause. A leftover would show as 1
  // or 16 in place of the two -1 values.
  EXPECT_EQ(Decode(decoder, recorder, Octets("08 00 45"), 0), std::vector<Fired>{Event("OnDisconnect", 0, -1, -1)});
  // Fills both numbers, so that the next setup, which has none, can reveal whether they are kept.
  EXPECT_EQ(Decode(decoder, recorder, Octets("08 01 05 05 6C 02 81 31 70 02 81 32"), 0),
            std::vector<Fired>{Event("OnSetup", 0, 5, "1", "2")});
  EXPECT_EQ(Decode(decoder, recorder, Octets("08 01 06 05"), 0), std::vector<Fired>{Event("OnSetup", 0, 6, "", "")});
  // Ends before the type octet. The type of the preceding setup must not be reused to fire an
  // event.
  EXPECT_TRUE(Decode(decoder, recorder, Octets("08 01 05"), 0).empty());
}

// The handler calls back into the decoder while DecodeMessage is still running, so CauseText has
// to work in the middle of a decode.
TEST(Layer3Test, HandlersMayAskForCauseTexts) {
  TLayer3 decoder;
  std::string text;
  // The result is stored in a string outside the handler, because it is checked only after
  // DecodeMessage has returned. Sender is the decoder that fired the event, so the handler needs
  // no capture of it.
  decoder.OnDisconnect = [&](TLayer3* Sender, int32_t, int32_t, int32_t Cause) { text = Sender->CauseText(Cause); };
  const ExactBuffer message(Octets("08 01 81 45 08 02 80 90"));
  decoder.DecodeMessage(message.View(), 0);
  EXPECT_EQ(text, "Normal call clearing");
}

}  // namespace
}  // namespace velmar
