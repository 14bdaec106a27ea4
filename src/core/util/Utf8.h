#pragma once
// Reading UTF-8 one sequence at a time, for texts that may hold other
// octets too (a locale's date, a file name given as octets).
#include <cstddef>
#include <string_view>

namespace velmar {

// The length of the UTF-8 sequence at Text[At] with its code point, or 0
// when none starts there: a stray or missing continuation octet, a sequence
// cut short, an overlong form, a surrogate, a value above U+10FFFF.
constexpr size_t Utf8Sequence(std::string_view Text, size_t At, char32_t& CodePoint) {
  const auto Lead = static_cast<unsigned char>(Text[At]);
  const size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : (Lead >> 3) == 0x1E ? 4 : 0;
  if (Length == 0 || At + Length > Text.size()) return 0;
  CodePoint = Length == 1 ? Lead : Lead & (0x7F >> Length);
  for (size_t k = 1; k < Length; ++k) {
    const auto Next = static_cast<unsigned char>(Text[At + k]);
    if ((Next & 0xC0) != 0x80) return 0;
    CodePoint = (CodePoint << 6) | (Next & 0x3F);
  }
  constexpr char32_t MinimumCodePoint[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (CodePoint < MinimumCodePoint[Length] || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF) || CodePoint > 0x10FFFF)
    return 0;
  return Length;
}

}  // namespace velmar
