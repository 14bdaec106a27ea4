/*
 * Checks matching within a line, with and without regard to case in Windows-1252, and the search
 * of many lines in slices of limited size. Each slice resumes at the Next of the one before and
 * appends to the same match list, so the slices together must give what one pass over all lines
 * would.
 */
#include "trace/LineSearch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

struct FindCase {
  const char* Line;
  const char* Pattern;
  bool MatchCase;
  size_t Expected;
};

TEST(LineMatcherTest, FindsInEitherCaseUnlessAsked) {
  const size_t None = std::string_view::npos;
  // Some literals are split after a hex escape because the escape would otherwise swallow
  // following letters such as a, b and c as further hex digits.
  const FindCase Cases[] = {
      {"SETUP  CR: 01", "setup", false, 0},
      {"SETUP  CR: 01", "setup", true, None},
      {"Gerufene Nummer: 0301234", "NUMMER", false, 9},
      // Windows-1252 letters beyond ASCII: Ä/ä (C4/E4), Š/š (8A/9A), Ÿ/ÿ (9F/FF).
      {"Verbindung \xC4nderung", "\xE4nderung", false, 11},
      {"\x8A"
       "abc",
       "\x9A"
       "ABC",
       false, 0},
      {"x\x9F", "\xFF", false, 1},
      // The multiplication sign (D7) has no lower-case form; F7 is division.
      {"a\xD7"
       "b",
       "\xF7", false, None},
      {"", "a", false, None},
      {"abc", "abcd", false, None},
  };
  for (const FindCase& C : Cases) {
    const LineMatcher Matcher(C.Pattern, C.MatchCase);
    EXPECT_EQ(Matcher.Find(C.Line), C.Expected) << C.Line << " / " << C.Pattern;
  }
}

TEST(LineMatcherTest, FindFromAnOffsetAndEmptyPattern) {
  const LineMatcher Matcher("rr", false);
  // The match at 0 starts before the offset, so the one at 3 is found; the result counts from the
  // start of the line, not from the offset.
  EXPECT_EQ(Matcher.Find("RR RR rr", 1), 3u);
  EXPECT_EQ(Matcher.Find("RR", 3), std::string_view::npos);
  EXPECT_TRUE(LineMatcher("", false).Empty());
  EXPECT_FALSE(LineMatcher("", false).Matches("anything"));
}

TEST(SearchSliceTest, SlicesTogetherFindEveryMatchInOrder) {
  std::vector<std::string> Lines;
  for (int i = 0; i < 1000; ++i) Lines.push_back(i % 7 == 3 ? "RELEASE  CR: 05" : "RR  SAPI: 0");
  const auto Line = [&](uint64_t Index) { return std::string_view(Lines.at(Index)); };
  const LineMatcher Matcher("release", false);

  for (uint64_t Budget : {1u, 64u, 999u, 5000u}) {
    std::vector<uint64_t> Matches;
    SearchSliceResult Slice;
    int Slices = 0;
    while (!Slice.Done) {
      // A budget of 64 takes 16 slices for 1000 lines, the last one short. Done must come with the
      // slice that reaches the end, or the count below would be one too high.
      Slice = SearchSlice(Matcher, Slice.Next, Lines.size(), Budget, Line, Matches);
      ++Slices;
    }
    ASSERT_EQ(Matches.size(), 143u) << Budget;
    for (size_t i = 0; i < Matches.size(); ++i) EXPECT_EQ(Matches[i], 3 + 7 * i);
    EXPECT_EQ(Slices, static_cast<int>((Lines.size() + Budget - 1) / Budget)) << Budget;
  }
}

TEST(SearchSliceTest, RangeEdges) {
  std::vector<uint64_t> Matches;
  const auto Line = [](uint64_t) { return std::string_view("x"); };
  const LineMatcher Matcher("x", true);
  EXPECT_TRUE(SearchSlice(Matcher, 10, 10, 5, Line, Matches).Done);
  EXPECT_TRUE(SearchSlice(Matcher, 12, 10, 5, Line, Matches).Done);
  // Five lines from 4 are 4 to 8, so Next is 9 with one line left. The list compared below also
  // shows that the two empty ranges added nothing.
  const SearchSliceResult Part = SearchSlice(Matcher, 4, 10, 5, Line, Matches);
  EXPECT_EQ(Part.Next, 9u);
  EXPECT_FALSE(Part.Done);
  EXPECT_EQ(Matches, (std::vector<uint64_t>{4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace velmar
