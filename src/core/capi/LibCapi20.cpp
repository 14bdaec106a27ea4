#include "capi/LibCapi20.h"

#include <capi20.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "capi/capi20comp.h"

namespace velmar {

namespace {

static_assert(CapiPutBufferSize >= SEND_BUFSIZ, "put buffers must hold what libcapi20 reads");

// The register call, run on a helper thread so that the caller can give up
// on it: a remote peer that accepts and never answers blocks it for good.
struct RegisterCall {
  std::mutex Mutex;
  std::condition_variable Cv;
  bool Done = false;
  bool Abandoned = false;
  unsigned Result = CapiRegNotInstalled;
  unsigned ApplID = 0;
};

bool DescriptorValid(int Fd) { return Fd >= 0 && fcntl(Fd, F_GETFD) != -1; }

}  // namespace

LibCapi20::LibCapi20() : LibCapi20(Options{}) {}

LibCapi20::LibCapi20(Options Opts) : FOptions(Opts) {
  // The library writes its debug lines to standard error unless told otherwise.
  capi20ext_set_tracelevel(0);
  // A put to a remote peer that went away raises SIGPIPE, which would end
  // the program; ignored, the put returns an error code instead.
  std::signal(SIGPIPE, SIG_IGN);
}

unsigned LibCapi20::Register(unsigned, unsigned MaxLogicalConnection, unsigned MaxBDataBlocks, unsigned MaxBDataLen,
                             uint32_t* ApplID) {
  auto Call = std::make_shared<RegisterCall>();
  std::thread([Call, MaxLogicalConnection, MaxBDataBlocks, MaxBDataLen] {
    unsigned Id = 0;
    const unsigned Result = capi20_register(MaxLogicalConnection, MaxBDataBlocks, MaxBDataLen, &Id);
    std::lock_guard<std::mutex> Lock(Call->Mutex);
    if (Call->Abandoned) {
      // Nobody waits for it any more: a late registration is given back.
      if (Result == CapiNoError) capi20_release(Id);
      return;
    }
    Call->Result = Result;
    Call->ApplID = Id;
    Call->Done = true;
    Call->Cv.notify_all();
  }).detach();

  std::unique_lock<std::mutex> Lock(Call->Mutex);
  // Clamped, so that a huge bound cannot overflow the deadline.
  const auto Bound = std::clamp(FOptions.RegisterBound, std::chrono::milliseconds(0),
                                std::chrono::milliseconds(std::chrono::hours(24 * 365)));
  if (!Call->Cv.wait_for(Lock, Bound, [&Call] { return Call->Done; })) {
    Call->Abandoned = true;
    if (ApplID) *ApplID = 0;
    return RegisterTimedOut;
  }
  if (ApplID) *ApplID = Call->Result == CapiNoError ? Call->ApplID : 0;
  return Call->Result;
}

unsigned LibCapi20::Release(uint32_t ApplID) { return capi20_release(ApplID); }

unsigned LibCapi20::PutMessage(uint32_t ApplID, const uint8_t* Message) {
  if (Message == nullptr) return 0x1102;
  // The remote modules read up to SEND_BUFSIZ octets from the pointer,
  // whatever the message's length: copy it into a zero-filled buffer.
  std::array<unsigned char, CapiPutBufferSize> Buffer{};
  const size_t TotalLength = static_cast<size_t>(Message[0]) | (static_cast<size_t>(Message[1]) << 8);
  std::memcpy(Buffer.data(), Message, std::min(TotalLength, Buffer.size()));
  return capi20_put_message(ApplID, Buffer.data());
}

unsigned LibCapi20::GetMessage(uint32_t ApplID, const uint8_t** Message) {
  // capi20_get_message blocks on a remote connection when nothing is
  // waiting; the caller is the main thread, which must never block.
  const int Fd = capi20_fileno(ApplID);
  if (Fd >= 0) {
    pollfd P{Fd, POLLIN, 0};
    if (poll(&P, 1, 0) == 0) return CapiReceiveQueueEmpty;
  }
  unsigned char* Buffer = nullptr;
  const unsigned Result = capi20_get_message(ApplID, &Buffer);
  if (Message) *Message = Result == CapiNoError ? Buffer : nullptr;
  return Result;
}

unsigned LibCapi20::WaitForSignal(uint32_t ApplID, int TimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto Deadline = Clock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
  // capi20_waitformessage answers 0x1104 both for a time-out and for a
  // failed select (a bad descriptor, a signal). A 0x1104 before the time is
  // up is such a failure: retried while the descriptor is sound, a few
  // times at most, then reported as an error so that the caller stops.
  for (int EarlyReturns = 0;;) {
    unsigned Result;
    if (TimeoutMs < 0) {
      Result = capi20_waitformessage(ApplID, nullptr);
    } else {
      const auto Left = std::chrono::duration_cast<std::chrono::microseconds>(Deadline - Clock::now());
      const auto Usec = std::max<std::chrono::microseconds::rep>(Left.count(), 0);
      timeval Tv{};
      Tv.tv_sec = static_cast<time_t>(Usec / 1000000);
      Tv.tv_usec = static_cast<suseconds_t>(Usec % 1000000);
      Result = capi20_waitformessage(ApplID, &Tv);
    }
    if (Result != CapiReceiveQueueEmpty) return Result;
    if (TimeoutMs >= 0 && Clock::now() + std::chrono::milliseconds(1) >= Deadline) return CapiReceiveQueueEmpty;
    if (!DescriptorValid(capi20_fileno(ApplID)) || ++EarlyReturns >= 3) return CapiMsgOSResourceErr;
  }
}

}  // namespace velmar
