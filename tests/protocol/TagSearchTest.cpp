// The block tag search held against the plain one: tagged texts like the
// decoders', texts with a match at every position near the ends of a block,
// and random octets, all in heap buffers of exactly their size.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ProtocolTestSupport.h"
#include "protocol/LayerConst.h"
#include "protocol/LayerUtils.h"
#include "protocol/TagSearch.h"

namespace velmar::test {
namespace {

void ExpectSame(std::string_view Text, std::string_view Pattern) {
  const ExactBuffer T(Text), P(Pattern);
  EXPECT_EQ(FindTagBlocks(T.View(), P.View()), FindTagPlain(T.View(), P.View()))
      << "text " << Hex(Text) << "\npattern " << Hex(Pattern);
}

TEST(TagSearchTest, TaggedTextsGiveThePlainAnswerForEveryTag) {
  std::string Text;
  AppendRecord(Text, TAG_MESSAGE_DIRECTION, 1);
  AppendRecord(Text, TAG_PROTOCOL_DISCRIMINATOR, 8);
  AppendRecord(Text, TAG_CALL_REFERENCE_VALUE, 5);
  AppendRecord(Text, TAG_MESSAGE_TYPE, 5);
  AppendRecord(Text, TAG_CALLING_PARTY_NUMBER_VALUE, "0301230000");
  AppendRecord(Text, TAG_CALLED_PARTY_NUMBER_VALUE, "0891000000");
  for (std::string_view Tag : {TAG_MESSAGE_DIRECTION, TAG_MESSAGE_TYPE, TAG_CALL_REFERENCE_VALUE, TAG_CAUSE_VALUE,
                               TAG_CALLED_PARTY_NUMBER_VALUE, TAG_DATE, EOT, std::string_view("{"),
                               std::string_view("{E"), std::string_view()}) {
    // Every prefix of the text, so that the match falls at every place of a block.
    for (size_t Length = 0; Length <= Text.size(); ++Length) ExpectSame(Text.substr(0, Length), Tag);
  }
}

TEST(TagSearchTest, AMatchAtEveryPositionIsFoundFirst) {
  for (size_t PatternLength = 1; PatternLength <= 20; ++PatternLength) {
    std::string Pattern(PatternLength, 'b');
    Pattern.front() = '{';
    Pattern.back() = '}';
    for (size_t Length = PatternLength; Length <= 70; ++Length) {
      for (size_t At = 0; At + PatternLength <= Length; ++At) {
        std::string Text(Length, 'a');
        Text.replace(At, PatternLength, Pattern);
        ExpectSame(Text, Pattern);
        // A near miss in front: the first, second and last octets match, one inside does not.
        if (PatternLength >= 4 && At >= PatternLength) {
          std::string Near = Text;
          Near.replace(0, PatternLength, Pattern);
          Near[PatternLength / 2] = 'x';
          ExpectSame(Near, Pattern);
        }
      }
    }
  }
}

TEST(TagSearchTest, RandomOctetsOverASmallAlphabet) {
  std::mt19937 Random(20261218);
  const std::string Alphabet = "{}EOT\r\n0";
  for (int Round = 0; Round < 20000; ++Round) {
    std::string Text(Random() % 90, '\0');
    for (char& C : Text) C = Alphabet[Random() % Alphabet.size()];
    std::string Pattern(Random() % 9, '\0');
    for (char& C : Pattern) C = Alphabet[Random() % Alphabet.size()];
    ExpectSame(Text, Pattern);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace velmar::test
