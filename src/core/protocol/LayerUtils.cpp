// LayerUtils: the tagged field text shared by the Q.921 and Q.931 decoders.
//
// A record is a tag, its value text and the terminator "{EOT}\r\n". Writing
// appends and escapes nothing; reading searches the whole text from its first
// octet for the first occurrence of the tag and then for the first complete
// terminator behind it, without regard to record boundaries. Nothing here
// allocates except GetTagValue's result: integers are written through
// std::to_chars into a stack buffer and read back through a view.
#include "protocol/LayerUtils.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "protocol/LayerConst.h"
#include "protocol/TagSearch.h"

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
//
// ReadNumber reads that form from the front of Text and sets End behind its
// last digit; it gives -1 with End = npos where Text does not begin with the
// form (no digit, a wrong character before the digits, a number too large).
// None of the form's characters is '{', so a value text holds a number in
// that form exactly when the number is all of it.
int32_t ReadNumber(ByteView Text, size_t& End) {
  constexpr int32_t Default = -1;
  End = ByteView::npos;
  size_t i = 0;
  while (i < Text.size() && Text[i] == ' ') ++i;
  if (i == Text.size()) return Default;

  if (Text[i] == '$') {
    ++i;
    uint64_t pattern = 0;
    const size_t first = i;
    for (; i < Text.size(); ++i) {
      const int digit = HexDigitValue(Text[i]);
      if (digit < 0) break;
      pattern = pattern * 16 + static_cast<uint64_t>(digit);
      if (pattern > std::numeric_limits<uint32_t>::max()) return Default;
    }
    if (i == first) return Default;
    End = i;
    return static_cast<int32_t>(static_cast<uint32_t>(pattern));
  }

  bool negative = false;
  if (Text[i] == '+' || Text[i] == '-') {
    negative = Text[i] == '-';
    ++i;
  }
  int64_t magnitude = 0;
  const size_t first = i;
  for (; i < Text.size() && Text[i] >= '0' && Text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (Text[i] - '0');
    if (magnitude > std::numeric_limits<int32_t>::max()) return Default;
  }
  if (i == first) return Default;
  End = i;
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

// The first complete terminator in Rest, the text behind a tag: the value
// in front of it is a few octets long, so the first positions are tried
// one by one before the block search takes over for the remainder.
size_t FindTerminator(ByteView Rest) {
  constexpr size_t n = EOT.size();
  if (Rest.size() < n) return ByteView::npos;
  const size_t Starts = Rest.size() - n + 1;
  const size_t Near = std::min<size_t>(Starts, 24);
  for (size_t i = 0; i < Near; ++i)
    if (Rest[i] == EOT[0] && std::memcmp(Rest.data() + i, EOT.data(), n) == 0) return i;
  if (Near == Starts) return ByteView::npos;
  const size_t Far = FindTag(Rest.substr(Near), EOT);
  return Far == ByteView::npos ? ByteView::npos : Near + Far;
}

}  // namespace

ByteView GetTagValueView(ByteView Text, ByteView Tag) {
  if (Tag.empty() || Text.empty()) return {};
  const size_t tagAt = FindTag(Text, Tag);
  if (tagAt == ByteView::npos) return {};
  const ByteView rest = Text.substr(tagAt + Tag.size());
  return rest.substr(0, FindTerminator(rest));  // npos: up to the end of the text
}

ByteString GetTagValue(ByteView Text, ByteView Tag) { return ByteString(GetTagValueView(Text, Tag)); }

int32_t GetTagIntValue(ByteView Text, ByteView Tag) {
  // The conversion of GetTagValueView(Text, Tag), without looking for the
  // terminator first: the number is read from behind the tag, and it is the
  // whole value exactly when the first terminator (or the end of the text)
  // follows it at once.
  if (Tag.empty() || Text.empty()) return -1;
  const size_t tagAt = FindTag(Text, Tag);
  if (tagAt == ByteView::npos) return -1;
  const ByteView rest = Text.substr(tagAt + Tag.size());
  size_t End = 0;
  const int32_t Number = ReadNumber(rest, End);
  if (End == ByteView::npos) return -1;
  const ByteView behind = rest.substr(End);
  return behind.empty() || behind.starts_with(EOT) ? Number : -1;
}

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
