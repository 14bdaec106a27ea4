#pragma once
// The five CAPI 2.0 operations that the trace component uses, behind one
// small interface. Two implementations: LibCapi20 (the system's libcapi20,
// local controller or remote CAPI over TCP) and SimulatedCapi (a driver of
// our own that replays a capture).
#include <cstdint>
#include <string>

namespace velmar {

// CAPI 2.0 result codes used here (CAPI 2.0 part I, "Info" values).
inline constexpr unsigned CapiNoError = 0x0000;
inline constexpr unsigned CapiRegOSResourceErr = 0x1008;
inline constexpr unsigned CapiRegNotInstalled = 0x1009;
inline constexpr unsigned CapiIllAppNr = 0x1101;
inline constexpr unsigned CapiReceiveQueueEmpty = 0x1104;
inline constexpr unsigned CapiMsgOSResourceErr = 0x1108;

// Command and subcommand octets of the messages the component exchanges.
inline constexpr uint8_t CapiManufacturer = 0xFF;
inline constexpr uint8_t CapiReq = 0x80;
inline constexpr uint8_t CapiConf = 0x81;
inline constexpr uint8_t CapiInd = 0x82;

class Capi20Api {
 public:
  virtual ~Capi20Api() = default;

  virtual unsigned Register(unsigned MessageBufferSize, unsigned MaxLogicalConnection, unsigned MaxBDataBlocks,
                            unsigned MaxBDataLen, uint32_t* ApplID) = 0;
  virtual unsigned Release(uint32_t ApplID) = 0;
  // Message points at a complete CAPI message (its Total length at octets 0-1).
  virtual unsigned PutMessage(uint32_t ApplID, const uint8_t* Message) = 0;
  // 0: one message fetched into *Message, valid until the next fetch.
  virtual unsigned GetMessage(uint32_t ApplID, const uint8_t** Message) = 0;
  // Blocks until a message is waiting (0) or TimeoutMs has passed
  // (CapiReceiveQueueEmpty); TimeoutMs < 0 waits without a bound.
  // Any other value is an error of the CAPI service.
  virtual unsigned WaitForSignal(uint32_t ApplID, int TimeoutMs) = 0;

  // A short name for messages ("libcapi20", "simulated driver").
  virtual std::string Name() const = 0;
};

// A text for a CAPI result code, for reports to the user.
std::string CapiErrorText(unsigned Code);

}  // namespace velmar
