#pragma once
// The few fields of a frame that tell which call a Q.931 message belongs to
// and what it means for that call: the data link it came on (Q.921 address),
// the call reference with its flag (Q.931 4.3), the message type (4.4) and
// the first cause, calling and called party number (4.5), these as the
// details decoder reads them. Everything else is left to the decoders.
//
// Only call-control frames count: SAPI 0, an I frame (information from octet
// 5) or a UI frame (from octet 4), protocol discriminator 0x08. Every octet
// is read through ByteReader, so a short or damaged frame yields no message
// or a message without the fields it lacks, never a read past its end.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/ByteString.h"

namespace velmar {

// Q.931 message types (Q.931 table 4-2, Q.932) that the call list looks at.
namespace q931 {
inline constexpr uint8_t Alerting = 0x01, CallProceeding = 0x02, Progress = 0x03, Setup = 0x05, Connect = 0x07,
                         SetupAcknowledge = 0x0D, ConnectAcknowledge = 0x0F, Disconnect = 0x45, Release = 0x4D,
                         ReleaseComplete = 0x5A, Information = 0x7B;
inline constexpr uint8_t GroupTei = 127;  // Q.921: the broadcast data link
}  // namespace q931

struct TCallMessage {
  uint8_t Tei = 0;
  bool FromNetwork = false;                    // the frame's MessageDirection was 1
  bool FromOriginatingSide = false;            // call-reference flag 0 (Q.931 4.3)
  uint32_t CallReference = 0;                  // without the flag
  bool GlobalOrDummy = false;                  // length 0, or every value bit 0: no call's
  uint8_t MessageType = 0;                     // bit 8 cleared
  int Cause = -1;                              // the first Cause element's value (Q.850), -1 without one
  bool HasCalling = false, HasCalled = false;  // a number with digits
  // The digits as printable text: IA5 characters as they are, any other
  // octet (and the backslash) as \xHH.
  std::string Calling, Called;

  // True when the network allocated the call reference (it originated the call).
  bool NetworkOriginated() const { return FromNetwork == FromOriginatingSide; }
};

// The call-control message a frame carries; false for every other frame.
// Layer3, where given, is set to the message's octets (a view into Frame).
bool ParseCallMessage(ByteView Frame, bool FromNetwork, TCallMessage& Out, ByteView* Layer3 = nullptr);

// The message's name ("SETUP", "RELEASE COMPLETE", as the trace lines and
// the details write it); "0xHH" for a type without a name.
std::string MessageTypeName(uint8_t MessageType);

}  // namespace velmar
