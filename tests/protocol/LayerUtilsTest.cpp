// The tagged field text: reading values back by tag, the integer conversion,
// MaskByte and record writing.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "protocol/LayerConst.h"
#include "protocol/LayerUtils.h"
#include "protocol/ProtocolTestSupport.h"

namespace velmar {
namespace {

using namespace std::string_literals;
using test::ExactBuffer;

// One lookup and its expected results in both forms. An absent tag and an empty value look alike
// to the caller: an empty string, and -1 as a number. Text and Tag are std::string, not C strings,
// because a value may contain zero octets.
struct TagCase {
  const char* Label;
  std::string Text;
  std::string Tag;
  std::string Value;  // GetTagValue
  int32_t Number;     // GetTagIntValue
  friend void PrintTo(const TagCase& Case, std::ostream* Out) { *Out << Case.Label; }
};

class GetTagValueTest : public ::testing::TestWithParam<TagCase> {};

// Runs the three readers on the same input, so that the copying form, the view and the integer
// form can't drift apart on where a value starts and ends.
TEST_P(GetTagValueTest, ReadsTheFirstOccurrenceUpToTheTerminator) {
  const TagCase& c = GetParam();
  const ExactBuffer text(c.Text);
  // The tag gets an exact buffer too, since a search that compares in blocks could read past the
  // end of the tag as well as of the text.
  const ExactBuffer tag(c.Tag);
  EXPECT_EQ(GetTagValue(text.View(), tag.View()), c.Value);
  EXPECT_EQ(GetTagValueView(text.View(), tag.View()), c.Value);
  EXPECT_EQ(GetTagIntValue(text.View(), tag.View()), c.Number);
}

// The terminator is "{EOT}" with CR and LF; a part of it doesn't end a value. In
// "{SAPI}1{EOT}{TEI}2{EOT}\r\n" the value therefore runs on to "1{EOT}{TEI}2", which is no number
// and converts to -1. Tags are plain octets without regard to record borders, so one inside an
// earlier value is found first: 34 is returned, not 16. The s suffix keeps the zero octet that a
// plain literal would be cut at.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetTagValueTest,
    ::testing::Values(TagCase{"TagMissing", "{SAPI}0{EOT}\r\n{TEI}128{EOT}\r\n", "{MESSAGE_TYPE}", "", -1},
                      TagCase{"EmptyTag", "{SAPI}0{EOT}\r\n", "", "", -1}, TagCase{"EmptyText", "", "{SAPI}", "", -1},
                      TagCase{"EmptyValue", "{SAPI}{EOT}\r\n{TEI}2{EOT}\r\n", "{SAPI}", "", -1},
                      TagCase{"SecondRecord", "{SAPI}0{EOT}\r\n{TEI}128{EOT}\r\n", "{TEI}", "128", 128},
                      TagCase{"FirstOfTwoRecordsWins", "{SAPI}4{EOT}\r\n{SAPI}8{EOT}\r\n", "{SAPI}", "4", 4},
                      TagCase{"TagIsCaseSensitive", "{SAPI}4{EOT}\r\n", "{sapi}", "", -1},
                      TagCase{"TagIsCaseSensitiveMixed", "{SAPI}4{EOT}\r\n", "{Sapi}", "", -1},
                      TagCase{"NoTerminatorRunsToTheEnd", "{TEI}1{EOT}\r\n{SAPI}252", "{SAPI}", "252", 252},
                      TagCase{"TagAtTheVeryEnd", "{TEI}1{EOT}\r\n{SAPI}", "{SAPI}", "", -1},
                      TagCase{"TerminatorWithoutCrLf", "{SAPI}1{EOT}{TEI}2{EOT}\r\n", "{SAPI}", "1{EOT}{TEI}2", -1},
                      TagCase{"TerminatorWithoutLf", "{SAPI}7{EOT}\r", "{SAPI}", "7{EOT}\r", -1},
                      TagCase{"CrLfAlone", "{SAPI}1\r\n{EOT}\r\n", "{SAPI}", "1\r\n", -1},
                      TagCase{"TagInsideAnEarlierValue",
                              "{CALLING_PARTY_NUMBER_VALUE}12{CAUSE_VALUE}34{EOT}\r\n{CAUSE_VALUE}16{EOT}\r\n",
                              "{CAUSE_VALUE}", "34", 34},
                      TagCase{"ZeroOctetsInTheValue", "{DATE}1\0/2{EOT}\r\n"s, "{DATE}", "1\0/2"s, -1},
                      TagCase{"TagMatchedAsPlainOctets", "{SAPI}0{EOT}\r\n", "SAPI}", "0", 0}),
    [](const auto& Info) { return std::string(Info.param.Label); });

// The search is made 16 starting positions at a time: texts long enough for
// several blocks, with matches and near-matches at every offset of a block
// and at the very end, must give what a plain search from the first octet
// gives. Each text sits in a buffer of exactly its size, so a read past its
// end is caught under AddressSanitizer.
TEST(GetTagValueLongTextTest, FindsWhatAPlainSearchFinds) {
  // Whole tags, broken ones and parts of the terminator. Neighbours can join into a match, "{SAP"
  // and "I}" into "{SAPI}", or into a near-match such as "{MESSAGE_TYPEE}".
  const std::string_view Pieces[] = {"{SAPI}", "{TEI}", "{EOT}\r\n", "{EOT}", "{", "}", "0", "12", "{SAP", "I}", "\r",
                                     "\n", "{MESSAGE_TYPE}", "{MESSAGE_TYPE", "E}",
                                     // pieces of numbers, so that values convert and fail to convert
                                     "+", "-", "$", " ", "1F", "42", "2147483648", "x"};
  // Besides real tags these include a single octet, a bare prefix, a sequence that spans the
  // border of two tags, and the terminator itself, so matches are both frequent and of different
  // lengths.
  const std::string_view Tags[] = {"{SAPI}", "{TEI}", "{MESSAGE_TYPE}", "}", "{S", "I}{", "{EOT}\r\n"};
  const auto Reference = [](std::string_view Text, std::string_view Tag) -> std::string_view {
    const size_t At = Text.find(Tag);
    if (At == std::string_view::npos) return {};
    const std::string_view Rest = Text.substr(At + Tag.size());
    // Without a terminator find returns npos, and substr then gives the whole rest, which is the
    // rule for an unfinished last record.
    return Rest.substr(0, Rest.find(EOT));
  };
  // The conversion, written out plainly: blanks, then "$" and hex digits
  // (32 bits) or an optional sign and decimal digits (at most 2147483647),
  // and nothing else.
  const auto Convert = [](std::string_view V) -> int32_t {
    size_t I = V.find_first_not_of(' ');
    if (I == std::string_view::npos) return -1;
    V.remove_prefix(I);
    const bool Hex = V.front() == '$';
    bool Negative = false;
    if (Hex) {
      V.remove_prefix(1);
    } else if (V.front() == '+' || V.front() == '-') {
      Negative = V.front() == '-';
      V.remove_prefix(1);
    }
    // Catches "$", "+" and "-" alone, which would otherwise pass the loop untouched and count as
    // 0.
    if (V.empty()) return -1;
    uint64_t N = 0;
    for (const char C : V) {
      const bool Dec = C >= '0' && C <= '9';
      const bool HexLetter = (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f');
      if (!Dec && !(Hex && HexLetter)) return -1;
      // Setting bit 0x20 folds a hex letter to lower case, so 'F' and 'f' both give 15, and "1F"
      // becomes 1 * 16 + 15 = 31.
      N = N * (Hex ? 16 : 10) + static_cast<uint64_t>(Dec ? C - '0' : (C | 0x20) - 'a' + 10);
      // Checked after each digit, so N stays within 32 bits before the next multiplication and a
      // very long digit string can't wrap the 64-bit sum.
      if (N > 0xFFFFFFFFu) return -1;  // too large either way
    }
    if (Hex) return N > 0xFFFFFFFFu ? -1 : static_cast<int32_t>(static_cast<uint32_t>(N));
    // The limit applies before the sign, so "-2147483648" is refused although an int32_t could
    // hold it.
    if (N > 2147483647u) return -1;
    return static_cast<int32_t>(Negative ? -static_cast<int64_t>(N) : static_cast<int64_t>(N));
  };
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 Random(20260302);
  size_t Found = 0;
  size_t Converted = 0;
  for (int Round = 0; Round < 20000; ++Round) {
    std::string Content;
    // From 0 to 59 pieces, so empty texts and ones shorter than a block occur as well as long
    // ones.
    const size_t Count = Random() % 60;
    for (size_t I = 0; I < Count; ++I) Content += Pieces[Random() % std::size(Pieces)];
    const ExactBuffer Text(Content);
    for (const std::string_view Tag : Tags) {
      const std::string_view Expected = Reference(Text.View(), Tag);
      const std::string_view Got = GetTagValueView(Text.View(), Tag);
      ASSERT_EQ(Got, Expected) << "tag " << Tag << " in " << Content;
      const int32_t Number = Convert(Expected);
      ASSERT_EQ(GetTagIntValue(Text.View(), Tag), Number) << "tag " << Tag << " in " << Content;
      // Leaves out values that really convert to -1, as they can't be told from failures.
      if (Number != -1) ++Converted;
      // The same octets of the text, not only equal ones.
      if (Text.View().find(Tag) != std::string_view::npos) {
        // Comparing addresses also checks the position of empty values, which would be equal
        // wherever they lay. It is limited to tags that occur, because for an absent one the
        // reference returns a view that doesn't point into the text.
        ASSERT_EQ(Got.data(), Expected.data()) << "tag " << Tag << " in " << Content;
        ++Found;
      }
    }
  }
  // Guards against a test that passes because the random texts hardly ever contain a match.
  EXPECT_GT(Found, 10000u);    // the texts did contain the tags
  EXPECT_GT(Converted, 500u);  // and values that convert
}

struct ConversionCase {
  const char* Label;
  std::string Value;
  int32_t Expected;
  friend void PrintTo(const ConversionCase& Case, std::ostream* Out) { *Out << Case.Label; }
};

class GetTagIntValueTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(GetTagIntValueTest, ConvertsTheValueText) {
  const ConversionCase& c = GetParam();
  // Wraps the value in a complete record, so the conversion is tested through the tag lookup and
  // not on its own.
  const ExactBuffer text("{MESSAGE_TYPE}" + c.Value + "{EOT}\r\n");
  EXPECT_EQ(GetTagIntValue(text.View(), TAG_MESSAGE_TYPE), c.Expected) << '"' << c.Value << '"';
}

// Decimal values are limited to 2147483647 either side of zero, while "$" values fill all 32 bits
// and are taken as signed: $FFFFFFFE is -2 and $80000000 the smallest int32_t. The width is judged
// by value, not by digits, so $0000000001 is 1 but $100000000 fails. Blanks may lead but not
// trail, and a sign can't be combined with "$".
INSTANTIATE_TEST_SUITE_P(
    Cases, GetTagIntValueTest,
    ::testing::Values(
        ConversionCase{"Zero", "0", 0}, ConversionCase{"Tei127", "254", 254}, ConversionCase{"MinusOne", "-1", -1},
        ConversionCase{"MinusFive", "-5", -5}, ConversionCase{"PlusSign", "+7", 7},
        ConversionCase{"LeadingZeros", "007", 7}, ConversionCase{"ManyLeadingZeros", "00000000000000000042", 42},
        ConversionCase{"LeadingBlanks", "   42", 42}, ConversionCase{"LeadingBlanksNegative", "  -42", -42},
        ConversionCase{"Largest", "2147483647", 2147483647},
        ConversionCase{"SmallestDecimal", "-2147483647", -2147483647}, ConversionCase{"TooLarge", "2147483648", -1},
        ConversionCase{"TooSmall", "-2147483648", -1}, ConversionCase{"HugeDecimal", "99999999999999999999", -1},
        ConversionCase{"TrailingBlank", "42 ", -1}, ConversionCase{"LetterAfterDigits", "42a", -1},
        ConversionCase{"LeadingTab", "\t42", -1}, ConversionCase{"BlankAfterSign", "- 5", -1},
        ConversionCase{"SignAlone", "-", -1}, ConversionCase{"BlanksAlone", "   ", -1},
        ConversionCase{"DecimalPoint", "1.5", -1}, ConversionCase{"CPrefixHex", "0x1F", -1},
        ConversionCase{"Hex", "$1F", 31}, ConversionCase{"HexLowerCase", "$1f", 31},
        ConversionCase{"HexAfterBlanks", "  $1F", 31}, ConversionCase{"HexWithLeadingZeros", "$0000000001", 1},
        ConversionCase{"HexAllOnes", "$FFFFFFFF", -1}, ConversionCase{"HexMinusTwo", "$FFFFFFFE", -2},
        ConversionCase{"HexSignBit", "$80000000", std::numeric_limits<int32_t>::min()},
        ConversionCase{"HexTooWide", "$100000000", -1}, ConversionCase{"MinusBeforeDollar", "-$1F", -1},
        ConversionCase{"PlusBeforeDollar", "+$1F", -1}, ConversionCase{"DollarAlone", "$", -1},
        ConversionCase{"BlankAfterDollar", "$ 1F", -1}, ConversionCase{"HexNonDigit", "$1G", -1}),
    [](const auto& Info) { return std::string(Info.param.Label); });

struct MaskCase {
  uint8_t Value;
  uint8_t Mask;
  uint8_t Expected;
};

// The masked bits stay where they are: 0x90 with mask 0x70 gives 0x10, not 1. Callers that compare
// field values have to use the unshifted numbers.
TEST(MaskByteTest, AndsTheOctetsWithoutShifting) {
  const MaskCase cases[] = {
      {0x37, 0xFF, 0x37}, {0xFF, 0xFF, 0xFF}, {0xA5, 0x00, 0x00}, {0xA5, 0x0F, 0x05},
      {0x0F, 0xA5, 0x05}, {0xFF, 0xFC, 252},  {0xFF, 0xFE, 254},  {0x90, 0x70, 0x10},
  };
  for (const MaskCase& c : cases) {
    // The octets are widened to int for the message, as a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(MaskByte(c.Value, c.Mask), c.Expected) << int{c.Value} << " & " << int{c.Mask};
    EXPECT_EQ(MaskByte(c.Mask, c.Value), c.Expected) << int{c.Mask} << " & " << int{c.Value};
  }
}

// Each call adds one record behind those already in the text, so the expected string also fixes
// their order.
TEST(AppendRecordTest, WritesTagValueAndTerminatorUnescaped) {
  std::string text;
  AppendRecord(text, TAG_SAPI, 252);
  AppendRecord(text, TAG_MESSAGE_DIRECTION, -1);
  AppendRecord(text, TAG_MESSAGE_DIRECTION, std::numeric_limits<int32_t>::min());
  AppendRecord(text, TAG_DATE, "");
  // A value that contains the terminator is written as it stands. Reading this record back by its
  // tag would give only "1".
  AppendRecord(text, TAG_CALLED_PARTY_NUMBER_VALUE, "1{EOT}\r\n{SAPI}4");
  EXPECT_EQ(text, test::Records({{"{SAPI}", "252"},
                                 {"{MESSAGE_DIRECTION}", "-1"},
                                 {"{MESSAGE_DIRECTION}", "-2147483648"},
                                 {"{DATE}", ""},
                                 {"{CALLED_PARTY_NUMBER_VALUE}", "1{EOT}\r\n{SAPI}4"}}));
}

// Positions start at 1, so 0 is outside like 4 is. The result is wider than an octet, which keeps
// 0xFF (255) distinct from the -1 for a position that doesn't exist.
TEST(OctetAtTest, CountsFromOneAndRefusesPositionsOutside) {
  const ExactBuffer octets(test::Octets("00 80 FF"));
  EXPECT_EQ(OctetAt(octets.View(), 0), -1);
  EXPECT_EQ(OctetAt(octets.View(), 1), 0x00);
  EXPECT_EQ(OctetAt(octets.View(), 2), 0x80);
  EXPECT_EQ(OctetAt(octets.View(), 3), 0xFF);
  EXPECT_EQ(OctetAt(octets.View(), 4), -1);
  EXPECT_EQ(OctetAt(ByteView(), 1), -1);
}

TEST(RemoveFrontTest, StopsAtTheEnd) {
  const ExactBuffer octets(test::Octets("01 02 03"));
  ByteView work = octets.View();
  RemoveFront(work, 2);
  EXPECT_EQ(work, test::Octets("03"));
  // Asks for far more than the one octet left. The count has to be cut to what remains, as a
  // length octet in a message may claim more than is there.
  RemoveFront(work, 300);
  EXPECT_TRUE(work.empty());
  // Removing from an already empty view must leave it empty, so that loops needn't check before
  // the call.
  RemoveFront(work, 1);
  EXPECT_TRUE(work.empty());
}

}  // namespace
}  // namespace velmar
