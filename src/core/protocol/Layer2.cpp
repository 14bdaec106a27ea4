// TLayer2: the Q.921 (LAPD) frame decoder.
//
// DecodeFrame runs four steps over a string_view working copy of the frame
// (address octets 1 and 2, control octet 3; Q.921 clause 3), each appending
// one record to the reused member text FText, then reads the frame type and
// the event arguments back from FText and fires at most one event. Every
// octet is read through OctetAt, so no octet past the end is ever touched.
//
// A frame shorter than three octets: each step writes its record only when
// its octet exists (octet 1 gives {SAPI} and {COMMAND_RESPONSE_FIELD},
// octet 2 {TEI}, octet 3 {MESSAGE_TYPE}). Without octet 3 no {MESSAGE_TYPE}
// is written, it reads back as -1, and no event fires.
#include "protocol/Layer2.h"

#include <iterator>

#include "protocol/LayerConst.h"
#include "protocol/LayerUtils.h"

namespace velmar {

namespace {

constexpr uint8_t SapiMask = 0xFC;             // octet 1, bits 8 to 3
constexpr uint8_t CommandResponseMask = 0x02;  // octet 1, bit 2
constexpr uint8_t TeiMask = 0xFE;              // octet 2, bits 8 to 2
constexpr uint8_t InformationMask = 0x01;      // octet 3, bit 1 clear: I frame
constexpr uint8_t PollFinalOffMask = 0xEF;     // octet 3 without bit 5 (P/F of U frames)

// S and U frames by their control octet with bit 5 clear (Q.921 commands
// and responses, modulo 128).
using T = TLayer2;
constexpr layer2::FrameTypeEntry FrameTypes[] = {
    {T::FrameI, 0x00, "I", &T::OnI},
    {T::FrameRR, 0x01, "RR", &T::OnRR},
    {T::FrameRNR, 0x05, "RNR", &T::OnRNR},
    {T::FrameREJ, 0x09, "REJ", &T::OnREJ},
    {T::FrameSABME, 0x6F, "SABME", &T::OnSABME},
    {T::FrameDM, 0x0F, "DM", &T::OnDM},
    {T::FrameUI, 0x03, "UI", &T::OnUI},
    {T::FrameDISC, 0x43, "DISC", &T::OnDISC},
    {T::FrameUA, 0x63, "UA", &T::OnUA},
    {T::FrameFRMR, 0x87, "FRMR", &T::OnFRMR},
    {T::FrameXID, 0xAF, "XID", &T::OnXID},
};

constexpr bool InCodeOrder() {
  for (size_t I = 0; I < std::size(FrameTypes); ++I)
    if (FrameTypes[I].Code != static_cast<int32_t>(I)) return false;
  return std::size(FrameTypes) == T::FrameXID + 1;
}
static_assert(InCodeOrder());

void AddSapi(ByteView& Frame, ByteString& Text) {
  const int octet = OctetAt(Frame, 1);
  if (octet < 0) return;
  AppendRecord(Text, TAG_SAPI, MaskOctet(octet, SapiMask));
}

void AddCommandResponse(ByteView& Frame, ByteString& Text) {
  const int octet = OctetAt(Frame, 1);
  if (octet < 0) return;
  AppendRecord(Text, TAG_COMMAND_RESPONSE_FIELD, MaskOctet(octet, CommandResponseMask) != 0 ? "1" : "0");
  RemoveFront(Frame, 1);
}

void AddTei(ByteView& Frame, ByteString& Text) {
  const int octet = OctetAt(Frame, 1);
  if (octet < 0) return;
  AppendRecord(Text, TAG_TEI, MaskOctet(octet, TeiMask));
  RemoveFront(Frame, 1);
}

int32_t FrameTypeCode(int Control) {
  if (MaskOctet(Control, InformationMask) == 0) return TLayer2::FrameI;
  const int32_t key = MaskOctet(Control, PollFinalOffMask);
  for (const layer2::FrameTypeEntry& row : FrameTypes)
    if (row.Code != TLayer2::FrameI && row.Control == key) return row.Code;
  return -1;
}

void AddFrameType(ByteView& Frame, ByteString& Text) {
  const int octet = OctetAt(Frame, 1);
  if (octet < 0) return;
  AppendRecord(Text, TAG_MESSAGE_TYPE, FrameTypeCode(octet));
}

}  // namespace

std::span<const layer2::FrameTypeEntry> layer2::FrameTypeTable() { return FrameTypes; }

void TLayer2::DecodeFrame(int32_t MessageDirection, ByteView Frame) {
  FText.clear();
  AppendRecord(FText, TAG_MESSAGE_DIRECTION, MessageDirection);
  ByteView work = Frame;
  AddSapi(work, FText);
  AddCommandResponse(work, FText);
  AddTei(work, FText);
  AddFrameType(work, FText);

  const int32_t code = GetTagIntValue(FText, TAG_MESSAGE_TYPE);
  if (code < 0 || code >= static_cast<int32_t>(std::size(FrameTypes))) return;
  const TOnFrame& event = this->*FrameTypes[code].Event;
  if (!event) return;
  event(this, GetTagIntValue(FText, TAG_MESSAGE_DIRECTION), GetTagIntValue(FText, TAG_SAPI),
        GetTagIntValue(FText, TAG_COMMAND_RESPONSE_FIELD), GetTagIntValue(FText, TAG_TEI));
}

}  // namespace velmar
