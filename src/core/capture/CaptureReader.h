#pragma once
// Reading LAPD frames from pcap capture files (through libpcap) and pcapng
// files (block by block, PcapngReader: a pcapng may hold interfaces of
// several link types; the records of those that carry no LAPD are passed
// over, counted in RecordsSkipped and noted in Warning).
//
// Accepted link types:
//   177 LINUX_LAPD  16-octet pseudo-header (packet type, ARPHRD, address
//                   length, 8 address octets, protocol 0x0030), then the frame;
//                   the packet type and address octet 0 give the direction
//   113 LINUX_SLL   the same layout; only records with protocol 0x0030 (LAPD)
//   276 LINUX_SLL2  20-octet header; only records with protocol 0x0030
//   203 LAPD        the bare frame; it carries no direction (reported as 0,
//                   sent by the user side)
// Records of other protocols inside SLL/SLL2 are skipped.
//
// Direction (177, 113, 276). Address octet 0 tells on which side of the line
// the capturing station sits: 0 the user side, non-zero the network side.
// The packet type tells who sent the frame relative to that station:
//   0 (to us), 1 (broadcast), 2 (multicast), any unknown value
//                 the frame was received: sent by the other side of the line
//   4 (by us)     sent by the capturing station's side
//   3 (another station to another)
//                 taken as sent by the capturing station's side as well: a
//                 station overhears only the traffic of its own side of the
//                 bus (on S0, a terminal sees the other terminals' frames to
//                 the network through the echo channel), never a frame of the
//                 other side that was not also delivered to it
// So a user-side station gives MessageDirection 1 for packet types 0, 1, 2
// and 0 for 3 and 4; a network-side station the other way round.
// In a 177 file the protocol field is not checked (the link type itself says
// LAPD); in 113 and 276 files it selects the LAPD records.
//
// Faults, and what the reader does with them:
//   - a file that cannot be opened, is not a pcap or pcapng capture, or has
//     another link type: Open fails with a message naming the file and why;
//   - a record cut off in the middle (the file ends inside it) or otherwise
//     damaged: the frames before it are delivered, then Next returns false
//     and Error names the file, the record and the reason;
//   - a capture with no LAPD frame at all: Next returns false at the end with
//     Error set ("enthält keine LAPD-Rahmen");
//   - a record shorter than its pseudo-header: skipped and counted
//     (RecordsSkipped), and mentioned in Warning; it is not an error;
//   - a record longer than the capture's snapshot length (captured length
//     below the original length): delivered as captured, with
//     CapturedFrame::Truncated set, counted (FramesTruncated) and mentioned
//     in Warning.
// No octet beyond a record's captured length is ever read.
// Messages are German, like every text the program shows its user.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "protocol/ByteString.h"

namespace velmar {

inline constexpr int LinkTypeLinuxSll = 113;
inline constexpr int LinkTypeLinuxLapd = 177;
inline constexpr int LinkTypeLapd = 203;
inline constexpr int LinkTypeLinuxSll2 = 276;
inline constexpr uint16_t LapdProtocol = 0x0030;  // ETH_P_LAPD
// The path that stands for standard input (a pipe as well as a file); its
// messages name "die Standardeingabe".
inline constexpr const char* StandardInputPath = "-";

struct CapturedFrame {
  int64_t TimeUsec = 0;          // capture time, microseconds since the epoch
  int32_t MessageDirection = 0;  // 1: sent by the network side, 0: by the user side
  ByteString Frame;              // from the first address octet on
  bool Truncated = false;        // the record was cut at the snapshot length: Frame holds only its start
};

// A source of frames in capture order.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Fills Out with the next frame and returns true; false at the end or on an
  // error (then Error() is not empty). Frames read before an error stay valid.
  virtual bool Next(CapturedFrame& Out) = 0;
  virtual const std::string& Error() const = 0;
  // Something the user should know that did not stop the reading (frames cut
  // at the snapshot length, records skipped); empty when there is none. Final
  // once Next has returned false.
  virtual const std::string& Warning() const {
    static const std::string None;
    return None;
  }
};

class CaptureReader final : public FrameSource {
 public:
  // Opens Path (StandardInputPath: standard input, which may be a pipe); on
  // failure returns nullptr and sets Error to a message that
  // names the file and the reason.
  static std::unique_ptr<CaptureReader> Open(const std::string& Path, std::string& Error);
  ~CaptureReader() override;

  bool Next(CapturedFrame& Out) override;
  const std::string& Error() const override { return FError; }
  const std::string& Warning() const override { return FWarning; }
  int LinkType() const { return FLinkType; }
  uint64_t FramesRead() const { return FFramesRead; }
  // Records of other protocols (SLL, SLL2) and records shorter than their
  // pseudo-header, passed over without a frame.
  uint64_t RecordsSkipped() const { return FSkippedOtherProtocol + FSkippedShort + FSkippedOtherInterface; }
  // Frames delivered cut at the snapshot length.
  uint64_t FramesTruncated() const { return FFramesTruncated; }

 private:
  CaptureReader() = default;
  bool Fail(std::string Message);
  void Finish();
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  std::string FPath;
  std::string FError;
  std::string FWarning;
  int FLinkType = -1;
  bool FDone = false;
  uint64_t FFramesRead = 0;
  uint64_t FRecordsRead = 0;
  uint64_t FSkippedOtherProtocol = 0;
  uint64_t FSkippedShort = 0;
  uint64_t FSkippedOtherInterface = 0;  // pcapng: records of interfaces of other link types
  std::string FOtherLinkTypes;          // those link types, for the note
  uint64_t FFramesTruncated = 0;
};

// Writing classic pcap files of LAPD frames (for the sample and benchmark
// generators and for tests): microsecond timestamps, little-endian, snapshot
// length 65535. LinkType 177 writes the LINUX_LAPD pseudo-header with the
// capturing station on the user side (address octet 0 zero; packet type 0 for
// a frame of the network side, 4 for one of the user side; ARPHRD_NONE;
// protocol 0x0030); 203 writes bare frames and drops the direction.
class CaptureWriter {
 public:
  // On failure returns nullptr and sets Error (the file, the reason).
  static std::unique_ptr<CaptureWriter> Create(const std::string& Path, int LinkType, std::string& Error);
  ~CaptureWriter();
  // False, with nothing written, for a frame that does not fit the snapshot
  // length or a time outside the range of pcap (1970 to 2106); false as well
  // once a write has failed or after Close. A refused frame does not stop the
  // writer; a failed write does (Close then reports it).
  bool Write(const CapturedFrame& Frame);
  bool Close();  // flushes; false on a write error (see Error)
  const std::string& Error() const { return FError; }
  uint64_t FramesWritten() const { return FFramesWritten; }

 private:
  CaptureWriter() = default;
  bool WriteOctets(const void* Data, size_t Size);
  std::FILE* FFile = nullptr;
  int FLinkType = 177;
  bool FFailed = false;
  std::string FPath;
  std::string FError;
  std::string FRecord;  // the record header being written, its buffer reused
  uint64_t FFramesWritten = 0;
};

}  // namespace velmar
