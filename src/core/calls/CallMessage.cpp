#include "calls/CallMessage.h"

#include <algorithm>
#include <array>

#include "decode/FrameDetails.h"
#include "util/Bytes.h"

namespace velmar {

namespace {

constexpr uint8_t ProtocolDiscriminatorQ931 = 0x08;
constexpr uint8_t SapiCallControl = 0;
constexpr uint8_t IdCause = 0x08, IdCallingPartyNumber = 0x6C, IdCalledPartyNumber = 0x70;

// The information field of a call-control frame (Q.921 2.1, 3.4): after the
// two address octets, the I frame's two control octets or the UI frame's one.
bool CutInformation(ByteReader& Frame, uint8_t& Tei, ByteView& Information) {
  const uint8_t Address1 = Frame.U8();
  const uint8_t Address2 = Frame.U8();
  const uint8_t Control = Frame.U8();
  if (!Frame.Ok()) return false;
  if ((Address1 & 0x01) != 0 || (Address2 & 0x01) == 0) return false;  // EA bits: two address octets
  if ((Address1 >> 2) != SapiCallControl) return false;
  Tei = static_cast<uint8_t>(Address2 >> 1);
  if ((Control & 0x01) == 0) {
    Frame.Skip(1);  // I frame: N(R) and P
  } else if ((Control & 0xEF) != 0x03) {
    return false;  // neither I nor UI
  }
  if (!Frame.Ok()) return false;
  Information = Frame.Rest();
  return true;
}

// An element's digits after its octet 3 (and 3a where the extension bit of
// octet 3 says it follows, Q.931 4.5.10).
ByteString Digits(ByteReader Contents, bool MayHaveOctet3a) {
  const uint8_t Octet3 = Contents.U8();
  if (MayHaveOctet3a && (Octet3 & 0x80) == 0) Contents.U8();
  if (!Contents.Ok()) return {};
  return ByteString(Contents.Rest());
}

void ReadElement(uint8_t Identifier, ByteReader Contents, TCallMessage& Out) {
  switch (Identifier) {
    case IdCause: {  // Q.931 4.5.12: octet 3, optional 3a, then the value
      if (Out.Cause >= 0) return;
      const uint8_t Octet3 = Contents.U8();
      if ((Octet3 & 0x80) == 0) Contents.U8();
      const uint8_t Value = Contents.U8();
      if (Contents.Ok()) Out.Cause = Value & 0x7F;
      return;
    }
    case IdCallingPartyNumber:
      if (Out.HasCalling) return;
      Out.HasCalling = true;
      Out.Calling = Digits(Contents, true);
      return;
    case IdCalledPartyNumber:
      if (Out.HasCalled) return;
      Out.HasCalled = true;
      Out.Called = Digits(Contents, false);
      return;
    default:
      return;
  }
}

// The elements of codeset 0 (Q.931 4.5.1): single-octet elements have bit 8
// set; a locking shift (1001 0nnn) moves every element after it to codeset
// nnn, a non-locking shift (1001 1nnn) only the next one. An element whose
// length runs past the end keeps what is there.
void WalkElements(ByteReader& Message, TCallMessage& Out) {
  int Locked = 0;
  int NextOnly = -1;
  while (!Message.AtEnd()) {
    const uint8_t Identifier = Message.U8();
    const int Codeset = NextOnly >= 0 ? NextOnly : Locked;
    NextOnly = -1;
    if ((Identifier & 0x80) != 0) {
      if ((Identifier & 0xF0) == 0x90) {
        if ((Identifier & 0x08) != 0)
          NextOnly = Identifier & 0x07;
        else
          Locked = Identifier & 0x07;
      }
      continue;
    }
    const uint8_t Length = Message.U8();
    if (!Message.Ok()) return;
    ByteReader Contents = Message.Sub(std::min<size_t>(Length, Message.Remaining()));
    if (Codeset == 0) ReadElement(Identifier, Contents, Out);
  }
}

}  // namespace

bool ParseCallMessage(ByteView Frame, bool FromNetwork, TCallMessage& Out, ByteView* Layer3) {
  Out = TCallMessage{};
  Out.FromNetwork = FromNetwork;
  ByteReader FrameReader(Frame);
  ByteView Information;
  if (!CutInformation(FrameReader, Out.Tei, Information)) return false;

  if (Layer3) *Layer3 = Information;
  ByteReader Message(Information);
  if (Message.U8() != ProtocolDiscriminatorQ931 || !Message.Ok()) return false;
  const uint8_t Length = Message.U8() & 0x0F;  // Q.931 4.3: bits 4 to 1
  if (!Message.Ok() || Length > 4) return false;
  ByteReader Reference = Message.Sub(Length);
  if (Length > 0) {
    const uint8_t First = Reference.U8();
    Out.FromOriginatingSide = (First & 0x80) == 0;
    Out.CallReference = First & 0x7F;
    while (!Reference.AtEnd()) Out.CallReference = Out.CallReference << 8 | Reference.U8();
  }
  const uint8_t Type = Message.U8();
  if (!Message.Ok()) return false;
  Out.GlobalOrDummy = Length == 0 || Out.CallReference == 0;
  Out.MessageType = Type & 0x7F;
  WalkElements(Message, Out);
  return true;
}

std::string MessageTypeName(uint8_t MessageType) {
  if (const std::string_view Name = Q931MessageTypeName(MessageType); !Name.empty()) return std::string(Name);
  constexpr char Hex[] = "0123456789ABCDEF";
  return std::string("0x") + Hex[MessageType >> 4] + Hex[MessageType & 0x0F];
}

}  // namespace velmar
