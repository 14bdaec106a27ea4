#pragma once
// Generated D-channel traffic: the session of the bundled sample capture and
// the frame mix of the benchmark capture. Both are fixed: the same build
// always gives the same frames, octet for octet, so the files made from them
// can be compared and committed.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "capture/CaptureReader.h"

namespace velmar {

// Monday 2026-03-02 09:14:00 CET (08:14:00 UTC): the first frame of the sample.
inline constexpr int64_t SampleSessionStartUsec = int64_t{1772439240} * 1000000;
// The sample's local time is CET, one hour ahead of UTC; the Date/time
// elements the network sends carry that local time.
inline constexpr int64_t SampleSessionUtcOffsetSeconds = 3600;

// The builders behind both, for tests that need frames of their own.
namespace sample {

ByteString Octets(std::initializer_list<int> Values);
// Identifier (or ASN.1 tag), length, contents.
ByteString Tlv(int Tag, const ByteString& Contents);

// Q.931 messages (ETSI EN 300 403).
inline constexpr int Alerting = 0x01, CallProceeding = 0x02, Setup = 0x05, Connect = 0x07, SetupAcknowledge = 0x0D,
                     ConnectAcknowledge = 0x0F, Disconnect = 0x45, Release = 0x4D, ReleaseComplete = 0x5A,
                     Facility = 0x62, Notify = 0x6E, Information = 0x7B;
// A message with a one-octet call reference; its flag (bit 8) is 0 in
// messages of the side that allocated the value, 1 in those of the other.
ByteString Message(int CallReference, bool FromAllocatingSide, int Type, std::initializer_list<ByteString> Elements);

extern const ByteString SendingComplete;
extern const ByteString BearerSpeech;  // speech, 64 kbit/s, A-law
extern const ByteString HlcTelephony;
ByteString ChannelB(int Channel, bool Exclusive);  // basic interface
ByteString AnyChannel();
ByteString Calling(int TypeAndPlan, std::optional<int> PresentationScreening, const char* Digits);
ByteString Called(int TypeAndPlan, const char* Digits);
// Cause (Q.850): coding standard ITU-T, location, cause value.
inline constexpr int LocationUser = 0, LocationLocalPublic = 2, LocationRemotePublic = 4;
ByteString Cause(int Location, int Value);
ByteString Progress(int Location, int Description);
ByteString Notification(int Description);
// Date/time: year (two digits), month, day, hour, minute of the local time.
ByteString DateTime(int64_t Usec, int64_t UtcOffsetSeconds);
// Advice of charge (ETSI EN 300 182) in a Facility element.
ByteString ChargingUnits(int InvokeId, bool Final, int Units);

// Q.921 frames. Side: who sends (C/R of Q.921 3.3.2 follows from it).
enum class Side { User, Network };
inline constexpr int SapiCallControl = 0, SapiTeiManagement = 63, GroupTei = 127;
ByteString Address(Side From, bool Command, int Sapi, int Tei);
// An I frame (command, P 0) and a UI frame on SAPI 0.
ByteString IFrame(Side From, int Tei, int Ns, int Nr, const ByteString& Layer3);
ByteString UiFrame(Side From, int Tei, const ByteString& Layer3);

}  // namespace sample

// A Euro-ISDN (DSS1) session of about five minutes as a terminal on an S0 bus
// sees it (user side; MessageDirection 1 for the frames of the network):
// TEI assignment, SABME/UA, RR keep-alives, an incoming call with NOTIFYs,
// an outgoing call with advice of charge in FACILITY, a call to a busy line,
// an incoming call answered by another terminal of the bus, a TEI check and
// the release of the data link. Frames in capture order.
std::vector<CapturedFrame> MakeSampleSession();

// The frame mix of the benchmark capture, one frame every 10 ms (or every
// Spacing microseconds). In each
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

  BenchTraffic() = default;
  // Frames Spacing microseconds apart instead (a sparse capture: 1000000).
  explicit BenchTraffic(int64_t Spacing) : FSpacingUsec(Spacing) {}

  // Fills Out with the next frame and tells its kind.
  Kind Next(CapturedFrame& Out);

 private:
  void ShuffleBlock();
  uint64_t NextRandom();

  int64_t FSpacingUsec = SpacingUsec;
  uint64_t FIndex = 0;
  uint64_t FRandom = 0x5eed5eed5eed5eedULL;
  Kind FBlock[BlockLength] = {};
  uint8_t FUserVs = 0, FUserVr = 0, FNetworkVs = 0, FNetworkVr = 0;
  uint8_t FCallReference = 0;
  uint64_t FRrCount = 0;
};

}  // namespace velmar
