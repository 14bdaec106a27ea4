/*
 * Walks a pcapng stream forward one block at a time and hands out its packets, so it never needs
 * to seek. ReadHead has to run first: it checks the opening section header, gathers the interfaces
 * described before the first packet, and leaves the block it stopped at pending for Next.
 * ReadBlock puts each block into the shared FType and FBody, which Section, AddInterface and
 * Decode then parse in the byte order of the current section. Failures leave their reason in
 * FError.
 */
#include "capture/PcapngReader.h"

#include <cmath>
#include <limits>

#include "capture/PcapngFormat.h"
#include "util/Bytes.h"

namespace velmar {

namespace {

using namespace pcapng;
// Checked before FBody is resized, so a corrupt length field cannot demand more than 16 MiB.
constexpr uint32_t MaxBlockLength = 16u << 20;

uint32_t Swap32(uint32_t V) { return __builtin_bswap32(V); }

// Fields of a block body in the section's byte order.
class Fields {
 public:
  Fields(std::string_view Body, bool BigEndian) : FIn(Body), FBig(BigEndian) {}
  uint16_t U16() { return FBig ? FIn.Be16() : FIn.Le16(); }
  uint32_t U32() { return FBig ? FIn.Be32() : FIn.Le32(); }
  // The word order follows the byte order: the words 1, 0 give 1 in a little-endian section and 1
  // << 32 in a big-endian one. Packet timestamps do not follow this rule, see Decode.
  uint64_t U64() {
    const uint64_t A = U32();
    const uint64_t B = U32();
    return FBig ? (A << 32 | B) : (B << 32 | A);
  }
  ByteReader& In() { return FIn; }

 private:
  ByteReader FIn;
  bool FBig;
};

}  // namespace

PcapngReader::Result PcapngReader::Damaged(std::string Why) {
  FError = std::move(Why);
  return Result::Damaged;
}

// Leaves the block's type in FType and its body, without head and trailing length, in FBody,
// overwriting the previous block. End means that not one octet was left; 1 to 7 octets count as
// damage.
PcapngReader::Block PcapngReader::ReadBlock() {
  unsigned char Head[8];
  const size_t Got = std::fread(Head, 1, sizeof Head, FFile);
  if (Got == 0 && !std::ferror(FFile)) return Block::End;
  if (Got < sizeof Head) {
    FError = "der Kopf eines Blocks ist unvollständig";
    return Block::Damaged;
  }
  ByteReader H(Head, sizeof Head);
  // The section header type reads the same in both byte orders (0A 0D 0D 0A), so it is recognised
  // before the order of the new section is known.
  uint32_t Type = H.Le32();
  uint32_t Total = H.Le32();
  if (Type == SectionHeaderBlock) {
    // The byte order of the new section, from its magic.
    unsigned char Magic[4];
    if (std::fread(Magic, 1, 4, FFile) != 4) {
      FError = "der Kopf eines Abschnitts ist unvollständig";
      return Block::Damaged;
    }
    const uint32_t M = ByteReader(Magic, 4).Le32();
    if (M != ByteOrderMagic && Swap32(M) != ByteOrderMagic) {
      FError = "ein Abschnitt hat keine gültige Byte-Reihenfolge";
      return Block::Damaged;
    }
    FBigEndian = M != ByteOrderMagic;
    if (FBigEndian) Total = Swap32(Total);
    // 28 is the smallest section header: 8 octets of head, 4 magic, 4 version, 8 section length, 4
    // trailing length.
    if (Total < 28 || Total % 4 != 0 || Total > MaxBlockLength) {
      FError = "ein Abschnitt gibt eine unmögliche Länge an (" + std::to_string(Total) + ")";
      return Block::Damaged;
    }
    FType = Type;
    FBody.assign(reinterpret_cast<const char*>(Magic), 4);
    // The magic is already consumed, so it is put back at the front. With Total 28 the body takes
    // 20 octets, of which 16 are still to be read.
    FBody.resize(Total - 8);
    if (std::fread(FBody.data() + 4, 1, Total - 12, FFile) != Total - 12) {
      FError = "ein Abschnittskopf ist abgeschnitten";
      return Block::Damaged;
    }
  } else {
    if (FBigEndian) {
      Type = Swap32(Type);
      Total = Swap32(Total);
    }
    // The minimum of 12 leaves at least the 4 octets of the trailing length in the body, which the
    // substr below relies on.
    if (Total < 12 || Total % 4 != 0 || Total > MaxBlockLength) {
      FError = "ein Block gibt eine unmögliche Länge an (" + std::to_string(Total) + ")";
      return Block::Damaged;
    }
    FType = Type;
    FBody.resize(Total - 8);
    if (std::fread(FBody.data(), 1, Total - 8, FFile) != Total - 8) {
      FError = "ein Block ist abgeschnitten";
      return Block::Damaged;
    }
  }
  // The body ends with the total length once more.
  Fields Trailer(std::string_view(FBody).substr(FBody.size() - 4), FBigEndian);
  if (Trailer.U32() != Total) {
    FError = "ein Block endet nicht mit seiner Länge";
    return Block::Damaged;
  }
  FBody.resize(FBody.size() - 4);
  return Block::Read;
}

// Interface numbers start again at 0 in each section, so the old descriptions must go before the
// new ones are added.
bool PcapngReader::Section() {
  Fields F(FBody, FBigEndian);
  F.U32();  // the magic
  const unsigned Major = F.U16();
  if (Major != 1) {
    FError = "Version " + std::to_string(Major) + " des Formats wird nicht gelesen";
    return false;
  }
  FInterfaces.clear();
  return true;
}

// A packet names its interface by position in FInterfaces, so interfaces of every link type are
// stored; leaving one out would shift the numbers after it.
bool PcapngReader::AddInterface() {
  Fields F(FBody, FBigEndian);
  Interface If;
  If.LinkType = F.U16();
  F.U16();
  If.SnapLength = F.U32();
  if (!F.In().Ok()) {
    FError = "eine Schnittstellenbeschreibung ist zu kurz";
    return false;
  }
  while (F.In().Remaining() >= 4) {
    const unsigned Code = F.U16();
    const unsigned Length = F.U16();
    if (Code == 0) break;
    Fields Value(F.In().Bytes(Length), FBigEndian);
    // Values are padded to 4 octets: length 5 skips 3, length 8 skips none.
    F.In().Skip((4 - Length % 4) % 4);
    if (!F.In().Ok()) break;  // an option cut off: the ones before count
    if (Code == IfTsResolution && Length >= 1) {
      // The top bit selects the base, the rest is the negative exponent: 0x09 means 10^-9 seconds
      // a unit, 0x8A means 2^-10.
      const unsigned V = Value.In().U8();
      If.Binary = (V & 0x80) != 0;
      If.Exponent = V & 0x7F;
    } else if (Code == IfTsOffset && Length >= 8) {
      If.OffsetSeconds = static_cast<int64_t>(Value.U64());
    }
  }
  FInterfaces.push_back(If);
  return true;
}

// Rounds fractions down and clamps at the int64_t limits instead of wrapping. With decimal
// exponent 9, 1500 units give 1; with exponent 3 they give 1500000.
int64_t PcapngReader::Microseconds(const Interface& If, uint64_t Units) const {
  constexpr int64_t Max = std::numeric_limits<int64_t>::max();
  int64_t Usec = 0;
  if (If.Binary) {
    // 2^-Exponent seconds a unit; a long double holds the 64 bits exactly.
    const long double Value = std::ldexp(static_cast<long double>(Units) * 1e6L, -static_cast<int>(If.Exponent));
    Usec = Value >= static_cast<long double>(Max) ? Max : static_cast<int64_t>(Value);
  } else if (If.Exponent >= 6) {
    uint64_t V = Units;
    for (unsigned I = 6; I < If.Exponent && V > 0; ++I) V /= 10;
    Usec = V > static_cast<uint64_t>(Max) ? Max : static_cast<int64_t>(V);
  } else {
    uint64_t V = Units;
    bool Over = false;
    for (unsigned I = If.Exponent; I < 6 && !Over; ++I) Over = __builtin_mul_overflow(V, uint64_t{10}, &V);
    Usec = Over || V > static_cast<uint64_t>(Max) ? Max : static_cast<int64_t>(V);
  }
  if (If.OffsetSeconds != 0) {
    int64_t Offset = 0;
    if (__builtin_mul_overflow(If.OffsetSeconds, int64_t{1000000}, &Offset) ||
        __builtin_add_overflow(Usec, Offset, &Usec))
      Usec = If.OffsetSeconds < 0 ? std::numeric_limits<int64_t>::min() : Max;
  }
  return Usec;
}

// Also returns true for a capture without packets; nothing is pending then. FHeadLinkTypes covers
// only the interfaces seen here, not those Next meets later.
bool PcapngReader::ReadHead() {
  const Block First = ReadBlock();
  if (First != Block::Read || FType != SectionHeaderBlock) {
    if (First != Block::Damaged) FError = "sie beginnt nicht mit einem Abschnittskopf";
    return false;
  }
  if (!Section()) return false;
  for (;;) {
    const Block B = ReadBlock();
    if (B == Block::End) return true;
    if (B == Block::Damaged) return false;
    if (FType == InterfaceDescriptionBlock) {
      if (!AddInterface()) return false;
      FHeadLinkTypes.push_back(FInterfaces.back().LinkType);
      continue;
    }
    if (FType == EnhancedPacketBlock || FType == SimplePacketBlock || FType == ObsoletePacketBlock ||
        FType == SectionHeaderBlock) {
      FPending = true;  // for Next
      return true;
    }
  }
}

PcapngReader::Result PcapngReader::Next(Packet& Out) {
  for (;;) {
    if (!FPending) {
      const Block B = ReadBlock();
      if (B == Block::End) return Result::End;
      if (B == Block::Damaged) return Result::Damaged;
    }
    // Cleared before the switch, so that each continue below reads a new block instead of handling
    // this one again.
    FPending = false;
    switch (FType) {
      case SectionHeaderBlock:
        if (!Section()) return Result::Damaged;
        continue;
      case InterfaceDescriptionBlock:
        if (!AddInterface()) return Result::Damaged;
        continue;
      case EnhancedPacketBlock:
      case SimplePacketBlock:
      case ObsoletePacketBlock:
        return Decode(Out);
      default:
        continue;  // statistics, name resolution, custom blocks...
    }
  }
}

PcapngReader::Result PcapngReader::Decode(Packet& Out) {
  Fields F(FBody, FBigEndian);
  uint32_t Id = 0;
  uint64_t Units = 0;
  uint32_t Captured = 0;
  bool HasTime = true;
  if (FType == SimplePacketBlock) {
    HasTime = false;
    Out.OriginalLength = F.U32();
    // A simple packet block stores no captured length, and what remains may include padding. With
    // an original length of 1500, a snapshot length of 98 and 100 octets left, this gives 100 and
    // the snapshot limit below makes it 98.
    Captured = static_cast<uint32_t>(std::min<size_t>(Out.OriginalLength, F.In().Remaining()));
  } else {
    if (FType == EnhancedPacketBlock) {
      Id = F.U32();
    } else {
      Id = F.U16();
      F.U16();  // drops
    }
    // The high word comes first in either byte order, so U64 would be wrong here. Separate
    // statements fix the order of the two reads.
    const uint64_t High = F.U32();
    Units = High << 32 | F.U32();
    Captured = F.U32();
    Out.OriginalLength = F.U32();
  }
  if (!F.In().Ok()) return Damaged("ein Paketblock ist zu kurz für seine Felder");
  if (Id >= FInterfaces.size())
    return Damaged("ein Paketblock nennt die Schnittstelle " + std::to_string(Id) + ", die nicht beschrieben ist");
  const Interface& If = FInterfaces[Id];
  if (FType == SimplePacketBlock && If.SnapLength > 0) Captured = std::min(Captured, If.SnapLength);
  // Data points into FBody, which the next ReadBlock overwrites.
  const std::string_view Data = F.In().Bytes(Captured);
  if (!F.In().Ok()) return Damaged("ein Paketblock ist kürzer als sein Paket");
  Out.LinkType = If.LinkType;
  Out.TimeUsec = HasTime ? Microseconds(If, Units) : 0;
  Out.Data = Data;
  // Keeps the original length from falling below the captured one, so that a larger original
  // length always means a cut packet.
  if (Out.OriginalLength < Captured) Out.OriginalLength = Captured;
  return Result::Packet;
}

}  // namespace velmar
