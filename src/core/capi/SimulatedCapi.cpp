/*
 * Adapts the shared driver model to the CAPI call interface: each call after registering first
 * checks the caller's ID against the model's, then hands the work on.
 */
#include "capi/SimulatedCapi.h"

namespace velmar {

SimulatedCapi::SimulatedCapi(std::unique_ptr<FrameSource> Source, TraceDriverModel::Options Options)
    : FModel(std::move(Source), Options) {}

SimulatedCapi::~SimulatedCapi() = default;

unsigned SimulatedCapi::Register(unsigned, unsigned, unsigned, unsigned, uint32_t* ApplID) {
  // Stays 0 when the model refuses a second application, so the caller never keeps a stale ID.
  uint32_t Id = 0;
  const unsigned Result = FModel.Register(Id);
  if (ApplID) *ApplID = Id;
  return Result;
}

unsigned SimulatedCapi::Release(uint32_t ApplID) {
  // The model's ID is 0 while nobody is registered, so 0 must be refused separately or it would
  // match.
  if (ApplID == 0 || ApplID != FModel.ApplID()) return CapiIllAppNr;
  FModel.Release();
  return CapiNoError;
}

unsigned SimulatedCapi::PutMessage(uint32_t ApplID, const uint8_t* Message) {
  if (ApplID == 0 || ApplID != FModel.ApplID()) return CapiIllAppNr;
  if (Message == nullptr) return CapiIllCmdOrMsgLength;
  // Little-endian: octets 0x1A 0x00 give 26.
  const size_t TotalLength = static_cast<size_t>(Message[0]) | (static_cast<size_t>(Message[1]) << 8);
  return FModel.Put(Message, TotalLength);
}

unsigned SimulatedCapi::GetMessage(uint32_t ApplID, const uint8_t** Message) {
  if (ApplID == 0 || ApplID != FModel.ApplID()) return CapiIllAppNr;
  // The previous message stays valid until here.
  if (!FModel.Take(FFetched)) return CapiReceiveQueueEmpty;
  // Confirmations carry time 0 and would reset the replay time.
  if (FFetched.IsFrame) FLastTimeUsec.store(FFetched.TimeUsec);
  if (Message) *Message = reinterpret_cast<const uint8_t*>(FFetched.Octets.data());
  return CapiNoError;
}

unsigned SimulatedCapi::WaitForSignal(uint32_t ApplID, int TimeoutMs) {
  if (ApplID == 0 || ApplID != FModel.ApplID()) return CapiIllAppNr;
  // A negative timeout waits without limit.
  return FModel.WaitQueued(TimeoutMs) ? CapiNoError : CapiReceiveQueueEmpty;
}

}  // namespace velmar
