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
struct FrameTypeRow {
  uint8_t Control;
  int32_t Code;
};
constexpr FrameTypeRow FrameTypes[] = {
    {0x01, TLayer2::FrameRR},   {0x05, TLayer2::FrameRNR}, {0x09, TLayer2::FrameREJ},  {0x6F, TLayer2::FrameSABME},
    {0x0F, TLayer2::FrameDM},   {0x03, TLayer2::FrameUI},  {0x43, TLayer2::FrameDISC}, {0x63, TLayer2::FrameUA},
    {0x87, TLayer2::FrameFRMR}, {0xAF, TLayer2::FrameXID},
};

// The event of each frame type code, indexed by the code.
constexpr TLayer2::TOnFrame TLayer2::*FrameEvents[] = {
    &TLayer2::OnI,  &TLayer2::OnRR,   &TLayer2::OnRNR, &TLayer2::OnREJ,  &TLayer2::OnSABME, &TLayer2::OnDM,
    &TLayer2::OnUI, &TLayer2::OnDISC, &TLayer2::OnUA,  &TLayer2::OnFRMR, &TLayer2::OnXID,
};
static_assert(std::size(FrameEvents) == TLayer2::FrameXID + 1);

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
  for (const FrameTypeRow& row : FrameTypes)
    if (row.Control == key) return row.Code;
  return -1;
}

void AddFrameType(ByteView& Frame, ByteString& Text) {
  const int octet = OctetAt(Frame, 1);
  if (octet < 0) return;
  AppendRecord(Text, TAG_MESSAGE_TYPE, FrameTypeCode(octet));
}

}  // namespace

void TLayer2::DecodeFrame(int32_t MessageDirection, ByteView Frame) {
  FText.clear();
  AppendRecord(FText, TAG_MESSAGE_DIRECTION, MessageDirection);
  ByteView work = Frame;
  AddSapi(work, FText);
  AddCommandResponse(work, FText);
  AddTei(work, FText);
  AddFrameType(work, FText);

  const int32_t code = GetTagIntValue(FText, TAG_MESSAGE_TYPE);
  if (code < 0 || code >= static_cast<int32_t>(std::size(FrameEvents))) return;
  const TOnFrame& event = this->*FrameEvents[code];
  if (!event) return;
  event(this, GetTagIntValue(FText, TAG_MESSAGE_DIRECTION), GetTagIntValue(FText, TAG_SAPI),
        GetTagIntValue(FText, TAG_COMMAND_RESPONSE_FIELD), GetTagIntValue(FText, TAG_TEI));
}

}  // namespace velmar
