// The octets of the component: the two trace requests it sends, and the
// reading of a trace indication into direction and frame (directly and
// through MessageWindowProc).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "CapiTestSupport.h"
#include "capi/capi20comp.h"

namespace velmar {
namespace {

using test::Octets;

// ---------------------------------------------------------------------------
// Requests

struct RequestCase {
  const char* Name;
  void (*Build)(uint8_t (&)[32], uint32_t);
  Octets Expected;
};
void PrintTo(const RequestCase& C, std::ostream* Os) { *Os << C.Name; }

class TraceRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(TraceRequest, IsThirtyTwoOctetsWithEveryField) {
  const RequestCase& C = GetParam();
  uint8_t Buffer[32];
  std::memset(Buffer, 0xAA, sizeof Buffer);  // every octet must be written
  C.Build(Buffer, 0x1234);
  EXPECT_EQ(Octets(Buffer, Buffer + 32), C.Expected);
}

const Octets RequestHead = {0x20, 0x00, 0x34, 0x12, 0xFF, 0x80, 0x01, 0x00,   // length 32, ApplID, REQ, number 1
                            0x01, 0x00, 0x00, 0x00, 0x41, 0x56, 0x4D, 0x21,   // controller 1, "AVM!"
                            0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};  // parameters 0 and 1

Octets WithHead(const Octets& Tail) {
  Octets R = RequestHead;
  R.insert(R.end(), Tail.begin(), Tail.end());
  return R;
}

INSTANTIATE_TEST_SUITE_P(Requests, TraceRequest,
                         ::testing::Values(RequestCase{"TraceOn", &TCapi20xs::BuildTraceOnRequest,
                                                       WithHead({0x04, 0x80, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00})},
                                           RequestCase{"TraceOff", &TCapi20xs::BuildTraceOffRequest,
                                                       WithHead({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// Indications

struct IndicationCase {
  const char* Name;
  Octets Message;  // handed out in a buffer of exactly this size
  bool Delivered;
  int32_t Direction;
  Octets Frame;
};
void PrintTo(const IndicationCase& C, std::ostream* Os) { *Os << C.Name; }

Octets Record(std::initializer_list<uint8_t> Word, const Octets& Frame) {
  Octets R(Word);
  R.insert(R.end(), Frame.begin(), Frame.end());
  return R;
}

Octets Counting(size_t N) {
  Octets O(N);
  for (size_t I = 0; I < N; ++I) O[I] = static_cast<uint8_t>(I * 7 + 1);
  return O;
}

// A message whose record length octet says Claimed although only the
// record octets Present follow (the buffer ends with the Total length).
Octets ShortOfItsLength(uint8_t Claimed, const Octets& Present) {
  Octets Tail{Claimed};
  Tail.insert(Tail.end(), Present.begin(), Present.end());
  return test::Message(CapiManufacturer, CapiInd, Tail);
}

Octets LongFormShortOfItsLength(uint16_t Claimed, const Octets& Present) {
  Octets Tail{0xFF, static_cast<uint8_t>(Claimed & 0xFF), static_cast<uint8_t>(Claimed >> 8)};
  Tail.insert(Tail.end(), Present.begin(), Present.end());
  return test::Message(CapiManufacturer, CapiInd, Tail);
}

// A message whose Total length field says less than the buffer holds.
Octets TotalLengthSays(Octets M, size_t Total) {
  M[0] = static_cast<uint8_t>(Total & 0xFF);
  M[1] = static_cast<uint8_t>(Total >> 8);
  return M;
}

const Octets SomeFrame = {0x02, 0x01, 0x7F};

std::vector<IndicationCase> IndicationCases() {
  using test::Indication;
  using test::Message;
  return {
      {"NetworkSideWord", Indication(Record({0x80, 0x08}, SomeFrame)), true, 1, SomeFrame},
      {"SwappedWord", Indication(Record({0x08, 0x80}, SomeFrame)), true, 0, SomeFrame},
      {"ZeroWord", Indication(Record({0x00, 0x00}, SomeFrame)), true, 0, SomeFrame},
      {"HalfWordLow", Indication(Record({0x80, 0x00}, SomeFrame)), true, 0, SomeFrame},
      {"HalfWordHigh", Indication(Record({0x00, 0x08}, SomeFrame)), true, 0, SomeFrame},
      {"TwoOctetRecordGivesEmptyFrame", Indication({0x80, 0x08}), true, 1, {}},
      {"ZeroOctetsInsideTheFrame",
       Indication(Record({0x80, 0x08}, {0x00, 0x00, 0x03, 0x00, 0x08, 0x00})),
       true,
       1,
       {0x00, 0x00, 0x03, 0x00, 0x08, 0x00}},
      {"AnyManuID", Indication(Record({0x80, 0x08}, SomeFrame), "XYZ?"), true, 1, SomeFrame},
      {"ZeroManuID", Indication(Record({0x00, 0x00}, SomeFrame), "\0\0\0\0"), true, 0, SomeFrame},
      {"LongForm", Indication(Record({0x80, 0x08}, Counting(400))), true, 1, Counting(400)},
      {"LongFormOfAShortRecord", LongFormShortOfItsLength(5, Record({0x00, 0x00}, SomeFrame)), true, 0, SomeFrame},
      {"RecordLongerThanTheMessageIsCut",
       ShortOfItsLength(40, Record({0x80, 0x08}, {0x11, 0x22})),
       true,
       1,
       {0x11, 0x22}},
      {"LongRecordLongerThanTheMessageIsCut", LongFormShortOfItsLength(5000, Record({0x08, 0x80}, Counting(10))), true,
       0, Counting(10)},
      {"TotalLengthBelowTheBufferIsHonoured",
       TotalLengthSays(Indication(Record({0x80, 0x08}, Counting(20))), 24 + 1 + 2 + 5), true, 1, Counting(5)},
      {"OneOctetRecordDropped", Indication({0x80}), false, 0, {}},
      {"EmptyRecordDropped", Indication({}), false, 0, {}},
      {"LongFormOneOctetDropped", LongFormShortOfItsLength(1, {0x80}), false, 0, {}},
      {"NoLengthOctetDropped", Message(CapiManufacturer, CapiInd, {}), false, 0, {}},
      {"LongFormWithoutItsLengthDropped", Message(CapiManufacturer, CapiInd, {0xFF, 0x05}), false, 0, {}},
      {"ConfirmationDropped", Message(CapiManufacturer, CapiConf, {0x04, 0x80, 0x08, 0x01, 0x02}), false, 0, {}},
      {"ResponseSubcommandDropped", Message(CapiManufacturer, 0x83, {0x04, 0x80, 0x08, 0x01, 0x02}), false, 0, {}},
      {"OtherCommandDropped", Message(0x02, CapiInd, {0x04, 0x80, 0x08, 0x01, 0x02}), false, 0, {}},
  };
}

class TraceIndication : public ::testing::TestWithParam<IndicationCase> {};

TEST_P(TraceIndication, ReadDirectly) {
  const IndicationCase& C = GetParam();
  // A heap copy of exactly the message's size: a read past it is caught.
  auto Buffer = std::make_unique<uint8_t[]>(C.Message.size());
  std::memcpy(Buffer.get(), C.Message.data(), C.Message.size());
  int32_t Direction = -1;
  ByteString Frame = "untouched";
  const bool Read = TCapi20xs::ReadTraceIndication(Buffer.get(), Direction, Frame);
  ASSERT_EQ(Read, C.Delivered);
  if (Read) {
    EXPECT_EQ(Direction, C.Direction);
    EXPECT_EQ(Frame, test::ToBytes(C.Frame));
  }
}

TEST_P(TraceIndication, ThroughTheMessageWindow) {
  const IndicationCase& C = GetParam();
  test::ScriptedCapi Capi;
  Capi.HoldSignals = true;  // this test forwards by hand
  struct Event {
    TCapi20xs* Sender;
    int32_t Direction;
    ByteString Frame;
  };
  std::vector<Event> Events;
  TCapi20xs Component(Capi);
  Component.OnLayer2Message = [&](TCapi20xs* Sender, int32_t Direction, const ByteString& Frame) {
    Events.push_back({Sender, Direction, Frame});
  };
  Component.MessageWindowProc(WM_USER, 0, 0);  // fetches the trace-on confirmation
  ASSERT_TRUE(Events.empty());

  Capi.Queue(C.Message);
  EXPECT_EQ(Component.MessageWindowProc(WM_USER, 0, 0), 0);
  EXPECT_EQ(Capi.QueuedCount(), 0u);
  if (!C.Delivered) {
    EXPECT_TRUE(Events.empty());
    return;
  }
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_EQ(Events[0].Sender, &Component);
  EXPECT_EQ(Events[0].Direction, C.Direction);
  EXPECT_EQ(Events[0].Frame, test::ToBytes(C.Frame));
}

INSTANTIATE_TEST_SUITE_P(Records, TraceIndication, ::testing::ValuesIn(IndicationCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace velmar
