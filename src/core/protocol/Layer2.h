#pragma once
// TLayer2: the Q.921 (LAPD) frame decoder.
//
// DecodeFrame reads the two address octets and the first control octet
// (Q.921 clause 3), writes SAPI, C/R, TEI and the frame type into a tagged
// field text, reads them back and fires at most one of eleven events,
// synchronously. SAPI and TEI are reported masked and unshifted.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "ByteString.h"

namespace velmar {

class TLayer2 {
 public:
  using TOnFrame = std::function<void(TLayer2* Sender, int32_t MessageDirection, int32_t SAPI,
                                      int32_t CommandResponseField, int32_t TEI)>;
  using TOnDISC = TOnFrame;
  using TOnDM = TOnFrame;
  using TOnFRMR = TOnFrame;
  using TOnI = TOnFrame;
  using TOnREJ = TOnFrame;
  using TOnRNR = TOnFrame;
  using TOnRR = TOnFrame;
  using TOnSABME = TOnFrame;
  using TOnUA = TOnFrame;
  using TOnUI = TOnFrame;
  using TOnXID = TOnFrame;

  // Frame type codes written under {MESSAGE_TYPE}.
  enum FrameType : int32_t {
    FrameI = 0,
    FrameRR = 1,
    FrameRNR = 2,
    FrameREJ = 3,
    FrameSABME = 4,
    FrameDM = 5,
    FrameUI = 6,
    FrameDISC = 7,
    FrameUA = 8,
    FrameFRMR = 9,
    FrameXID = 10,
  };

  TOnDISC OnDISC;
  TOnDM OnDM;
  TOnFRMR OnFRMR;
  TOnI OnI;
  TOnREJ OnREJ;
  TOnRNR OnRNR;
  TOnRR OnRR;
  TOnSABME OnSABME;
  TOnUA OnUA;
  TOnUI OnUI;
  TOnXID OnXID;

  // Decodes Frame (octets from the first address octet on) and fires at most
  // one event before it returns. Never reads past the end of Frame.
  void DecodeFrame(int32_t MessageDirection, ByteView Frame);

  // The tagged field text of the last call (for tests and diagnostics).
  const ByteString& LastText() const { return FText; }

 private:
  ByteString FText;  // reused between calls to avoid an allocation per frame
};

namespace layer2 {

// One row per frame type (Q.921 clause 3.6), in Code order: the code written
// under {MESSAGE_TYPE}, the first control octet without its P/F bit that
// selects it (not looked at for the I frame: any octet with bit 1 clear),
// its name as the trace output writes it, and its event.
struct FrameTypeEntry {
  TLayer2::FrameType Code;
  uint8_t Control;
  std::string_view Name;
  TLayer2::TOnFrame TLayer2::*Event;
};
std::span<const FrameTypeEntry> FrameTypeTable();

}  // namespace layer2

}  // namespace velmar
