// Fuzz target: the detail decoder (DecodeFrameDetails) and both of its
// written forms on any frame.
//
// Input: octet 0 bit 0 is the direction; the rest is the frame, ending
// where the input ends.
//
// Checked for every input: the tree begins with the frame node, every field
// covers only octets of the frame, depths grow by one level at most, the
// decoder's copy of the frame is the frame; the text has one line per field
// and the JSON line holds no line break or other control character.
#include <algorithm>

#include "FuzzSupport.h"
#include "decode/FrameDetails.h"

int VelmarFuzzOne(const uint8_t* Data, size_t Size) {
  using namespace velmar;
  if (Size < 1) return 0;
  const ByteView Frame(reinterpret_cast<const char*>(Data + 1), Size - 1);
  const TraceFrame Record{7, 1'709'294'400'000'000, Data[0] & 1, Frame};
  const TFrameDetails D = DecodeFrameDetails(Record);

  VELMAR_FUZZ_CHECK(!D.Fields.empty());
  VELMAR_FUZZ_CHECK(D.Fields.front().Depth == 0);
  VELMAR_FUZZ_CHECK(D.Octets == Frame);
  for (size_t i = 0; i < D.Fields.size(); ++i) {
    const TDetailField& F = D.Fields[i];
    VELMAR_FUZZ_CHECK(size_t{F.Offset} + F.Length <= Frame.size());
    VELMAR_FUZZ_CHECK(!F.Name.empty());
    if (i > 0) VELMAR_FUZZ_CHECK(F.Depth <= D.Fields[i - 1].Depth + 1);
  }

  const std::string Text = DetailsText(D);
  VELMAR_FUZZ_CHECK(static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n')) == D.Fields.size());
  const std::string Json = DetailsJson(D);
  VELMAR_FUZZ_CHECK(Json.rfind("{\"frame\": 7, ", 0) == 0);
  VELMAR_FUZZ_CHECK(Json.back() == '}');
  for (char C : Json) VELMAR_FUZZ_CHECK(static_cast<unsigned char>(C) >= 0x20 && static_cast<unsigned char>(C) < 0x7F);
  return 0;
}

VELMAR_FUZZ_ENTRY
