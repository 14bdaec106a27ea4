// Fuzz target: the reading of a trace indication (TCapi20xs::
// ReadTraceIndication, which MessageWindowProc calls for every fetched
// message), and the simulated driver's building of one.
//
// 1. The input is the message: any octets, any record length octet at
//    octet 24, the 0xFF long form with its two-octet length. The buffer
//    holds exactly as many octets as the Total length at octets 0-1 says
//    (the input's size when it says more), as for every message a driver
//    hands over; so a read behind the Total length is a read past the
//    buffer. Checked: a record is only accepted from a MANUFACTURER_IND, and
//    the frame fits in the message behind the record's header.
// 2. The input from octet 1 on is a frame (octet 0 bit 0 the direction):
//    TraceDriverModel::BuildIndication wraps it, ReadTraceIndication must
//    give back the same direction and every octet of the frame, in either
//    length form.
#include <algorithm>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "capi/TraceDriverModel.h"
#include "capi/capi20comp.h"
#include "capture/CaptureReader.h"

namespace {

using namespace velmar;

constexpr size_t MaxMessage = 0xFFFF;  // the largest Total length

void ReadAsMessage(const uint8_t* Data, size_t Size) {
  if (Size < 2) return;  // no room for the Total length
  // The input's own Total length when the input holds that much, else the
  // input's size; the message is exactly that long (at least its two
  // length octets), in a heap buffer of its own.
  const size_t Declared = Data[0] | static_cast<size_t>(Data[1]) << 8;
  const size_t Total = Declared <= Size ? Declared : std::min(Size, MaxMessage);
  const size_t Length = std::max<size_t>(Total, 2);
  std::unique_ptr<uint8_t[]> Message(new uint8_t[Length]);
  std::memcpy(Message.get(), Data, Length);
  Message[0] = static_cast<uint8_t>(Total & 0xFF);
  Message[1] = static_cast<uint8_t>(Total >> 8);

  int32_t Direction = -7;
  ByteString Frame = "left over";
  const bool Read = TCapi20xs::ReadTraceIndication(Message.get(), Direction, Frame);
  if (!Read) return;
  VELMAR_FUZZ_CHECK(Total >= 27);  // header, record length octet, direction word
  VELMAR_FUZZ_CHECK(Message[4] == CapiManufacturer && Message[5] == CapiInd);
  VELMAR_FUZZ_CHECK(Direction == 0 || Direction == 1);
  VELMAR_FUZZ_CHECK(Frame.size() <= Total - 27);
}

void RoundTrip(const uint8_t* Data, size_t Size) {
  if (Size < 1) return;
  CapturedFrame In;
  In.MessageDirection = Data[0] & 1;
  In.Frame.assign(reinterpret_cast<const char*>(Data + 1), Size - 1);
  const ByteString Indication = TraceDriverModel::BuildIndication(1, 1, In);
  VELMAR_FUZZ_CHECK(Indication.size() >= 8);
  const size_t Total = static_cast<uint8_t>(Indication[0]) | static_cast<size_t>(static_cast<uint8_t>(Indication[1]))
                                                                 << 8;
  VELMAR_FUZZ_CHECK(Total == Indication.size());

  std::unique_ptr<uint8_t[]> Message(new uint8_t[Indication.size()]);
  std::memcpy(Message.get(), Indication.data(), Indication.size());
  int32_t Direction = -7;
  ByteString Frame;
  VELMAR_FUZZ_CHECK(TCapi20xs::ReadTraceIndication(Message.get(), Direction, Frame));
  VELMAR_FUZZ_CHECK(Direction == In.MessageDirection);
  VELMAR_FUZZ_CHECK(Frame == In.Frame);
}

}  // namespace

int VelmarFuzzOne(const uint8_t* Data, size_t Size) {
  ReadAsMessage(Data, Size);
  RoundTrip(Data, Size);
  return 0;
}

VELMAR_FUZZ_ENTRY
