// The call fields of a frame: which frames carry a call-control message,
// the call reference with its flag, the first cause and the two numbers.
#include <gtest/gtest.h>

#include <string>

#include "calls/CallMessage.h"
#include "protocol/ProtocolTestSupport.h"

namespace velmar {
namespace {

// Parses frames written as hex with ParseCallMessage and compares the decoded fields, or the
// refusal, with a table entry. The defaults describe a message without cause or numbers, so an
// entry names fields only as far as it needs them, and a refused frame stops after IsCall. A
// second test cuts one long frame at every length to check the bounds, and a third checks the
// names given to message types.
struct FrameCase {
  const char* Label;
  const char* Hex;
  bool FromNetwork;
  bool IsCall;  // a call-control message at all
  // The fields when it is one.
  int Tei = 0;
  bool FromOriginatingSide = false;
  uint32_t CallReference = 0;
  bool GlobalOrDummy = false;
  int MessageType = 0;
  // -1 stands for no usable cause: it is expected when the element is missing, hidden by a shift
  // or cut short.
  int Cause = -1;
  const char* Calling = nullptr;  // nullptr: no element
  // An element without usable digits is expected as nullptr too: 6C 02 21 A0 must leave HasCalling
  // false and the text empty.
  const char* Called = nullptr;
  // googletest finds this by argument-dependent lookup and prints the label instead of the raw
  // bytes of the struct.
  friend void PrintTo(const FrameCase& C, std::ostream* Out) { *Out << C.Label; }
};

class CallFrames : public testing::TestWithParam<FrameCase> {};

TEST_P(CallFrames, YieldTheirFields) {
  const FrameCase& C = GetParam();
  const test::ExactBuffer Frame(test::Octets(C.Hex));
  TCallMessage M;
  ByteView Layer3;
  ASSERT_EQ(ParseCallMessage(Frame.View(), C.FromNetwork, M, &Layer3), C.IsCall);
  // For a refused frame the content of M is not part of what is checked.
  if (!C.IsCall) return;
  EXPECT_EQ(M.Tei, C.Tei);
  EXPECT_EQ(M.FromNetwork, C.FromNetwork);
  EXPECT_EQ(M.FromOriginatingSide, C.FromOriginatingSide);
  EXPECT_EQ(M.CallReference, C.CallReference);
  EXPECT_EQ(M.GlobalOrDummy, C.GlobalOrDummy);
  EXPECT_EQ(M.MessageType, C.MessageType);
  EXPECT_EQ(M.Cause, C.Cause);
  EXPECT_EQ(M.HasCalling, C.Calling != nullptr);
  EXPECT_EQ(M.Calling, C.Calling ? C.Calling : "");
  EXPECT_EQ(M.HasCalled, C.Called != nullptr);
  EXPECT_EQ(M.Called, C.Called ? C.Called : "");
  EXPECT_EQ(Layer3.substr(0, 1), "\x08");
}

// Reading the first entry: 00 81 is the address, TEI 0x81 >> 1 = 64; 00 00 is the I-frame control
// field; 08 the discriminator; 01 01 a one-octet call reference of value 1; 05 SETUP. A1 is a
// single-octet element, then 6C and 70 carry the numbers. The top bit of the first reference octet
// is the flag, set in messages from the side that did not allocate the value: 81 23 is reference
// 0x0123 with FromOriginatingSide false. In a number, bit 8 clear in octet 3 (01) means octet 3a
// follows; A1 goes straight to the digits.
const FrameCase FrameCases[] = {
    {"I frame, SETUP with both numbers", "00 81 00 00 08 01 01 05 A1 6C 06 01 81 37 32 38 34 70 04 81 30 38 39", false,
     true, 64, true, 1, false, 0x05, -1, "7284", "089"},
    {"UI frame to TEI 127", "02 FF 03 08 01 27 05 6C 05 A1 33 30 31 32", true, true, 127, true, 0x27, false, 0x05, -1,
     "3012"},
    {"UI frame with P set", "02 FF 13 08 01 27 05", true, true, 127, true, 0x27, false, 0x05},
    {"response flag, cause with octet 3a", "02 83 02 02 08 01 82 45 08 03 00 80 91", true, true, 65, false, 2, false,
     0x45, 17},
    {"the first of two causes", "02 81 04 04 08 01 81 5A 08 02 80 90 08 02 80 A2", true, true, 64, false, 1, false,
     0x5A, 16},
    {"two-octet call reference", "02 81 00 00 08 02 81 23 07", true, true, 64, false, 0x0123, false, 0x07},
    {"global call reference", "02 81 00 00 08 01 00 46", true, true, 64, true, 0, true, 0x46},
    {"dummy call reference", "02 81 00 00 08 00 62", true, true, 64, false, 0, true, 0x62},
    {"message type bit 8 ignored", "00 81 00 00 08 01 01 85", false, true, 64, true, 1, false, 0x05},
    {"a locking shift hides the elements behind it", "02 81 00 00 08 01 81 45 96 08 02 80 90 70 02 81 35", true, true,
     64, false, 1, false, 0x45},
    {"a non-locking shift hides only the next element", "02 81 00 00 08 01 81 45 9E 08 02 80 90 08 02 80 91", true,
     true, 64, false, 1, false, 0x45, 17},
    {"calling number without octet 3a", "00 81 00 00 08 01 01 05 6C 03 A1 35 36", false, true, 64, true, 1, false, 0x05,
     -1, "56"},
    {"calling number restricted, no digits", "00 81 00 00 08 01 01 05 6C 02 21 A0", false, true, 64, true, 1, false,
     0x05},
    {"a called number cut by the end of the message has no digits", "00 81 00 00 08 01 01 05 70 09 81 35 36", false,
     true, 64, true, 1, false, 0x05},
    {"digits beyond IA5 as \\xHH", "00 81 00 00 08 01 01 05 70 04 81 31 5C E4", false, true, 64, true, 1, false, 0x05,
     -1, nullptr, "1\\x5C\\xE4"},
    {"a cause cut short", "02 81 00 00 08 01 81 45 08 02 80", true, true, 64, false, 1, false, 0x45},
    {"nothing behind the call reference: no message type", "02 81 00 00 08 01 81", true, false},
    {"call reference longer than the message", "02 81 00 00 08 03 81 01", true, false},
    {"call reference of five octets", "02 81 00 00 08 05 81 01 02 03 04 05", true, false},
    {"another protocol discriminator", "02 81 00 00 09 01 81 45", true, false},
    {"SAPI 63 (TEI management)", "FC FF 03 0F 12 34 01 FF", false, false},
    {"RR", "02 81 01 03", true, false},
    {"SABME", "00 81 7F", false, false},
    {"one address octet", "01 03 08 01 01 05", false, false},
    {"an I frame cut in its control field", "00 81 00", false, false},
    {"empty", "", false, false},
};

INSTANTIATE_TEST_SUITE_P(Calls, CallFrames, testing::ValuesIn(FrameCases));

// Every prefix of a frame with every element kind: nothing is read past its
// end (the sanitizers watch the exactly sized buffers).
TEST(CallFrames, EveryPrefixIsReadWithinItsEnd) {
  // 9E hides only 70 01 81, so the called number comes from the later 70 element. The first cause
  // gives 0x91 & 0x7F = 17; the one behind the locking shift 96 must not count.
  const std::string Whole = test::Octets(
      "00 81 00 00 08 02 81 23 05 A1 9E 70 01 81 08 03 00 80 91 6C 06 01 81 37 32 38 34 70 04 81 30 38 39 96 08 02 "
      "80 90");
  // Runs from the empty frame up to and including the whole one.
  for (size_t Length = 0; Length <= Whole.size(); ++Length) {
    const test::ExactBuffer Prefix(std::string_view(Whole).substr(0, Length));
    TCallMessage M;
    ParseCallMessage(Prefix.View(), false, M);
  }
  TCallMessage M;
  // Shows that the whole frame is really decoded; a parser that gave up early would pass the loop
  // above without reading much.
  ASSERT_TRUE(ParseCallMessage(Whole, false, M));
  EXPECT_EQ(M.Cause, 17);
  EXPECT_EQ(M.Calling, "7284");
  EXPECT_EQ(M.Called, "089");
}

TEST(CallFrames, MessageNamesAreThoseOfTheTraceLines) {
  EXPECT_EQ(MessageTypeName(0x05), "SETUP");
  EXPECT_EQ(MessageTypeName(0x5A), "RELEASE COMPLETE");
  EXPECT_EQ(MessageTypeName(0x0D), "SETUP ACKNOWLEDGE");
  EXPECT_EQ(MessageTypeName(0x7B), "INFORMATION");
  EXPECT_EQ(MessageTypeName(0x7D), "STATUS");
  EXPECT_EQ(MessageTypeName(0x00), "0x00");  // the escape names no message
  // A type without a name is given as 0x and two upper-case hex digits.
  EXPECT_EQ(MessageTypeName(0x7F), "0x7F");
}

}  // namespace
}  // namespace velmar
