#pragma once
// Text search over the display's lines. The lines are Windows-1252 (as the
// store holds them); the pattern is given in the same encoding. Without
// MatchCase, letters match in either case: A-Z, the Latin-1 letters
// À-Þ/à-þ and the pairs Š/š, Œ/œ, Ž/ž, Ÿ/ÿ.
//
// A search runs in slices so that it can share a thread with other work or
// be cancelled between slices: SearchSlice looks at lines From.. up to a
// budget of lines and says where it stopped.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// The lower-case form of a Windows-1252 octet (itself for anything else).
uint8_t FoldWindows1252(uint8_t Octet);

// One matcher per thread: Find folds the line into a buffer of the matcher's.
class LineMatcher {
 public:
  LineMatcher(std::string_view Pattern, bool MatchCase);

  bool Empty() const { return FPattern.empty(); }
  size_t Length() const { return FPattern.size(); }
  // The offset of the first match in Line at or after From, or npos.
  size_t Find(std::string_view Line, size_t From = 0) const;
  bool Matches(std::string_view Line) const { return Find(Line) != std::string_view::npos; }

 private:
  std::string FPattern;  // folded unless FMatchCase
  bool FMatchCase;
  mutable std::string FFolded;  // the line being looked at, folded
};

struct SearchSliceResult {
  uint64_t Next = 0;  // the first line not yet looked at
  bool Done = false;  // Next reached End
};

// Looks at lines [From, min(End, From + Budget)) through Line(Index) and
// appends the index of every line that matches to Matches, in order.
SearchSliceResult SearchSlice(const LineMatcher& Matcher, uint64_t From, uint64_t End, uint64_t Budget,
                              const std::function<std::string_view(uint64_t)>& Line, std::vector<uint64_t>& Matches);

}  // namespace velmar
