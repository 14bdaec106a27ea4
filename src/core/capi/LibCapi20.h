#pragma once
// The system's CAPI 2.0 library (libcapi20), for a local controller through
// the kernel (a remote CAPI of either framing is reached by RemoteCapi).
// The library is loaded when the first object is made, not with the
// program: a replay never loads it. Without it, every call answers
// CapiRegNotInstalled and LostReason says why.
//
// It keeps the library quiet (trace level 0), ignores SIGPIPE so that a put
// to a peer that went away returns an error, hands every message over in a
// zero-filled buffer of CapiPutBufferSize octets, and bounds the register
// call, which blocks for good when a remote peer accepts and never answers.
#include <chrono>
#include <cstdint>
#include <string>

#include "capi/Capi20.h"

namespace velmar {

class LibCapi20 final : public Capi20Api {
 public:
  struct Options {
    std::chrono::milliseconds RegisterBound{5000};
  };
  LibCapi20();
  explicit LibCapi20(Options Opts);

  unsigned Register(unsigned MessageBufferSize, unsigned MaxLogicalConnection, unsigned MaxBDataBlocks,
                    unsigned MaxBDataLen, uint32_t* ApplID) override;
  unsigned Release(uint32_t ApplID) override;
  unsigned PutMessage(uint32_t ApplID, const uint8_t* Message) override;
  unsigned GetMessage(uint32_t ApplID, const uint8_t** Message) override;
  unsigned WaitForSignal(uint32_t ApplID, int TimeoutMs) override;
  std::string Name() const override { return "libcapi20"; }
  std::string LostReason() const override { return FLoadError; }

 private:
  Options FOptions;
  std::string FLoadError;
  const struct LibCapi20Functions* FCapi;  // null when the library cannot be loaded
};

}  // namespace velmar
