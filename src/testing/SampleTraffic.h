#pragma once
// Generated D-channel traffic: the session of the bundled sample capture and
// the frame mix of the benchmark capture. Both are fixed: the same build
// always gives the same frames, octet for octet, so the files made from them
// can be compared and committed.
#include <cstdint>
#include <vector>

#include "capture/CaptureReader.h"

namespace velmar {

// Monday 2026-03-02 09:14:00 CET (08:14:00 UTC): the first frame of the sample.
inline constexpr int64_t SampleSessionStartUsec = int64_t{1772439240} * 1000000;
// The sample's local time is CET, one hour ahead of UTC; the Date/time
// elements the network sends carry that local time.
inline constexpr int64_t SampleSessionUtcOffsetSeconds = 3600;

// A Euro-ISDN (DSS1) session of about five minutes as a terminal on an S0 bus
// sees it (user side; MessageDirection 1 for the frames of the network):
// TEI assignment, SABME/UA, RR keep-alives, an incoming call with NOTIFYs,
// an outgoing call with advice of charge in FACILITY, a call to a busy line,
// an incoming call answered by another terminal of the bus, a TEI check and
// the release of the data link. Frames in capture order.
std::vector<CapturedFrame> MakeSampleSession();

// The frame mix of the benchmark capture, one frame every 10 ms. In each
// block of ten frames: six RR (02 01 01 xx), one I frame with SETUP (bearer
// capability, channel identification, calling and called party numbers), one
// with CONNECT (Date/time), one with DISCONNECT (cause 16) and one UI frame
// with a TEI identity request (fc ff 03 0f ri ri 01 ff). The order inside a
// block is shuffled by a fixed pseudo-random sequence; SETUP, CONNECT and
// DISCONNECT keep their call order.
class BenchTraffic {
 public:
  enum class Kind : uint8_t { RR, Setup, Connect, Disconnect, TeiRequest };
  static constexpr int BlockLength = 10;
  // Monday 2026-03-02 00:00:00 UTC.
  static constexpr int64_t StartUsec = int64_t{1772409600} * 1000000;
  static constexpr int64_t SpacingUsec = 10000;

  // Fills Out with the next frame and tells its kind.
  Kind Next(CapturedFrame& Out);

 private:
  void ShuffleBlock();
  uint64_t NextRandom();

  uint64_t FIndex = 0;
  uint64_t FRandom = 0x5eed5eed5eed5eedULL;
  Kind FBlock[BlockLength] = {};
  uint8_t FUserVs = 0, FUserVr = 0, FNetworkVs = 0, FNetworkVr = 0;
  uint8_t FCallReference = 0;
  uint64_t FRrCount = 0;
};

}  // namespace velmar
