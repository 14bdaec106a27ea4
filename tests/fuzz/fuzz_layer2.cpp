// Fuzz target: TLayer2::DecodeFrame with all eleven events bound to the
// router's Q.921 handlers, which format their lines into a checking sink.
//
// Input: octet 0 bit 0 is the direction; the rest is the frame, ending
// where the input ends.
//
// Checked for every input: at most one event per frame, none for a frame of
// fewer than three octets, and the event's arguments are those of the
// frame's address octets (SAPI and TEI masked, unshifted).
#include <array>

#include "FuzzSupport.h"

namespace {

using namespace velmar;

struct Harness : fuzz::RoutedDecoders {
  // What the current call expects of an event.
  ByteView Frame;
  int32_t Direction = 0;
  int Events = 0;

  Harness() {
    constexpr std::array<TLayer2::TOnFrame TLayer2::*, 11> AllEvents = {
        &TLayer2::OnDISC, &TLayer2::OnDM,    &TLayer2::OnFRMR, &TLayer2::OnI,  &TLayer2::OnREJ, &TLayer2::OnRNR,
        &TLayer2::OnRR,   &TLayer2::OnSABME, &TLayer2::OnUA,   &TLayer2::OnUI, &TLayer2::OnXID,
    };
    for (auto Event : AllEvents) {
      TLayer2::TOnFrame Bound = Layer2.*Event;
      VELMAR_FUZZ_CHECK(Bound);  // BindDecoders binds every event
      Layer2.*Event = [this, Bound](TLayer2* Sender, int32_t MessageDirection, int32_t SAPI,
                                    int32_t CommandResponseField, int32_t TEI) {
        Check(Sender, MessageDirection, SAPI, CommandResponseField, TEI);
        Bound(Sender, MessageDirection, SAPI, CommandResponseField, TEI);
      };
    }
  }

  void Check(TLayer2* Sender, int32_t MessageDirection, int32_t SAPI, int32_t CommandResponseField, int32_t TEI) {
    ++Events;
    VELMAR_FUZZ_CHECK(Sender == &Layer2);
    VELMAR_FUZZ_CHECK(Events == 1);
    VELMAR_FUZZ_CHECK(Frame.size() >= 3);
    const auto Octet1 = static_cast<uint8_t>(Frame[0]);
    const auto Octet2 = static_cast<uint8_t>(Frame[1]);
    VELMAR_FUZZ_CHECK(MessageDirection == Direction);
    VELMAR_FUZZ_CHECK(SAPI == (Octet1 & 0xFC));
    VELMAR_FUZZ_CHECK(TEI == (Octet2 & 0xFE));
    VELMAR_FUZZ_CHECK(CommandResponseField >= 0 && CommandResponseField <= 2);
    VELMAR_FUZZ_CHECK((CommandResponseField != 0) == ((Octet1 & 0x02) != 0));
  }
};

}  // namespace

int VelmarFuzzOne(const uint8_t* Data, size_t Size) {
  static Harness H;
  if (Size < 1) return 0;
  H.Direction = Data[0] & 1;
  H.Frame = ByteView(reinterpret_cast<const char*>(Data + 1), Size - 1);
  H.Events = 0;
  const size_t LinesBefore = H.Sink.Lines;
  H.Layer2.DecodeFrame(H.Direction, H.Frame);
  // The Q.921 output writes four lines for an event, none without one.
  VELMAR_FUZZ_CHECK(H.Sink.Lines == LinesBefore + (H.Events == 0 ? 0 : 4));
  return 0;
}

VELMAR_FUZZ_ENTRY
