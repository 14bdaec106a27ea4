#pragma once
// Octets written as hex text ("08 01 81") and back, for test inputs and
// failure messages.
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmar::test {

// "08 01 81" to its octets; blanks between octets are optional, any other
// character that is not a hex digit is a mistake in the test.
inline std::string OctetsFromHex(std::string_view Hex) {
  auto Nibble = [](char C) -> int {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    throw std::invalid_argument("bad hex digit in test input");
  };
  std::string Octets;
  for (size_t I = 0; I < Hex.size();) {
    if (Hex[I] == ' ') {
      ++I;
      continue;
    }
    if (I + 1 >= Hex.size()) throw std::invalid_argument("odd number of hex digits in test input");
    Octets.push_back(static_cast<char>(Nibble(Hex[I]) * 16 + Nibble(Hex[I + 1])));
    I += 2;
  }
  return Octets;
}

// The octets as "08 0A 81", or as "08 0a 81" in lower case.
inline std::string HexFromOctets(std::string_view Octets, bool UpperCase = true) {
  const char* Digits = UpperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string Hex;
  for (char C : Octets) {
    if (!Hex.empty()) Hex.push_back(' ');
    Hex.push_back(Digits[static_cast<unsigned char>(C) >> 4]);
    Hex.push_back(Digits[static_cast<unsigned char>(C) & 0x0F]);
  }
  return Hex;
}

}  // namespace velmar::test
