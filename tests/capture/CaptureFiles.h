#pragma once
// Test helpers: capture files built octet by octet (classic pcap and pcapng,
// either byte order), a temporary folder for them, and reading a file back
// into a list of frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureReader.h"
#include "testing/HexText.h"

namespace velmar::test {

// "02 01 7f" -> the three octets, and back.
inline std::string Hex(std::string_view Text) { return OctetsFromHex(Text); }
inline std::string ToHex(std::string_view Octets) { return HexFromOctets(Octets, false); }

// Octets in a chosen byte order.
class Bytes {
 public:
  explicit Bytes(bool BigEndian = false) : FBig(BigEndian) {}
  Bytes& U8(unsigned V) {
    S.push_back(static_cast<char>(V));
    return *this;
  }
  Bytes& U16(unsigned V) { return FBig ? U8(V >> 8).U8(V & 0xFF) : U8(V & 0xFF).U8(V >> 8); }
  Bytes& U32(uint32_t V) { return FBig ? U16(V >> 16).U16(V & 0xFFFF) : U16(V & 0xFFFF).U16(V >> 16); }
  Bytes& Raw(std::string_view R) {
    S.append(R);
    return *this;
  }
  Bytes& Pad4() {
    while (S.size() % 4) S.push_back('\0');
    return *this;
  }
  std::string S;

 private:
  bool FBig;
};

// The 16-octet LINUX_LAPD / LINUX_SLL pseudo-header.
inline std::string SllHeader(unsigned PacketType, unsigned Address0, unsigned Protocol = 0x0030) {
  Bytes B(true);
  B.U16(PacketType).U16(0xFFFE).U16(1).U8(Address0);
  for (int I = 0; I < 7; ++I) B.U8(0);
  B.U16(Protocol);
  return B.S;
}

// The 20-octet LINUX_SLL2 header.
inline std::string Sll2Header(unsigned PacketType, unsigned Address0, unsigned Protocol = 0x0030) {
  Bytes B(true);
  B.U16(Protocol).U16(0).U32(3).U16(0xFFFE).U8(PacketType).U8(1).U8(Address0);
  for (int I = 0; I < 7; ++I) B.U8(0);
  return B.S;
}

// The pseudo-header a link type puts before the frame (none for LAPD).
inline std::string HeaderFor(int LinkType, unsigned PacketType, unsigned Address0, unsigned Protocol = 0x0030) {
  if (LinkType == LinkTypeLinuxSll2) return Sll2Header(PacketType, Address0, Protocol);
  if (LinkType == LinkTypeLapd) return {};
  return SllHeader(PacketType, Address0, Protocol);
}

struct Record {
  uint32_t Sec = 0;
  uint32_t Frac = 0;  // microseconds, or nanoseconds in a nanosecond file
  std::string Data;
  std::optional<uint32_t> OriginalLength;  // when it differs from the captured length
};

struct PcapOptions {
  bool BigEndian = false;
  bool Nanoseconds = false;
  uint32_t SnapLength = 65535;
};

inline std::string ClassicPcap(int LinkType, const std::vector<Record>& Records, PcapOptions O = {}) {
  Bytes B(O.BigEndian);
  B.U32(O.Nanoseconds ? 0xA1B23C4D : 0xA1B2C3D4).U16(2).U16(4).U32(0).U32(0).U32(O.SnapLength);
  B.U32(static_cast<uint32_t>(LinkType));
  for (const Record& R : Records) {
    const auto Length = static_cast<uint32_t>(R.Data.size());
    B.U32(R.Sec).U32(R.Frac).U32(Length).U32(R.OriginalLength.value_or(Length)).Raw(R.Data);
  }
  return B.S;
}

// pcapng, built block by block in one section.
class Pcapng {
 public:
  explicit Pcapng(bool BigEndian = false) : FBig(BigEndian) {
    Bytes Body(FBig);
    Body.U32(0x1A2B3C4D).U16(1).U16(0).U32(0xFFFFFFFF).U32(0xFFFFFFFF);  // section length unknown
    Block(0x0A0D0D0A, Body.S);
  }
  // TsResolution: the if_tsresol option (a power of ten), absent when empty.
  Pcapng& Interface(int LinkType, uint32_t SnapLength = 65535, std::optional<unsigned> TsResolution = {}) {
    Bytes Body(FBig);
    Body.U16(static_cast<unsigned>(LinkType)).U16(0).U32(SnapLength);
    if (TsResolution) Body.U16(9).U16(1).U8(*TsResolution).Pad4().U16(0).U16(0);
    Block(1, Body.S);
    return *this;
  }
  Pcapng& Packet(uint32_t InterfaceId, uint64_t Timestamp, const std::string& Data,
                 std::optional<uint32_t> OriginalLength = {}) {
    Bytes Body(FBig);
    const auto Length = static_cast<uint32_t>(Data.size());
    Body.U32(InterfaceId).U32(static_cast<uint32_t>(Timestamp >> 32)).U32(static_cast<uint32_t>(Timestamp));
    Body.U32(Length).U32(OriginalLength.value_or(Length)).Raw(Data).Pad4();
    Block(6, Body.S);
    return *this;
  }
  std::string S;

 private:
  void Block(uint32_t Type, const std::string& Body) {
    const auto Total = static_cast<uint32_t>(12 + Body.size());
    Bytes B(FBig);
    B.U32(Type).U32(Total).Raw(Body).U32(Total);
    S += B.S;
  }
  bool FBig;
};

// A folder of its own for each test, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "velmar-capture-XXXXXX").string();
    if (!mkdtemp(Pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
    FPath = Pattern;
  }
  ~TempDir() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }
  std::string Path(const std::string& Name) const { return (FPath / Name).string(); }
  std::string Write(const std::string& Name, const std::string& Content) const {
    const std::string P = Path(Name);
    std::ofstream(P, std::ios::binary) << Content;
    return P;
  }

 private:
  std::filesystem::path FPath;
};

inline std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// A frame as one comparable line: "time direction octets[ cut]".
inline std::string Describe(const CapturedFrame& F) {
  return std::to_string(F.TimeUsec) + " " + std::to_string(F.MessageDirection) + " " + ToHex(F.Frame) +
         (F.Truncated ? " cut" : "");
}

struct ReadResult {
  bool Opened = false;
  std::string OpenError;
  std::vector<std::string> Frames;  // Describe() of each
  std::string Error, Warning;
  int LinkType = -1;
  uint64_t FramesRead = 0, Skipped = 0, Truncated = 0;
};

inline ReadResult ReadCapture(const std::string& Path) {
  ReadResult R;
  auto Reader = CaptureReader::Open(Path, R.OpenError);
  if (!Reader) return R;
  R.Opened = true;
  R.LinkType = Reader->LinkType();
  CapturedFrame F;
  while (Reader->Next(F)) R.Frames.push_back(Describe(F));
  EXPECT_FALSE(Reader->Next(F)) << "a reader that has ended must stay ended";
  R.Error = Reader->Error();
  R.Warning = Reader->Warning();
  R.FramesRead = Reader->FramesRead();
  R.Skipped = Reader->RecordsSkipped();
  R.Truncated = Reader->FramesTruncated();
  return R;
}

}  // namespace velmar::test
