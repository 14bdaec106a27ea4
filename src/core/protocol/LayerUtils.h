#pragma once
// The tagged field text shared by both decoders.
//
// A decoder appends records "{TAG}" value "{EOT}\r\n" while it walks the
// octets, then reads the fields of its one event back by tag. The text lives
// for one decoding call only. Reads search from the first octet and do not
// respect record boundaries; the first occurrence of a tag wins.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ByteString.h"

namespace velmar {

// value AND mask, unshifted.
inline uint8_t MaskByte(uint8_t Value, uint8_t Mask) { return static_cast<uint8_t>(Value & Mask); }

// The value text of the first record with Tag, or the empty string.
ByteString GetTagValue(ByteView Text, ByteView Tag);

// As GetTagValue, but as a view into Text (valid while Text is unchanged);
// reads back without allocating.
ByteView GetTagValueView(ByteView Text, ByteView Tag);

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
  return (Position >= 1 && Position <= Octets.size()) ? static_cast<unsigned char>(Octets[Position - 1]) : -1;
}

// MaskByte for an octet that OctetAt found (0 to 255).
inline int32_t MaskOctet(int Octet, uint8_t Mask) { return MaskByte(static_cast<uint8_t>(Octet), Mask); }

// Removes Count octets from the front of a working copy, or all that remain
// when fewer are left.
inline void RemoveFront(ByteView& Octets, size_t Count) { Octets.remove_prefix(std::min(Count, Octets.size())); }

}  // namespace velmar
