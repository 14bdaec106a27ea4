#pragma once
// The one checked byte reader and writer of the project, for every wire
// format it reads or writes (CAPI messages, pcap and pcapng, the remote-CAPI
// framings, Q.921/Q.931 octets).
//
// ByteReader reads from a span of octets it does not own. Every read checks
// the octets left: a read past the end returns the value's zero, consumes
// nothing and marks the reader failed (Ok() false), so a caller may read a
// whole record and test Ok() once. No read can reach past the span.
//
// ByteWriter appends to a std::string it does not own; Patch* overwrite an
// octet range already written (a length field filled in at the end).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmar {

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const void* Data, size_t Size) : FData(static_cast<const uint8_t*>(Data)), FSize(Size) {}
  explicit ByteReader(std::string_view Octets) : ByteReader(Octets.data(), Octets.size()) {}

  size_t Size() const { return FSize; }
  size_t Position() const { return FPos; }
  size_t Remaining() const { return FSize - FPos; }
  bool AtEnd() const { return FPos == FSize; }
  // False once any read or skip asked for more octets than were left.
  bool Ok() const { return FOk; }

  // True when Count octets are left (nothing is consumed).
  bool Has(size_t Count) const { return Count <= Remaining(); }

  uint8_t U8() {
    if (!Take(1)) return 0;
    return FData[FPos - 1];
  }
  uint16_t Le16() {
    if (!Take(2)) return 0;
    const uint8_t* P = FData + FPos - 2;
    return static_cast<uint16_t>(P[0] | P[1] << 8);
  }
  uint16_t Be16() {
    if (!Take(2)) return 0;
    const uint8_t* P = FData + FPos - 2;
    return static_cast<uint16_t>(P[0] << 8 | P[1]);
  }
  uint32_t Le32() {
    if (!Take(4)) return 0;
    const uint8_t* P = FData + FPos - 4;
    return uint32_t{P[0]} | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16 | uint32_t{P[3]} << 24;
  }
  uint32_t Be32() {
    if (!Take(4)) return 0;
    const uint8_t* P = FData + FPos - 4;
    return uint32_t{P[0]} << 24 | uint32_t{P[1]} << 16 | uint32_t{P[2]} << 8 | uint32_t{P[3]};
  }
  uint64_t Le64() {
    const uint64_t Low = Le32();
    const uint64_t High = Le32();
    return FOk ? (Low | High << 32) : 0;
  }
  // Count octets as a view into the span; empty (and failed) if fewer are left.
  std::string_view Bytes(size_t Count) {
    if (!Take(Count)) return {};
    return {reinterpret_cast<const char*>(FData + FPos - Count), Count};
  }
  // Everything left.
  std::string_view Rest() { return Bytes(Remaining()); }
  bool Skip(size_t Count) { return Take(Count); }

  // The octet at Offset from the start of the span, without moving; false
  // (Out untouched) past the end.
  bool PeekAt(size_t Offset, uint8_t& Out) const {
    if (Offset >= FSize) return false;
    Out = FData[Offset];
    return true;
  }
  // A reader over Count octets from here, which are consumed from this one;
  // an empty, failed reader (and this one failed) if fewer are left.
  ByteReader Sub(size_t Count) {
    if (!Take(Count)) {
      ByteReader Failed;
      Failed.FOk = false;
      return Failed;
    }
    return ByteReader(FData + FPos - Count, Count);
  }

 private:
  bool Take(size_t Count) {
    if (!FOk || Count > Remaining()) {
      FOk = false;
      return false;
    }
    FPos += Count;
    return true;
  }
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
  size_t FPos = 0;
  bool FOk = true;
};

class ByteWriter {
 public:
  explicit ByteWriter(std::string& Out) : FOut(Out) {}

  size_t Size() const { return FOut.size(); }

  ByteWriter& U8(unsigned Value) {
    FOut.push_back(static_cast<char>(Value & 0xFF));
    return *this;
  }
  ByteWriter& Le16(unsigned Value) { return U8(Value).U8(Value >> 8); }
  ByteWriter& Be16(unsigned Value) { return U8(Value >> 8).U8(Value); }
  ByteWriter& Le32(uint32_t Value) { return Le16(Value & 0xFFFF).Le16(Value >> 16); }
  ByteWriter& Be32(uint32_t Value) { return Be16(Value >> 16).Be16(Value & 0xFFFF); }
  ByteWriter& Le64(uint64_t Value) {
    return Le32(static_cast<uint32_t>(Value)).Le32(static_cast<uint32_t>(Value >> 32));
  }
  ByteWriter& Bytes(std::string_view Octets) {
    FOut.append(Octets);
    return *this;
  }
  ByteWriter& Bytes(const void* Data, size_t Size) {
    FOut.append(static_cast<const char*>(Data), Size);
    return *this;
  }
  ByteWriter& Zeros(size_t Count) {
    FOut.append(Count, '\0');
    return *this;
  }
  // Zeros up to the next multiple of Alignment (counted from the start of Out).
  ByteWriter& PadTo(size_t Alignment) { return Zeros((Alignment - FOut.size() % Alignment) % Alignment); }

  // Overwrite octets already written; an offset past what is written is ignored.
  void PatchLe16(size_t Offset, unsigned Value) {
    if (Offset + 2 > FOut.size()) return;
    FOut[Offset] = static_cast<char>(Value & 0xFF);
    FOut[Offset + 1] = static_cast<char>((Value >> 8) & 0xFF);
  }
  void PatchBe16(size_t Offset, unsigned Value) {
    if (Offset + 2 > FOut.size()) return;
    FOut[Offset] = static_cast<char>((Value >> 8) & 0xFF);
    FOut[Offset + 1] = static_cast<char>(Value & 0xFF);
  }
  void PatchLe32(size_t Offset, uint32_t Value) {
    PatchLe16(Offset, Value & 0xFFFF);
    PatchLe16(Offset + 2, Value >> 16);
  }

 private:
  std::string& FOut;
};

}  // namespace velmar
