#include "calls/CallMessage.h"

#include <algorithm>

#include "decode/FrameDetails.h"
#include "util/Bytes.h"

namespace velmar {

namespace {

constexpr uint8_t ProtocolDiscriminatorQ931 = 0x08;
constexpr uint8_t SapiCallControl = 0;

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
  if (Message.AtEnd()) return true;
  // The elements as the details decode them (codeset 0, shifts honoured).
  const TFrameDetails Details = DecodeFrameDetails(TraceFrame{0, 0, FromNetwork ? 1 : 0, Frame});
  if (const TDetailField* Cause = Details.Find("q931.cause_value")) Out.Cause = static_cast<int>(Cause->Number);
  if (const TDetailField* Calling = Details.Find("q931.calling_party_number.digits")) {
    Out.HasCalling = true;
    Out.Calling = Calling->Text;
  }
  if (const TDetailField* Called = Details.Find("q931.called_party_number.digits")) {
    Out.HasCalled = true;
    Out.Called = Called->Text;
  }
  return true;
}

std::string MessageTypeName(uint8_t MessageType) {
  if (const std::string_view Name = Q931MessageTypeName(MessageType); !Name.empty()) return std::string(Name);
  constexpr char Hex[] = "0123456789ABCDEF";
  return std::string("0x") + Hex[MessageType >> 4] + Hex[MessageType & 0x0F];
}

}  // namespace velmar
