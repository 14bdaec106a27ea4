#include "capi/Capi20.h"

#include <cstdio>

#include "capi/LibCapi20.h"

namespace velmar {

namespace {

const char* KnownText(unsigned Code) {
  switch (Code) {
    case 0x0000:
      return "no error";
    // Errors of CAPI_REGISTER.
    case 0x1001:
      return "too many applications";
    case 0x1002:
      return "logical block size too small";
    case 0x1003:
      return "buffer exceeds 64 kByte";
    case 0x1004:
      return "message buffer size too small";
    case 0x1005:
      return "too many logical connections";
    case 0x1007:
      return "CAPI busy, registration not accepted";
    case 0x1008:
      return "operating system resource error";
    case 0x1009:
      return "CAPI not installed";
    case 0x100A:
      return "controller does not support external equipment";
    case 0x100B:
      return "controller supports only external equipment";
    case LibCapi20::RegisterTimedOut:
      return "CAPI did not answer the registration in time";
    // Errors of message exchange.
    case 0x1101:
      return "illegal application number";
    case 0x1102:
      return "illegal command, subcommand or message length";
    case 0x1103:
      return "send queue full";
    case 0x1104:
      return "receive queue empty";
    case 0x1105:
      return "receive queue overflow, a message was lost";
    case 0x1106:
      return "unknown notification parameter";
    case 0x1107:
      return "CAPI busy, message not accepted";
    case 0x1108:
      return "operating system resource error";
    case 0x1109:
      return "CAPI not installed";
    case 0x110A:
      return "controller does not support external equipment";
    case 0x110B:
      return "controller supports only external equipment";
    default:
      return nullptr;
  }
}

}  // namespace

std::string CapiErrorText(unsigned Code) {
  char Hex[16];
  std::snprintf(Hex, sizeof Hex, "0x%04X", Code);
  const char* Text = KnownText(Code);
  return std::string(Text ? Text : "unknown CAPI error") + " (" + Hex + ")";
}

}  // namespace velmar
