#pragma once
// A simulated CAPI 2.0 driver with AVM's D-channel trace, fed by a capture.
//
// It behaves as the trace component expects of a driver: Register stores an
// application ID; every MANUFACTURER_REQ is answered with a MANUFACTURER_CONF;
// after the trace-on request one MANUFACTURER_IND per frame is queued (trace
// record at octet 24, the long 0xFF form for records of 255 octets or more)
// until the trace-off request; WaitForSignal returns when a message is
// waiting; a fetched message stays valid until the next fetch.
//
// The driver model (TraceDriverModel) is shared with the project's remote
// CAPI server, so that both transports behave alike.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "capi/Capi20.h"
#include "capi/TraceDriverModel.h"
#include "capture/CaptureReader.h"

namespace velmar {

class SimulatedCapi final : public Capi20Api {
 public:
  SimulatedCapi(std::unique_ptr<FrameSource> Source, TraceDriverModel::Options Options = {});
  ~SimulatedCapi() override;

  unsigned Register(unsigned MessageBufferSize, unsigned MaxLogicalConnection, unsigned MaxBDataBlocks,
                    unsigned MaxBDataLen, uint32_t* ApplID) override;
  unsigned Release(uint32_t ApplID) override;
  unsigned PutMessage(uint32_t ApplID, const uint8_t* Message) override;
  unsigned GetMessage(uint32_t ApplID, const uint8_t** Message) override;
  unsigned WaitForSignal(uint32_t ApplID, int TimeoutMs) override;
  std::string Name() const override { return "simulated CAPI driver"; }

  // The source is exhausted (or failed) and every frame's indication has been fetched.
  bool ReplayComplete() const { return FModel.ReplayComplete(); }
  // The source's error (a truncated capture, ...), empty if none.
  std::string ReplayError() const { return FModel.ReplayError(); }
  // What the source noted without failing, empty if nothing.
  std::string ReplayWarning() const { return FModel.ReplayWarning(); }
  // Capture time of the frame whose indication was fetched last (0 before any).
  int64_t LastFetchedTimeUsec() const { return FLastTimeUsec.load(); }

  TraceDriverModel& Model() { return FModel; }

 private:
  TraceDriverModel FModel;
  TraceDriverModel::Message FFetched;  // valid until the next fetch
  std::atomic<int64_t> FLastTimeUsec{0};
};

}  // namespace velmar
