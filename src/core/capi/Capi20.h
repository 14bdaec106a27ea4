#pragma once
// The five CAPI 2.0 operations that the trace component uses, behind one
// small interface. Three implementations: RemoteCapi (a remote CAPI over TCP,
// in either framing, as configured in ~/.capi20rc), LibCapi20 (the system's
// libcapi20 for a local controller) and SimulatedCapi (a driver of our own
// that replays a capture). OpenLiveCapi (LiveCapi.h) chooses between the
// first two.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace velmar {

// CAPI 2.0 result codes (CAPI 2.0 part I, "Info" values); each is named here
// once, and CapiErrorText has a text for each.
inline constexpr unsigned CapiNoError = 0x0000;
// Errors of CAPI_REGISTER.
inline constexpr unsigned CapiRegTooManyApplications = 0x1001;
inline constexpr unsigned CapiRegLogicalBlockTooSmall = 0x1002;
inline constexpr unsigned CapiRegBufferTooBig = 0x1003;
inline constexpr unsigned CapiRegMessageBufferTooSmall = 0x1004;
inline constexpr unsigned CapiRegTooManyConnections = 0x1005;
inline constexpr unsigned CapiRegBusy = 0x1007;
inline constexpr unsigned CapiRegOSResourceErr = 0x1008;
inline constexpr unsigned CapiRegNotInstalled = 0x1009;
inline constexpr unsigned CapiRegNoExternalEquipment = 0x100A;
inline constexpr unsigned CapiRegOnlyExternalEquipment = 0x100B;
// Not of CAPI 2.0: the register call did not return within its bound.
inline constexpr unsigned CapiRegTimedOut = 0x10FF;
// Errors of message exchange.
inline constexpr unsigned CapiIllAppNr = 0x1101;
inline constexpr unsigned CapiIllCmdOrMsgLength = 0x1102;
inline constexpr unsigned CapiSendQueueFull = 0x1103;
inline constexpr unsigned CapiReceiveQueueEmpty = 0x1104;
inline constexpr unsigned CapiReceiveOverflow = 0x1105;
inline constexpr unsigned CapiUnknownNotificationParameter = 0x1106;
inline constexpr unsigned CapiMsgBusy = 0x1107;
inline constexpr unsigned CapiMsgOSResourceErr = 0x1108;
inline constexpr unsigned CapiMsgNotInstalled = 0x1109;
inline constexpr unsigned CapiMsgNoExternalEquipment = 0x110A;
inline constexpr unsigned CapiMsgOnlyExternalEquipment = 0x110B;

// Whether a result of CAPI_GET_MESSAGE or CAPI_WAIT_FOR_SIGNAL says that the
// application or its connection is gone (as opposed to nothing waiting, or
// one message that could not be delivered).
bool CapiResultMeansLost(unsigned Code);

// Command and subcommand octets of the messages the component exchanges.
inline constexpr uint8_t CapiManufacturer = 0xFF;
inline constexpr uint8_t CapiReq = 0x80;
inline constexpr uint8_t CapiConf = 0x81;
inline constexpr uint8_t CapiInd = 0x82;
inline constexpr uint8_t CapiResp = 0x83;  // never sent by the trace component

// The CAPI 2.0 message header: Total length, ApplID, Command, Subcommand,
// Message number.
inline constexpr size_t CapiHeaderLength = 8;

class Capi20Api {
 public:
  virtual ~Capi20Api() = default;

  virtual unsigned Register(unsigned MessageBufferSize, unsigned MaxLogicalConnection, unsigned MaxBDataBlocks,
                            unsigned MaxBDataLen, uint32_t* ApplID) = 0;
  virtual unsigned Release(uint32_t ApplID) = 0;
  // Message points at a complete CAPI message (its Total length at octets 0-1).
  virtual unsigned PutMessage(uint32_t ApplID, const uint8_t* Message) = 0;
  // 0: one message fetched into *Message, valid until the next fetch; its
  // Total length is the number of octets it holds. CapiReceiveQueueEmpty:
  // nothing waits. A result for which CapiResultMeansLost holds: the
  // application is gone. Never blocks.
  virtual unsigned GetMessage(uint32_t ApplID, const uint8_t** Message) = 0;
  // Blocks until a message is waiting (0) or TimeoutMs has passed
  // (CapiReceiveQueueEmpty); TimeoutMs < 0 waits without a bound. A 0 with
  // nothing to fetch is a spurious wake-up (a notice may wait, see
  // TakeNotice). Any other value is an error of the CAPI service.
  virtual unsigned WaitForSignal(uint32_t ApplID, int TimeoutMs) = 0;

  // A short name for messages ("libcapi20", "simulated driver").
  virtual std::string Name() const = 0;

  // What the service dropped since the last call and has not said yet (a
  // damaged message from a remote peer, for instance), as one line; empty
  // when there is nothing new. Each kind of fault is said once.
  virtual std::string TakeNotice() { return {}; }
  // Messages the service dropped because they were damaged, in all.
  virtual uint64_t DroppedMessages() const { return 0; }
  // Once the service is lost: why, in the words of the connection (empty if
  // it cannot say more than the result code).
  virtual std::string LostReason() const { return {}; }
};

// A text for a CAPI result code, for reports to the user.
std::string CapiErrorText(unsigned Code);

}  // namespace velmar

namespace velmar {

// One field of a CAPI message as it is built: its name (for the reader of
// the code), its width in octets (1, 2 or 4; little-endian) and its value.
struct CapiField {
  const char* Name;
  uint8_t Width;
  uint32_t Value;
};
// Appends the fields in order.
void AppendCapiFields(std::string& Out, std::initializer_list<CapiField> Fields);

}  // namespace velmar
