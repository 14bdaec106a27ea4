#pragma once
// Reading LAPD frames from pcap and pcapng capture files (through libpcap).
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
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "protocol/ByteString.h"

namespace velmar {

struct CapturedFrame {
  int64_t TimeUsec = 0;          // capture time, microseconds since the epoch
  int32_t MessageDirection = 0;  // 1: sent by the network side, 0: by the user side
  ByteString Frame;              // from the first address octet on
};

// A source of frames in capture order.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Fills Out with the next frame and returns true; false at the end or on an
  // error (then Error() is not empty). Frames read before an error stay valid.
  virtual bool Next(CapturedFrame& Out) = 0;
  virtual const std::string& Error() const = 0;
};

class CaptureReader final : public FrameSource {
 public:
  // Opens Path; on failure returns nullptr and sets Error to a message that
  // names the file and the reason.
  static std::unique_ptr<CaptureReader> Open(const std::string& Path, std::string& Error);
  ~CaptureReader() override;

  bool Next(CapturedFrame& Out) override;
  const std::string& Error() const override { return FError; }
  int LinkType() const { return FLinkType; }
  uint64_t FramesRead() const { return FFramesRead; }

 private:
  CaptureReader() = default;
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  std::string FPath;
  std::string FError;
  int FLinkType = -1;
  uint64_t FFramesRead = 0;
};

// Writing classic pcap files of LAPD frames (for the sample and benchmark
// generators and for tests). LinkType 177 writes the LINUX_LAPD pseudo-header
// with the capturing station on the user side; 203 writes bare frames.
class CaptureWriter {
 public:
  static std::unique_ptr<CaptureWriter> Create(const std::string& Path, int LinkType, std::string& Error);
  ~CaptureWriter();
  bool Write(const CapturedFrame& Frame);
  bool Close();  // flushes; false on a write error

 private:
  CaptureWriter() = default;
  std::FILE* FFile = nullptr;
  int FLinkType = 177;
  bool FFailed = false;
};

}  // namespace velmar
