#pragma once
// The tagged field text shared by both decoders.
//
// A decoder appends records "{TAG}" value "{EOT}\r\n" while it walks the
// octets, then reads the fields of its one event back by tag. The text lives
// for one decoding call only. Reads search from the first octet and do not
// respect record boundaries; the first occurrence of a tag wins.
#include <cstdint>

#include "ByteString.h"

namespace velmar {

// value AND mask, unshifted.
uint8_t MaskByte(uint8_t Value, uint8_t Mask);

// The value text of the first record with Tag, or the empty string.
ByteString GetTagValue(ByteView Text, ByteView Tag);

// GetTagValue converted to a signed 32-bit integer; -1 for a missing or
// invalid value. Accepts leading blanks, then an optionally signed decimal
// number or "$" and hexadecimal digits (32-bit two's complement).
int32_t GetTagIntValue(ByteView Text, ByteView Tag);

// Appending records. Nothing is escaped.
void AppendRecord(ByteString& Text, ByteView Tag, ByteView Value);
void AppendRecord(ByteString& Text, ByteView Tag, int32_t Value);

// Bounds-checked read of octet Position (counted from 1) of Octets;
// -1 when the octet does not exist. Every decoding step reads through this.
inline int OctetAt(ByteView Octets, size_t Position) {
  return (Position >= 1 && Position <= Octets.size())
             ? static_cast<unsigned char>(Octets[Position - 1])
             : -1;
}

}  // namespace velmar
