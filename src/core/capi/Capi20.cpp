/*
 * Explains CAPI result codes and builds message octets. CapiErrorText looks a code up in
 * ErrorTexts, while CapiResultMeansLost sorts out the codes after which an application cannot go
 * on. AppendCapiFields is independent of both and writes fields through a ByteWriter onto the end
 * of the caller's string.
 */
#include "capi/Capi20.h"

#include <cstdio>

#include "util/Bytes.h"

namespace velmar {

namespace {

struct ErrorText {
  unsigned Code;
  const char* Text;
};

// Some register and message codes share a text, such as 0x1009 and 0x1109; the hex code that
// CapiErrorText adds tells them apart.
constexpr ErrorText ErrorTexts[] = {
    {CapiNoError, "no error"},
    {CapiRegTooManyApplications, "too many applications"},
    {CapiRegLogicalBlockTooSmall, "logical block size too small"},
    {CapiRegBufferTooBig, "buffer exceeds 64 kByte"},
    {CapiRegMessageBufferTooSmall, "message buffer size too small"},
    {CapiRegTooManyConnections, "too many logical connections"},
    {CapiRegBusy, "CAPI busy, registration not accepted"},
    {CapiRegOSResourceErr, "operating system resource error"},
    {CapiRegNotInstalled, "CAPI not installed"},
    {CapiRegNoExternalEquipment, "controller does not support external equipment"},
    {CapiRegOnlyExternalEquipment, "controller supports only external equipment"},
    {CapiRegTimedOut, "CAPI did not answer the registration in time"},
    {CapiIllAppNr, "illegal application number"},
    {CapiIllCmdOrMsgLength, "illegal command, subcommand or message length"},
    {CapiSendQueueFull, "send queue full"},
    {CapiReceiveQueueEmpty, "receive queue empty"},
    {CapiReceiveOverflow, "receive queue overflow, a message was lost"},
    {CapiUnknownNotificationParameter, "unknown notification parameter"},
    {CapiMsgBusy, "CAPI busy, message not accepted"},
    {CapiMsgOSResourceErr, "operating system resource error"},
    {CapiMsgNotInstalled, "CAPI not installed"},
    {CapiMsgNoExternalEquipment, "controller does not support external equipment"},
    {CapiMsgOnlyExternalEquipment, "controller supports only external equipment"},
};

}  // namespace

// CapiRegNotInstalled counts as well, since LibCapi20 returns it from its fetch and wait calls
// when the library did not load.
bool CapiResultMeansLost(unsigned Code) {
  return Code == CapiIllAppNr || Code == CapiMsgOSResourceErr || Code == CapiMsgNotInstalled ||
         Code == CapiRegNotInstalled;
}

void AppendCapiFields(std::string& Out, std::initializer_list<CapiField> Fields) {
  ByteWriter W(Out);
  for (const CapiField& F : Fields) {
    // A field of any other width adds nothing, which would shift all fields after it. Width 2 with
    // value 0x1234 appends 34 12.
    if (F.Width == 1) W.U8(F.Value);
    if (F.Width == 2) W.Le16(F.Value);
    if (F.Width == 4) W.Le32(F.Value);
  }
}

std::string CapiErrorText(unsigned Code) {
  char Hex[16];
  std::snprintf(Hex, sizeof Hex, "0x%04X", Code);
  // Stays in place when no row matches: 0x1006 gives "unknown CAPI error (0x1006)".
  const char* Text = "unknown CAPI error";
  for (const ErrorText& E : ErrorTexts)
    if (E.Code == Code) Text = E.Text;
  return std::string(Text) + " (" + Hex + ")";
}

}  // namespace velmar
