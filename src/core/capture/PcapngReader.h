#pragma once
// Reading the packet records of a pcapng file block by block, with the link
// type of each record's own interface, so that a file whose interfaces have
// different link types (LAPD beside Ethernet, say) can be read: libpcap
// takes one link type per file and stops at the first interface of another.
//
// Blocks read: section header (either byte order; a new section starts its
// interfaces afresh), interface description (link type, snapshot length,
// if_tsresol in powers of ten or of two, if_tsoffset), enhanced packet,
// simple packet (interface 0, no time) and the obsolete packet block. Every
// other block is passed over. Every field is read through ByteReader within
// its block; a block longer than 16 MiB, shorter than its fields or cut off
// by the end of the file is reported as damaged, and nothing after it is
// read.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/ByteString.h"

namespace velmar {

class PcapngReader {
 public:
  struct Packet {
    int LinkType = -1;     // of the packet's interface
    int64_t TimeUsec = 0;  // microseconds since the epoch, saturated
    ByteView Data;         // the captured octets, valid until the next call
    uint32_t OriginalLength = 0;
  };
  enum class Result { Packet, End, Damaged };

  // Reads from File (not owned), positioned at the first section header.
  explicit PcapngReader(std::FILE* File) : FFile(File) {}

  // Reads the section header and the interface blocks before the first
  // packet (kept for Next). False with Error() set when the head is damaged.
  bool ReadHead();
  // The link types of the interfaces ReadHead found, in order.
  const std::vector<int>& HeadLinkTypes() const { return FHeadLinkTypes; }

  Result Next(Packet& Out);
  // Why the file is damaged (German, without the file's name).
  const std::string& Error() const { return FError; }

 private:
  struct Interface {
    int LinkType = -1;
    uint32_t SnapLength = 0;
    bool Binary = false;  // resolution 2^-Exponent, else 10^-Exponent
    unsigned Exponent = 6;
    int64_t OffsetSeconds = 0;
  };
  enum class Block { Read, End, Damaged };
  Block ReadBlock();
  bool Section();
  bool AddInterface();
  Result Decode(Packet& Out);
  int64_t Microseconds(const Interface& If, uint64_t Units) const;
  Result Damaged(std::string Why);

  std::FILE* FFile;
  bool FBigEndian = false;
  uint32_t FType = 0;
  std::string FBody;  // the current block, without its type and lengths
  bool FPending = false;
  std::vector<Interface> FInterfaces;
  std::vector<int> FHeadLinkTypes;
  std::string FError;
};

}  // namespace velmar
