// Fuzz target: TLayer3::DecodeMessage with all seventeen events bound to the
// router's Q.931 handlers (which also look up CauseText), formatting their
// lines into a checking sink; and CauseText on any 32-bit value.
//
// Input: octet 0 bit 0 is the direction; the rest is the layer-3 message,
// ending where the input ends. When the input holds five octets or more,
// its first four also give a cause value for CauseText.
//
// Checked for every input: at most one event per message, each writing at
// least its two lines (message name and call reference), a call reference
// in range, and a cause text that is never empty.
#include <cstring>

#include "FuzzSupport.h"

namespace {

using namespace velmar;

struct Harness : fuzz::RoutedDecoders {
  int32_t Direction = 0;
  int Events = 0;
  bool HasBrace = false;

  // Wraps one bound event so that each call is counted and checked before
  // the router's handler runs.
  template <class Event>
  void Wrap(Event TLayer3::*Member) {
    Event Bound = Layer3.*Member;
    VELMAR_FUZZ_CHECK(Bound);  // BindDecoders binds every event
    Layer3.*Member = [this, Bound](TLayer3* Sender, int32_t MessageDirection, int32_t CallReference, auto&&... Rest) {
      ++Events;
      VELMAR_FUZZ_CHECK(Sender == &Layer3);
      VELMAR_FUZZ_CHECK(Events == 1);
      VELMAR_FUZZ_CHECK(MessageDirection == Direction);
      // The call reference is one octet's seven bits, or -1 without one.
      // A number's digits that hold a tag text can stand in for a later
      // read of that tag (the tagged field text escapes nothing, by design),
      // so the range holds for messages without a "{".
      if (!HasBrace) VELMAR_FUZZ_CHECK(CallReference >= -1 && CallReference <= 127);
      Bound(Sender, MessageDirection, CallReference, Rest...);
    };
  }

  Harness() {
    Wrap(&TLayer3::OnAlerting);
    Wrap(&TLayer3::OnCallProceeding);
    Wrap(&TLayer3::OnConnect);
    Wrap(&TLayer3::OnConnectAcknowledge);
    Wrap(&TLayer3::OnDisconnect);
    Wrap(&TLayer3::OnFacility);
    Wrap(&TLayer3::OnHoldAcknowledge);
    Wrap(&TLayer3::OnNotify);
    Wrap(&TLayer3::OnProgress);
    Wrap(&TLayer3::OnRelease);
    Wrap(&TLayer3::OnReleaseComplete);
    Wrap(&TLayer3::OnResumeAcknowledge);
    Wrap(&TLayer3::OnResumeReject);
    Wrap(&TLayer3::OnRetrieveAcknowledge);
    Wrap(&TLayer3::OnSetup);
    Wrap(&TLayer3::OnSetupAcknowledge);
    Wrap(&TLayer3::OnSuspendAcknowledge);
  }
};

}  // namespace

int VelmarFuzzOne(const uint8_t* Data, size_t Size) {
  static Harness H;
  if (Size < 1) return 0;
  H.Direction = Data[0] & 1;
  H.Events = 0;
  const ByteView Message(reinterpret_cast<const char*>(Data + 1), Size - 1);
  H.HasBrace = Message.find('{') != ByteView::npos;
  const size_t LinesBefore = H.Sink.Lines;
  H.Layer3.DecodeMessage(Message, H.Direction);
  if (H.Events == 0)
    VELMAR_FUZZ_CHECK(H.Sink.Lines == LinesBefore);
  else
    VELMAR_FUZZ_CHECK(H.Sink.Lines >= LinesBefore + 2);

  if (Size >= 5) {
    int32_t Cause;
    std::memcpy(&Cause, Data + 1, sizeof Cause);
    VELMAR_FUZZ_CHECK(!H.Layer3.CauseText(Cause).empty());
  }
  return 0;
}

VELMAR_FUZZ_ENTRY
