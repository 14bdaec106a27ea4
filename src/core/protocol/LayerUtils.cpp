// LayerUtils: the tagged field text shared by the Q.921 and Q.931 decoders.
//
// A record is a tag, its value text and the terminator "{EOT}\r\n". Writing
// appends and escapes nothing; reading searches the whole text from its first
// octet for the first occurrence of the tag and then for the first complete
// terminator behind it, without regard to record boundaries. Nothing here
// allocates except GetTagValue's result: integers are written through
// std::to_chars into a stack buffer and read back through a view.
#include "protocol/LayerUtils.h"

#include <charconv>
#include <limits>

#include "protocol/LayerConst.h"

namespace velmar {

namespace {

int HexDigitValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// The integer conversion with default -1: leading blanks (octet 32 only), then
// an optionally signed decimal number in -2147483647..2147483647, or "$" and
// hexadecimal digits whose value fits in 32 bits (two's complement), and
// nothing after the last digit.
int32_t TextToInt32Def(ByteView Value) {
  constexpr int32_t Default = -1;
  size_t i = 0;
  while (i < Value.size() && Value[i] == ' ') ++i;
  if (i == Value.size()) return Default;

  if (Value[i] == '$') {
    ++i;
    if (i == Value.size()) return Default;
    uint64_t pattern = 0;
    for (; i < Value.size(); ++i) {
      const int digit = HexDigitValue(Value[i]);
      if (digit < 0) return Default;
      pattern = pattern * 16 + static_cast<uint64_t>(digit);
      if (pattern > std::numeric_limits<uint32_t>::max()) return Default;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(pattern));
  }

  bool negative = false;
  if (Value[i] == '+' || Value[i] == '-') {
    negative = Value[i] == '-';
    ++i;
    if (i == Value.size()) return Default;
  }
  int64_t magnitude = 0;
  for (; i < Value.size(); ++i) {
    if (Value[i] < '0' || Value[i] > '9') return Default;
    magnitude = magnitude * 10 + (Value[i] - '0');
    if (magnitude > std::numeric_limits<int32_t>::max()) return Default;
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

uint8_t MaskByte(uint8_t Value, uint8_t Mask) { return static_cast<uint8_t>(Value & Mask); }

ByteView GetTagValueView(ByteView Text, ByteView Tag) {
  if (Tag.empty() || Text.empty()) return {};
  const size_t tagAt = Text.find(Tag);
  if (tagAt == ByteView::npos) return {};
  const ByteView rest = Text.substr(tagAt + Tag.size());
  return rest.substr(0, rest.find(EOT));  // npos: up to the end of the text
}

ByteString GetTagValue(ByteView Text, ByteView Tag) { return ByteString(GetTagValueView(Text, Tag)); }

int32_t GetTagIntValue(ByteView Text, ByteView Tag) { return TextToInt32Def(GetTagValueView(Text, Tag)); }

void AppendRecord(ByteString& Text, ByteView Tag, ByteView Value) {
  Text.append(Tag);
  Text.append(Value);
  Text.append(EOT);
}

void AppendRecord(ByteString& Text, ByteView Tag, int32_t Value) {
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, Value);
  (void)ec;  // 16 octets always hold a 32-bit integer
  AppendRecord(Text, Tag, ByteView(digits, static_cast<size_t>(end - digits)));
}

}  // namespace velmar
