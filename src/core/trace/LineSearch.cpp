/*
 * Finds a pattern in lines octet by octet, with both sides folded to lower case when case does not
 * matter. LineMatcher folds the pattern once, when built, and each line as it is searched;
 * SearchSlice runs it over a bounded range of lines and returns where to resume.
 */
#include "trace/LineSearch.h"

#include <algorithm>

namespace velmar {

uint8_t FoldWindows1252(uint8_t Octet) {
  if (Octet >= 'A' && Octet <= 'Z') return static_cast<uint8_t>(Octet + 0x20);
  // 0xD7 is the multiplication sign; adding 0x20 would make it match the division sign, 0xF7.
  if (Octet >= 0xC0 && Octet <= 0xDE && Octet != 0xD7) return static_cast<uint8_t>(Octet + 0x20);
  switch (Octet) {
    case 0x8A:  // Š
    case 0x8C:  // Œ
    case 0x8E:  // Ž
      return static_cast<uint8_t>(Octet + 0x10);
    case 0x9F:  // Ÿ
      return 0xFF;
    default:
      return Octet;
  }
}

namespace {

void FoldInto(std::string_view Text, std::string& Out) {
  Out.resize(Text.size());
  std::transform(Text.begin(), Text.end(), Out.begin(),
                 [](char C) { return static_cast<char>(FoldWindows1252(static_cast<uint8_t>(C))); });
}

}  // namespace

LineMatcher::LineMatcher(std::string_view Pattern, bool MatchCase) : FMatchCase(MatchCase) {
  if (MatchCase) {
    FPattern.assign(Pattern);
  } else {
    FoldInto(Pattern, FPattern);
  }
}

size_t LineMatcher::Find(std::string_view Line, size_t From) const {
  if (FPattern.empty() || From > Line.size()) return std::string_view::npos;
  if (FMatchCase) return Line.find(FPattern, From);
  // Folding maps one octet to one octet, so an offset in FFolded is the same offset in Line.
  FoldInto(Line, FFolded);
  return std::string_view(FFolded).find(FPattern, From);
}

SearchSliceResult SearchSlice(const LineMatcher& Matcher, uint64_t From, uint64_t End, uint64_t Budget,
                              const std::function<std::string_view(uint64_t)>& Line, std::vector<uint64_t>& Matches) {
  if (From >= End) return {From, true};
  // Compared as a difference so that From + Budget cannot overflow.
  const uint64_t Stop = End - From > Budget ? From + Budget : End;
  uint64_t Index = From;
  if (!Matcher.Empty()) {
    for (; Index < Stop; ++Index) {
      if (Matcher.Matches(Line(Index))) Matches.push_back(Index);
    }
  }
  // An empty pattern skips the loop, yet its slice counts as looked at.
  Index = std::max(Index, Stop);
  return {Index, Index >= End};
}

}  // namespace velmar
