// Fuzz target: TTraceRouter::TraceCapiLayer2Message with all four switches
// on: the cut of the layer-3 part, both decoders with the router's handlers,
// and the line writer, into a checking sink.
//
// Input: octet 0 bit 0 is the direction; when bit 1 is set, octets 1-8 are
// the lines' time (microseconds since the epoch, little-endian, any value a
// capture could carry); the rest is the frame, ending where the input ends.
//
// Checked for every input: the cut follows its rule and lies inside the
// frame; the lines of the frame come in the fixed order (Layer 2 line,
// Q.921 lines, Layer 3 line, Q.931 lines) with exactly one Layer 2 line, and
// one Layer 3 line exactly when the layer-3 part is not empty.
#include <cstring>

#include "FuzzSupport.h"

namespace {

using namespace velmar;

struct Harness : fuzz::RoutedDecoders {
  Harness() { Sink.Record = true; }
};

// The place of each kind in the order of a frame's lines.
int Rank(uint8_t Kind) {
  switch (Kind) {
    case KindLayer2:
      return 0;
    case KindQ921:
      return 1;
    case KindLayer3:
      return 2;
    default:
      return 3;
  }
}

// The layer-3 part by its rule: octets 5..n when octet 5 is 0x08, else
// octets 4..n when octet 4 is 0x08; nothing for fewer than seven octets.
ByteView ExpectedCut(ByteView Frame) {
  if (Frame.size() < 7) return {};
  if (Frame[4] == 0x08) return Frame.substr(4);
  if (Frame[3] == 0x08) return Frame.substr(3);
  return {};
}

bool EndsWithDump(std::string_view Line, ByteView Octets) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string Dump;
  for (char c : Octets) {
    const auto Octet = static_cast<unsigned char>(c);
    Dump += Hex[Octet >> 4];
    Dump += Hex[Octet & 15];
    Dump += ' ';
  }
  return Line.size() >= Dump.size() && Line.substr(Line.size() - Dump.size()) == Dump &&
         (Line.size() == Dump.size() || Line[Line.size() - Dump.size() - 1] == ' ');
}

}  // namespace

int VelmarFuzzOne(const uint8_t* Data, size_t Size) {
  static Harness H;
  if (Size < 1) return 0;
  const int32_t Direction = Data[0] & 1;
  size_t Offset = 1;
  H.TimeUsec = fuzz::FixedTimeUsec;
  if ((Data[0] & 2) != 0 && Size >= 9) {
    std::memcpy(&H.TimeUsec, Data + 1, sizeof H.TimeUsec);
    Offset = 9;
  }
  const ByteView Frame(reinterpret_cast<const char*>(Data + Offset), Size - Offset);

  const ByteView Cut = TTraceRouter::CutLayer3(Frame);
  const ByteView Expected = ExpectedCut(Frame);
  VELMAR_FUZZ_CHECK(Cut.size() == Expected.size());
  if (!Cut.empty()) VELMAR_FUZZ_CHECK(Cut.data() == Expected.data());

  H.Sink.Kinds.clear();
  H.Sink.Texts.clear();
  H.Router.TraceCapiLayer2Message(nullptr, Direction, Frame);

  const auto& Kinds = H.Sink.Kinds;
  VELMAR_FUZZ_CHECK(!Kinds.empty() && Kinds[0] == KindLayer2);
  size_t Layer2Lines = 0, Layer3Lines = 0;
  for (size_t i = 0; i < Kinds.size(); ++i) {
    if (i > 0) VELMAR_FUZZ_CHECK(Rank(Kinds[i - 1]) <= Rank(Kinds[i]));
    Layer2Lines += Kinds[i] == KindLayer2;
    Layer3Lines += Kinds[i] == KindLayer3;
  }
  VELMAR_FUZZ_CHECK(Layer2Lines == 1);
  VELMAR_FUZZ_CHECK(Layer3Lines == (Expected.empty() ? 0u : 1u));
  if (Expected.empty()) VELMAR_FUZZ_CHECK(Kinds.back() != KindQ931);

  // The Layer 2 line ends with the hex dump of the whole frame, the Layer 3
  // line with that of the layer-3 part: no octet is lost or added.
  VELMAR_FUZZ_CHECK(EndsWithDump(H.Sink.Texts[0], Frame));
  for (size_t i = 0; i < Kinds.size(); ++i)
    if (Kinds[i] == KindLayer3) VELMAR_FUZZ_CHECK(EndsWithDump(H.Sink.Texts[i], Expected));
  return 0;
}

VELMAR_FUZZ_ENTRY
