#pragma once
// Windows-1252, the code page of every line, caption and saved file: the
// one table of the octets 0x80 to 0x9F, where it differs from Latin-1.
// The five octets the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) stand for themselves, as Windows decodes them.
#include <cstdint>
#include <optional>

namespace velmar {

inline constexpr char16_t Windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// The character an octet stands for.
constexpr char16_t Windows1252ToUnicode(unsigned char Octet) {
  return Octet >= 0x80 && Octet <= 0x9F ? Windows1252High[Octet - 0x80] : char16_t{Octet};
}

// The octet that stands for a character; nothing for a character the code
// page lacks.
constexpr std::optional<unsigned char> UnicodeToWindows1252(char16_t Character) {
  if (Character < 0x80 || (Character >= 0xA0 && Character <= 0xFF)) return static_cast<unsigned char>(Character);
  for (unsigned i = 0; i < 32; ++i) {
    if (Windows1252High[i] == Character) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

}  // namespace velmar
