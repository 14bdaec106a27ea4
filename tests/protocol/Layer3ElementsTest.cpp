// The five Q.931 information element decoders, called on their own with the
// element at the front of the working copy (the rest of the message behind it).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "protocol/Layer3.h"
#include "protocol/ProtocolTestSupport.h"

namespace velmar {
namespace {

using test::ExactBuffer;
using test::Octets;
using test::Records;

// Runs each element decoder directly on a short run of octets and compares the records it appends
// to a text. A case pairs a decoder function with its input and the exact expected records, so one
// test body serves the five suites. The input begins with the element's identifier and length and
// may go on behind the element or stop inside it. The cases thus fix which octets a decoder takes
// by the announced length, which it takes regardless of it, and which records remain when octets
// run out.
struct ElementCase {
  const char* Label;
  void (*Decoder)(ByteView, ByteString&);
  const char* Hex;
  std::string Text;  // exactly the records the decoder appends
  friend void PrintTo(const ElementCase& Case, std::ostream* Out) { *Out << Case.Label; }
};

class Layer3ElementTest : public ::testing::TestWithParam<ElementCase> {};

TEST_P(Layer3ElementTest, AppendsItsRecordsInOrder) {
  const ElementCase& c = GetParam();
  // The block ends with the last octet of the case, so the cut cases also show that a decoder
  // looks at what is left before it reads on.
  const ExactBuffer element(Octets(c.Hex));
  // The text starts with a record already in it, as a decoder has to append and leave earlier
  // records alone. Starting from an empty text, one that overwrote them would pass.
  const std::string before = Records({{"{MESSAGE_TYPE}", "5"}});
  std::string text = before;
  c.Decoder(element.View(), text);
  // For a case with empty Text this demands that the decoder added nothing at all.
  EXPECT_EQ(text, before + c.Text);
}

// Turns the label into the test's name for the five suites below. Labels have to be unique within
// a suite but may return in another, as IdentifierOnly and DigitsCutAtTheEnd do.
auto Name = [](const auto& Info) { return std::string(Info.param.Label); };

// Values are masked, not shifted: C2 gives coding standard 64 and location 2, BF gives class 48
// and value 63. Bit 8 clear in octet 3 means that octet 3a comes before the cause, so in 08 03 61
// 85 90 the 85 is recommendation 5 and 90 the cause. The announced length does not stop the cause
// octet from being read: 08 01 80 1E takes the 1E behind the element as class 16, value 30. When
// octets run out, the records already found stay and the rest are left out.
INSTANTIATE_TEST_SUITE_P(
    Cause, Layer3ElementTest,
    ::testing::Values(ElementCase{"NormalCallClearing", layer3::AddCause, "08 02 80 90",
                                  Records({{"{CAUSE_CODING_STANDART}", "0"},
                                           {"{CAUSE_LOCATION}", "0"},
                                           {"{CAUSE_CLASS}", "16"},
                                           {"{CAUSE_VALUE}", "16"}})},
                      ElementCase{"WithRecommendation", layer3::AddCause, "08 03 00 80 90",
                                  Records({{"{CAUSE_CODING_STANDART}", "0"},
                                           {"{CAUSE_LOCATION}", "0"},
                                           {"{CAUSE_RECOMMENDATION}", "0"},
                                           {"{CAUSE_CLASS}", "16"},
                                           {"{CAUSE_VALUE}", "16"}})},
                      ElementCase{"RecommendationMasked", layer3::AddCause, "08 03 61 85 90",
                                  Records({{"{CAUSE_CODING_STANDART}", "96"},
                                           {"{CAUSE_LOCATION}", "1"},
                                           {"{CAUSE_RECOMMENDATION}", "5"},
                                           {"{CAUSE_CLASS}", "16"},
                                           {"{CAUSE_VALUE}", "16"}})},
                      ElementCase{"NationalStandardPublicNetwork", layer3::AddCause, "08 02 C2 9F",
                                  Records({{"{CAUSE_CODING_STANDART}", "64"},
                                           {"{CAUSE_LOCATION}", "2"},
                                           {"{CAUSE_CLASS}", "16"},
                                           {"{CAUSE_VALUE}", "31"}})},
                      ElementCase{"Class3", layer3::AddCause, "08 02 80 BF",
                                  Records({{"{CAUSE_CODING_STANDART}", "0"},
                                           {"{CAUSE_LOCATION}", "0"},
                                           {"{CAUSE_CLASS}", "48"},
                                           {"{CAUSE_VALUE}", "63"}})},
                      ElementCase{"ShortElementBorrowsTheNextIdentifier", layer3::AddCause, "08 01 80 1E 02 81 82",
                                  Records({{"{CAUSE_CODING_STANDART}", "0"},
                                           {"{CAUSE_LOCATION}", "0"},
                                           {"{CAUSE_CLASS}", "16"},
                                           {"{CAUSE_VALUE}", "30"}})},
                      ElementCase{"CutBeforeTheCauseOctet", layer3::AddCause, "08 02 80",
                                  Records({{"{CAUSE_CODING_STANDART}", "0"}, {"{CAUSE_LOCATION}", "0"}})},
                      ElementCase{"CutBeforeTheCauseOctetBehindOctet3a", layer3::AddCause, "08 03 00 80",
                                  Records({{"{CAUSE_CODING_STANDART}", "0"},
                                           {"{CAUSE_LOCATION}", "0"},
                                           {"{CAUSE_RECOMMENDATION}", "0"}})},
                      ElementCase{"CutBeforeOctet3a", layer3::AddCause, "08 03 00",
                                  Records({{"{CAUSE_CODING_STANDART}", "0"}, {"{CAUSE_LOCATION}", "0"}})},
                      ElementCase{"CutBeforeOctet3", layer3::AddCause, "08 02", ""},
                      ElementCase{"IdentifierOnly", layer3::AddCause, "08", ""}),
    Name);

// Whether octet 3a is present is decided by bit 8 of the octet behind octet 3, not by octet 3
// itself. After 91 the octet E3 has that bit, so it gives presentation 96 and screening 3; after
// A1 the 31 does not, so it is the first digit. Digits end at the announced length or at the last
// octet, whichever comes first: 6C 03 A1 31 32 gives 12 whatever follows, and 6C 08 01 81 31 gives
// 1. The value record is written in each case, empty if there are no digits, even when nothing
// follows the identifier.
INSTANTIATE_TEST_SUITE_P(
    CallingPartyNumber, Layer3ElementTest,
    ::testing::Values(ElementCase{"WithPresentationAndScreening", layer3::AddCallingPartyNumber,
                                  "6C 06 01 81 31 32 33 34",
                                  Records({{"{CALLING_PARTY_NUMBER_TYPE_OF_NUMBER}", "0"},
                                           {"{CALLING_PARTY_NUMBER_NUMBERING_PLAN}", "1"},
                                           {"{CALLING_PARTY_NUMBER_PRESENTATION_INDICATOR}", "0"},
                                           {"{CALLING_PARTY_NUMBER_SCREENING_INDICATOR}", "1"},
                                           {"{CALLING_PARTY_NUMBER_VALUE}", "1234"}})},
                      ElementCase{"WithoutOctet3a", layer3::AddCallingPartyNumber, "6C 05 A1 31 32 33 34",
                                  Records({{"{CALLING_PARTY_NUMBER_TYPE_OF_NUMBER}", "32"},
                                           {"{CALLING_PARTY_NUMBER_NUMBERING_PLAN}", "1"},
                                           {"{CALLING_PARTY_NUMBER_VALUE}", "1234"}})},
                      ElementCase{"RestrictedWithoutDigits", layer3::AddCallingPartyNumber, "6C 02 01 A0",
                                  Records({{"{CALLING_PARTY_NUMBER_TYPE_OF_NUMBER}", "0"},
                                           {"{CALLING_PARTY_NUMBER_NUMBERING_PLAN}", "1"},
                                           {"{CALLING_PARTY_NUMBER_PRESENTATION_INDICATOR}", "32"},
                                           {"{CALLING_PARTY_NUMBER_SCREENING_INDICATOR}", "0"},
                                           {"{CALLING_PARTY_NUMBER_VALUE}", ""}})},
                      ElementCase{"SpareBitInsidePresentationMask", layer3::AddCallingPartyNumber, "6C 03 01 91 35",
                                  Records({{"{CALLING_PARTY_NUMBER_TYPE_OF_NUMBER}", "0"},
                                           {"{CALLING_PARTY_NUMBER_NUMBERING_PLAN}", "1"},
                                           {"{CALLING_PARTY_NUMBER_PRESENTATION_INDICATOR}", "16"},
                                           {"{CALLING_PARTY_NUMBER_SCREENING_INDICATOR}", "1"},
                                           {"{CALLING_PARTY_NUMBER_VALUE}", "5"}})},
                      ElementCase{"Octet3aFollowsTheOctet4Bit8NotTheExtensionBit", layer3::AddCallingPartyNumber,
                                  "6C 04 91 E3 37 38",
                                  Records({{"{CALLING_PARTY_NUMBER_TYPE_OF_NUMBER}", "16"},
                                           {"{CALLING_PARTY_NUMBER_NUMBERING_PLAN}", "1"},
                                           {"{CALLING_PARTY_NUMBER_PRESENTATION_INDICATOR}", "96"},
                                           {"{CALLING_PARTY_NUMBER_SCREENING_INDICATOR}", "3"},
                                           {"{CALLING_PARTY_NUMBER_VALUE}", "78"}})},
                      ElementCase{"DigitsStopAtTheLength", layer3::AddCallingPartyNumber, "6C 03 A1 31 32 70 02 81 33",
                                  Records({{"{CALLING_PARTY_NUMBER_TYPE_OF_NUMBER}", "32"},
                                           {"{CALLING_PARTY_NUMBER_NUMBERING_PLAN}", "1"},
                                           {"{CALLING_PARTY_NUMBER_VALUE}", "12"}})},
                      ElementCase{"DigitsCutAtTheEnd", layer3::AddCallingPartyNumber, "6C 08 01 81 31",
                                  Records({{"{CALLING_PARTY_NUMBER_TYPE_OF_NUMBER}", "0"},
                                           {"{CALLING_PARTY_NUMBER_NUMBERING_PLAN}", "1"},
                                           {"{CALLING_PARTY_NUMBER_PRESENTATION_INDICATOR}", "0"},
                                           {"{CALLING_PARTY_NUMBER_SCREENING_INDICATOR}", "1"},
                                           {"{CALLING_PARTY_NUMBER_VALUE}", "1"}})},
                      ElementCase{"LengthOne", layer3::AddCallingPartyNumber, "6C 01 A1",
                                  Records({{"{CALLING_PARTY_NUMBER_TYPE_OF_NUMBER}", "32"},
                                           {"{CALLING_PARTY_NUMBER_NUMBERING_PLAN}", "1"},
                                           {"{CALLING_PARTY_NUMBER_VALUE}", ""}})},
                      ElementCase{"LengthZeroAtTheEnd", layer3::AddCallingPartyNumber, "6C 00",
                                  Records({{"{CALLING_PARTY_NUMBER_VALUE}", ""}})},
                      ElementCase{"IdentifierOnly", layer3::AddCallingPartyNumber, "6C",
                                  Records({{"{CALLING_PARTY_NUMBER_VALUE}", ""}})}),
    Name);

// There is no octet 3a here, so the digits start right behind octet 3. Length 4 in 70 04 81 35 36
// 37 counts octet 3 and three digits, which gives 567. In 70 03 C1 38 39 A1 the length keeps the
// A1 out of the number, and C1 gives type 64 and plan 1. With length 9 but two digits present, the
// two are kept. Length 0 leaves out type and plan but still writes an empty value record.
INSTANTIATE_TEST_SUITE_P(
    CalledPartyNumber, Layer3ElementTest,
    ::testing::Values(ElementCase{"ThreeDigits", layer3::AddCalledPartyNumber, "70 04 81 35 36 37",
                                  Records({{"{CALLED_PARTY_NUMBER_TYPE_OF_NUMBER}", "0"},
                                           {"{CALLED_PARTY_NUMBER_NUMBERING_PLAN}", "1"},
                                           {"{CALLED_PARTY_NUMBER_VALUE}", "567"}})},
                      ElementCase{"NoDigits", layer3::AddCalledPartyNumber, "70 01 81",
                                  Records({{"{CALLED_PARTY_NUMBER_TYPE_OF_NUMBER}", "0"},
                                           {"{CALLED_PARTY_NUMBER_NUMBERING_PLAN}", "1"},
                                           {"{CALLED_PARTY_NUMBER_VALUE}", ""}})},
                      ElementCase{"DigitsCutAtTheEnd", layer3::AddCalledPartyNumber, "70 09 81 35 36",
                                  Records({{"{CALLED_PARTY_NUMBER_TYPE_OF_NUMBER}", "0"},
                                           {"{CALLED_PARTY_NUMBER_NUMBERING_PLAN}", "1"},
                                           {"{CALLED_PARTY_NUMBER_VALUE}", "56"}})},
                      ElementCase{"NationalIsdnPlan", layer3::AddCalledPartyNumber, "70 03 C1 38 39 A1",
                                  Records({{"{CALLED_PARTY_NUMBER_TYPE_OF_NUMBER}", "64"},
                                           {"{CALLED_PARTY_NUMBER_NUMBERING_PLAN}", "1"},
                                           {"{CALLED_PARTY_NUMBER_VALUE}", "89"}})},
                      ElementCase{"LengthZeroAtTheEnd", layer3::AddCalledPartyNumber, "70 00",
                                  Records({{"{CALLED_PARTY_NUMBER_VALUE}", ""}})}),
    Name);

// The octets come as year, month, day, hour and minute, but the date is written month first: 63 0C
// 18 is 99, 12, 24 and becomes 12/24/99. Numbers are neither padded nor checked for range. The
// date needs just its three octets, whatever the length says, so length 1 still gives one. The
// time needs a length of at least 5 and both octets present: length 4 gives none even with 1E
// behind it. Its seconds are a fixed 00, also when the element carries a seconds octet such as 2D.
INSTANTIATE_TEST_SUITE_P(
    DateTime, Layer3ElementTest,
    ::testing::Values(
        ElementCase{"DateAndTime", layer3::AddDateTime, "29 05 63 0C 18 0E 1E",
                    Records({{"{DATE}", "12/24/99"}, {"{TIME}", "14:30:00"}})},
        ElementCase{"SecondsNeverRead", layer3::AddDateTime, "29 06 63 0C 18 0E 1E 2D",
                    Records({{"{DATE}", "12/24/99"}, {"{TIME}", "14:30:00"}})},
        ElementCase{"HourWithoutMinute", layer3::AddDateTime, "29 04 63 0C 18 0E", Records({{"{DATE}", "12/24/99"}})},
        ElementCase{"LengthFourHasNoTimeEvenWithOctetsBehind", layer3::AddDateTime, "29 04 63 0C 18 0E 1E",
                    Records({{"{DATE}", "12/24/99"}})},
        ElementCase{"DateOnly", layer3::AddDateTime, "29 03 63 0C 18", Records({{"{DATE}", "12/24/99"}})},
        ElementCase{"NoLeadingZeros", layer3::AddDateTime, "29 05 02 01 05 09 07",
                    Records({{"{DATE}", "1/5/2"}, {"{TIME}", "9:7:00"}})},
        ElementCase{"WholeOctets", layer3::AddDateTime, "29 05 FF FF FF FF FF",
                    Records({{"{DATE}", "255/255/255"}, {"{TIME}", "255:255:00"}})},
        ElementCase{"ShortElementBorrowsOctets", layer3::AddDateTime, "29 01 63 0C 18",
                    Records({{"{DATE}", "12/24/99"}})},
        ElementCase{"TimeCutAtTheEnd", layer3::AddDateTime, "29 05 63 0C 18 0E", Records({{"{DATE}", "12/24/99"}})},
        ElementCase{"DateCutAtTheEnd", layer3::AddDateTime, "29 05 63 0C", ""}),
    Name);

// The value is the octet without bit 8, so 81 gives 1 and FF gives 127. If the octet is missing no
// record is written, unlike the party number decoders, which then write an empty value.
INSTANTIATE_TEST_SUITE_P(NotificationIndicator, Layer3ElementTest,
                         ::testing::Values(ElementCase{"UserResumed", layer3::AddNotificationIndicator, "27 01 81",
                                                       Records({{"{NOTIFICATION_DESCRIPTION_TAG}", "1"}})},
                                           ElementCase{"UserSuspended", layer3::AddNotificationIndicator, "27 01 80",
                                                       Records({{"{NOTIFICATION_DESCRIPTION_TAG}", "0"}})},
                                           ElementCase{"SevenBits", layer3::AddNotificationIndicator, "27 01 FF",
                                                       Records({{"{NOTIFICATION_DESCRIPTION_TAG}", "127"}})},
                                           ElementCase{"CutAtTheEnd", layer3::AddNotificationIndicator, "27 01", ""}),
                         Name);

}  // namespace
}  // namespace velmar
