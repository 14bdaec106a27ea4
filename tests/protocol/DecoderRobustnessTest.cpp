// Both decoders over random and truncated input, with every event bound.
//
// Each input is copied into a heap block of exactly its size, so that under
// AddressSanitizer any read past the end of a frame or message fails the run.
// The random sequence has a fixed seed. Besides not crashing, every call must
// fire at most one event, and the event must be the one that the frame or
// message header says, with the arguments taken from its octets.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "protocol/Layer2.h"
#include "protocol/Layer3.h"
#include "protocol/LayerConst.h"
#include "protocol/ProtocolTestSupport.h"

namespace velmar {
namespace {

using test::ExactBuffer;
using test::Fired;
using test::Octets;

// The worked examples of frames and messages; every prefix of each is decoded.
const char* const FrameExamples[] = {
    "02 01 7F", "FC FF 03",          "00 81 00 02 08 01 81 45 08 02 80 90", "02 81 01 01", "00 01 11", "00 01 0B",
    "00 01 FE", "00 01 AF 81 80 00",
};

// Some elements announce more or less than they hold: 70 09 81 35 36 claims nine octets of
// contents and has three. The last example has a call reference of length 0, so its type octet 45
// stands at index 2 already.
const char* const MessageExamples[] = {
    "08 01 81 45 08 02 80 90",
    "08 01 05 05 04 03 80 90 A3 18 01 89 6C 06 01 81 31 32 33 34 70 04 81 35 36 37 A1",
    "08 01 81 45 A1 08 02 80 90",
    "08 01 81 4D 08 02 80 90 08 02 80 9F",
    "08 02 80 05 45 08 02 80 90",
    "08 01 81 45 1E 00 08 02 80 90 7E 10 01 02",
    "08 01 01 05 08 03 00 80 90 08 02 C2 9F 08 01 80 1E 02 81 82",
    "08 01 01 05 6C 06 01 81 31 32 33 34 6C 05 A1 31 32 33 34 6C 02 01 A0 6C 03 01 91 35",
    "08 01 01 05 70 04 81 35 36 37 70 01 81 70 09 81 35 36",
    "08 01 81 07 29 05 63 0C 18 0E 1E 29 06 63 0C 18 0E 1E 2D 29 04 63 0C 18 0E 29 03 63 0C 18",
    "08 01 81 6E 27 01 81 27 01 80",
    "08 00 45 08 02 80 90",
};

// Looked up with the type octet after bit 8 is masked off, so the entries have to stay below 0x80.
// A type that fires but is not listed here makes DecodeMessage expect silence and fail.
const std::set<int> Layer3TypesWithEvents = {0x01, 0x02, 0x03, 0x05, 0x07, 0x0D, 0x0F, 0x22, 0x28,
                                             0x2D, 0x2E, 0x33, 0x45, 0x4D, 0x5A, 0x62, 0x6E};

class DecoderRobustnessTest : public ::testing::Test {
 protected:
  // Works out the expected event from the octets and compares it with what the recorder saw. A
  // failed ASSERT only leaves this helper, so the callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop their loops too.
  void DecodeFrame(const std::string& Frame, int32_t Direction) {
    FLayer2Events.Events.clear();
    const ExactBuffer buffer(Frame);
    FLayer2.DecodeFrame(Direction, buffer.View());
    ASSERT_LE(FLayer2Events.Events.size(), 1u);

    // What the first three octets say.
    const auto octet = [&](size_t i) { return static_cast<unsigned char>(Frame[i]); };
    // The size test has to come first, since a shorter frame has no octet(2). Bit 1 clear is
    // enough for recognition; otherwise 0xEF drops bit 5, so 7F becomes key 6F and is recognised,
    // while 0B stays 0B and must fire nothing.
    const bool recognised = Frame.size() >= 3 && ((octet(2) & 0x01) == 0 || [&] {
                              const int key = octet(2) & 0xEF;
                              return key == 0x01 || key == 0x05 || key == 0x09 || key == 0x6F || key == 0x0F ||
                                     key == 0x03 || key == 0x43 || key == 0x63 || key == 0x87 || key == 0xAF;
                            }());
    ASSERT_EQ(FLayer2Events.Events.size(), recognised ? 1u : 0u) << test::Hex(Frame);
    if (recognised) {
      const std::vector<test::Argument> expected = {Direction, int32_t{octet(0) & 0xFC},
                                                    int32_t{(octet(0) & 0x02) != 0 ? 1 : 0}, int32_t{octet(1) & 0xFE}};
      ASSERT_EQ(FLayer2Events.Events[0].Arguments, expected) << test::Hex(Frame);
    }
  }

  void DecodeMessage(const std::string& Message, int32_t Direction) {
    FLayer3Events.Events.clear();
    const ExactBuffer buffer(Message);
    FLayer3.DecodeMessage(buffer.View(), Direction);
    ASSERT_LE(FLayer3Events.Events.size(), 1u);

    // What the header says: the type octet sits behind the call reference.
    const auto octet = [&](size_t i) { return static_cast<unsigned char>(Message[i]); };
    // The length octet is used whole, 0 to 255. 08 02 80 05 45 has length 2, so it needs five
    // octets and its type is octet(4). The first octet is not looked at: whatever its value, the
    // event is still expected.
    const size_t length = Message.size() >= 2 ? octet(1) : 0;
    const bool complete = Message.size() >= 3 + length;
    // The test of complete guards the index, which may lie past the end of a cut message.
    const bool fires = complete && Layer3TypesWithEvents.count(octet(2 + length) & 0x7F) != 0;
    ASSERT_EQ(FLayer3Events.Events.size(), fires ? 1u : 0u) << test::Hex(Message);
    if (fires) {
      const Fired& event = FLayer3Events.Events[0];
      ASSERT_EQ(event.Arguments.at(0), test::Argument{Direction});
      // Just the first octet of the reference counts, without its top bit: 81 gives 1, and the two
      // octets 80 05 give 0. An empty reference is reported as -1.
      const int32_t callReference = length > 0 ? int32_t{octet(2) & 0x7F} : -1;
      ASSERT_EQ(event.Arguments.at(1), test::Argument{callReference}) << test::Hex(Message);
      // CauseText has to return some text for each number that turns up here, -1 included.
      if (event.Arguments.size() == 3) {
        const int32_t number = std::get<int32_t>(event.Arguments[2]);
        ASSERT_TRUE(number >= -1 && number <= 127) << number;
        ASSERT_FALSE(FLayer3.CauseText(number).empty());
      }
    }
  }

  TLayer2 FLayer2;
  // Each recorder is built from the decoder declared before it, so the declaration order matters.
  test::Layer2Recorder FLayer2Events{FLayer2};
  TLayer3 FLayer3;
  test::Layer3Recorder FLayer3Events{FLayer3};
  // Each test gets a new fixture and so starts the sequence afresh, whichever tests ran before it.
  // One extra draw anywhere changes all later inputs of that test.
  std::mt19937 FRandom{20240521u};

  // Gives 0 to Bound - 1; Bound must not be 0.
  uint32_t Below(uint32_t Bound) { return static_cast<uint32_t>(FRandom() % Bound); }
  char RandomOctet() { return static_cast<char>(Below(256)); }
};

TEST_F(DecoderRobustnessTest, EveryPrefixOfEveryExampleFrame) {
  for (const char* hex : FrameExamples) {
    const std::string frame = Octets(hex);
    // The bound is inclusive, so the empty and the whole frame are both decoded. 02 01 7F gives
    // four prefixes, and just the last one may fire.
    for (size_t length = 0; length <= frame.size(); ++length)
      for (int32_t direction : {0, 1}) ASSERT_NO_FATAL_FAILURE(DecodeFrame(frame.substr(0, length), direction));
  }
}

TEST_F(DecoderRobustnessTest, EveryPrefixOfEveryExampleMessage) {
  for (const char* hex : MessageExamples) {
    const std::string message = Octets(hex);
    // A cut behind the type octet must not suppress the event: 08 01 81 45 08 02 80 90 fires from
    // four octets on, even where the cause element is incomplete.
    for (size_t length = 0; length <= message.size(); ++length)
      for (int32_t direction : {0, 1})
        ASSERT_NO_FATAL_FAILURE(DecodeMessage(message.substr(0, length), direction)) << hex << " / " << length;
  }
}

TEST_F(DecoderRobustnessTest, RandomFramesAndTheirPrefixes) {
  for (int round = 0; round < 5000; ++round) {
    std::string frame;
    const uint32_t size = Below(24);
    for (uint32_t i = 0; i < size; ++i) frame.push_back(RandomOctet());
    for (size_t length = 0; length <= frame.size(); ++length)
      ASSERT_NO_FATAL_FAILURE(DecodeFrame(frame.substr(0, length), static_cast<int32_t>(Below(2))));
  }
}

TEST_F(DecoderRobustnessTest, RandomOctetsAsMessages) {
  for (int round = 0; round < 20000; ++round) {
    std::string message;
    // At most 47 octets, so a message whose second octet is 45 or more is always incomplete, as it
    // would need at least 48.
    const uint32_t size = Below(48);
    for (uint32_t i = 0; i < size; ++i) message.push_back(RandomOctet());
    ASSERT_NO_FATAL_FAILURE(DecodeMessage(message, static_cast<int32_t>(Below(2))));
  }
}

// Messages with a plausible header and elements of the decoded kinds, with
// lengths that sometimes lie, decoded whole and cut at every octet.
TEST_F(DecoderRobustnessTest, RandomStructuredMessagesAndTheirPrefixes) {
  // The last three entries test the lookup: 7B and 00 have no event, while 85 loses bit 8 and
  // fires as 05.
  const uint8_t types[] = {0x01, 0x02, 0x03, 0x05, 0x07, 0x0D, 0x0F, 0x22, 0x28, 0x2D,
                           0x2E, 0x33, 0x45, 0x4D, 0x5A, 0x62, 0x6E, 0x7B, 0x85, 0x00};
  const uint8_t identifiers[] = {0x08, 0x27, 0x29, 0x6C, 0x70, 0x04, 0x18, 0x1E, 0x7E, 0xA1, 0x96};
  for (int round = 0; round < 3000; ++round) {
    std::string message = {'\x08'};
    // One time in eight the length is any octet value, although at most four reference octets are
    // written. The octets that follow then count as reference, and the type is taken from further
    // back or is missing. DecodeMessage expects the same, since it reads the finished octets and
    // not the chosen type.
    const uint32_t callReferenceLength = Below(8) == 0 ? Below(256) : Below(3);
    message.push_back(static_cast<char>(callReferenceLength));
    for (uint32_t i = 0; i < callReferenceLength && i < 4; ++i) message.push_back(RandomOctet());
    message.push_back(static_cast<char>(types[Below(std::size(types))]));
    const uint32_t elements = Below(6);
    for (uint32_t e = 0; e < elements; ++e) {
      const uint8_t identifier = identifiers[Below(std::size(identifiers))];
      message.push_back(static_cast<char>(identifier));
      // With bit 8 set the element is this single octet, without length or contents.
      if (identifier & 0x80) continue;
      const uint32_t contents = Below(10);
      // One length in four is drawn independently of the contents. If it is too small, left-over
      // contents stand where the next identifier is expected; if too large, it covers the next
      // elements or points past the end.
      const uint32_t announced = Below(4) == 0 ? Below(256) : contents;
      message.push_back(static_cast<char>(announced));
      for (uint32_t i = 0; i < contents; ++i) message.push_back(RandomOctet());
    }
    for (size_t length = 0; length <= message.size(); ++length)
      ASSERT_NO_FATAL_FAILURE(DecodeMessage(message.substr(0, length), static_cast<int32_t>(Below(2))));
  }
}

}  // namespace
}  // namespace velmar
