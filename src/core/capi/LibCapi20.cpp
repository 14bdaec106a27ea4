#include "capi/LibCapi20.h"

#include <capi20.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "capi/capi20comp.h"

namespace velmar {

namespace {

static_assert(CapiPutBufferSize >= SEND_BUFSIZ, "put buffers must hold what libcapi20 reads");

}  // namespace

// The library's functions, loaded when the first LibCapi20 is made: a
// program that never traces live (a replay) never loads the library, nor
// runs its load-time set-up (which opens its shared table).
struct LibCapi20Functions {
  decltype(&capi20_register) Register = nullptr;
  decltype(&capi20_release) Release = nullptr;
  decltype(&capi20_put_message) PutMessage = nullptr;
  decltype(&capi20_get_message) GetMessage = nullptr;
  decltype(&capi20_waitformessage) WaitForMessage = nullptr;
  decltype(&capi20_fileno) Fileno = nullptr;
  decltype(&capi20ext_set_tracelevel) SetTraceLevel = nullptr;
};

namespace {

// The loaded functions, or null with the reason in Error.
const LibCapi20Functions* Load(std::string& Error) {
  static std::once_flag Once;
  static LibCapi20Functions F;
  static bool Loaded = false;
  static std::string LoadError;
  std::call_once(Once, [] {
    void* Library = dlopen(VELMAR_LIBCAPI20_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (Library == nullptr) {
      const char* Why = dlerror();
      LoadError = Why != nullptr ? Why : VELMAR_LIBCAPI20_SONAME;
      return;
    }
    const auto Get = [Library](auto& Target, const char* Name) {
      Target = reinterpret_cast<std::remove_reference_t<decltype(Target)>>(dlsym(Library, Name));
      if (Target == nullptr && LoadError.empty()) LoadError = std::string(VELMAR_LIBCAPI20_SONAME) + ": " + Name;
    };
    Get(F.Register, "capi20_register");
    Get(F.Release, "capi20_release");
    Get(F.PutMessage, "capi20_put_message");
    Get(F.GetMessage, "capi20_get_message");
    Get(F.WaitForMessage, "capi20_waitformessage");
    Get(F.Fileno, "capi20_fileno");
    Get(F.SetTraceLevel, "capi20ext_set_tracelevel");
    Loaded = LoadError.empty();
  });
  Error = LoadError;
  return Loaded ? &F : nullptr;
}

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

// What waits on an application's descriptor. On a remote connection the
// library reads a message's header with one recv and then blocks until the
// body is complete; a header cut across TCP segments puts it out of step.
// So a message is handed to the library only when all of it has arrived:
// the fritzbox module frames a message as 0x80 and a little-endian length,
// the rcapi module as a big-endian length that counts itself (its first
// octet is never 0x80, messages being far shorter than 32 KiB). A local
// controller's device delivers whole messages.
enum class Waiting { Nothing, Part, Whole, Closed };

// On a socket, a Whole answer also gives in Body the number of octets of
// the waiting message (what follows the framing).
Waiting WhatWaits(int Fd, size_t* Body = nullptr) {
  if (Fd < 0) return Waiting::Whole;  // let the library answer
  struct stat St {};
  if (fstat(Fd, &St) != 0 || !S_ISSOCK(St.st_mode)) {
    pollfd P{Fd, POLLIN, 0};
    return poll(&P, 1, 0) == 0 ? Waiting::Nothing : Waiting::Whole;
  }
  unsigned char Head[3];
  const ssize_t Got = recv(Fd, Head, sizeof Head, MSG_PEEK | MSG_DONTWAIT);
  if (Got == 0) return Waiting::Closed;
  if (Got < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? Waiting::Nothing : Waiting::Whole;
  size_t Need;
  size_t Framing;
  if (Head[0] == 0x80) {
    if (Got < 3) return Waiting::Part;
    Framing = 3;
    Need = 3 + (static_cast<size_t>(Head[1]) | (static_cast<size_t>(Head[2]) << 8));
  } else {
    if (Got < 2) return Waiting::Part;
    Framing = 2;
    Need = (static_cast<size_t>(Head[0]) << 8) | Head[1];
  }
  if (Body) *Body = Need > Framing ? Need - Framing : 0;
  int Available = 0;
  if (ioctl(Fd, FIONREAD, &Available) != 0) return Waiting::Whole;
  return static_cast<size_t>(Available) >= Need ? Waiting::Whole : Waiting::Part;
}

}  // namespace

LibCapi20::LibCapi20() : LibCapi20(Options{}) {}

LibCapi20::LibCapi20(Options Opts) : FOptions(Opts), FCapi(Load(FLoadError)) {
  // The library writes its debug lines to standard error unless told otherwise.
  if (FCapi) FCapi->SetTraceLevel(0);
  // A put to a remote peer that went away raises SIGPIPE, which would end
  // the program; ignored, the put returns an error code instead.
  std::signal(SIGPIPE, SIG_IGN);
}

unsigned LibCapi20::Register(unsigned, unsigned MaxLogicalConnection, unsigned MaxBDataBlocks, unsigned MaxBDataLen,
                             uint32_t* ApplID) {
  if (!FCapi) {
    if (ApplID) *ApplID = 0;
    return CapiRegNotInstalled;
  }
  auto Call = std::make_shared<RegisterCall>();
  std::thread([Call, F = FCapi, MaxLogicalConnection, MaxBDataBlocks, MaxBDataLen] {
    unsigned Id = 0;
    const unsigned Result = F->Register(MaxLogicalConnection, MaxBDataBlocks, MaxBDataLen, &Id);
    std::lock_guard<std::mutex> Lock(Call->Mutex);
    if (Call->Abandoned) {
      // Nobody waits for it any more: a late registration is given back.
      if (Result == CapiNoError) F->Release(Id);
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
    return CapiRegTimedOut;
  }
  if (ApplID) *ApplID = Call->Result == CapiNoError ? Call->ApplID : 0;
  return Call->Result;
}

unsigned LibCapi20::Release(uint32_t ApplID) { return FCapi ? FCapi->Release(ApplID) : CapiRegNotInstalled; }

unsigned LibCapi20::PutMessage(uint32_t ApplID, const uint8_t* Message) {
  if (!FCapi) return CapiRegNotInstalled;
  if (Message == nullptr) return CapiIllCmdOrMsgLength;
  // The remote modules read up to SEND_BUFSIZ octets from the pointer,
  // whatever the message's length: copy it into a zero-filled buffer.
  std::array<unsigned char, CapiPutBufferSize> Buffer{};
  const size_t TotalLength = static_cast<size_t>(Message[0]) | (static_cast<size_t>(Message[1]) << 8);
  std::memcpy(Buffer.data(), Message, std::min(TotalLength, Buffer.size()));
  return FCapi->PutMessage(ApplID, Buffer.data());
}

unsigned LibCapi20::GetMessage(uint32_t ApplID, const uint8_t** Message) {
  if (Message) *Message = nullptr;
  if (!FCapi) return CapiRegNotInstalled;
  // capi20_get_message blocks on a remote connection when nothing is
  // waiting; the caller is the main thread, which must never block.
  // Nor may it read a message whose rest is still on its way.
  size_t Received = SIZE_MAX;  // octets of a remote message; unknown for a local controller
  switch (WhatWaits(FCapi->Fileno(ApplID), &Received)) {
    case Waiting::Nothing:
    case Waiting::Part:
      return CapiReceiveQueueEmpty;
    case Waiting::Closed:
      return CapiMsgOSResourceErr;
    case Waiting::Whole:
      break;
  }
  unsigned char* Buffer = nullptr;
  const unsigned Result = FCapi->GetMessage(ApplID, &Buffer);
  // The library hands on a remote peer's message as it came, whatever its
  // Total length says; every reader of a message trusts that field. A
  // message that claims more octets than the peer sent (or fewer than a
  // header) would be read past what was received, and past the library's
  // buffer: it is refused as a bad message length, and the next one is
  // fetched as usual.
  if (Result == CapiNoError && Received != SIZE_MAX) {
    const size_t Total = Received >= 2 ? (static_cast<size_t>(Buffer[0]) | (static_cast<size_t>(Buffer[1]) << 8)) : 0;
    if (Total < 8 || Total > Received) {
      if (Message) *Message = nullptr;
      return CapiIllCmdOrMsgLength;
    }
  }
  if (Message) *Message = Result == CapiNoError ? Buffer : nullptr;
  return Result;
}

unsigned LibCapi20::WaitForSignal(uint32_t ApplID, int TimeoutMs) {
  if (!FCapi) return CapiRegNotInstalled;
  using Clock = std::chrono::steady_clock;
  const auto Deadline = Clock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
  // capi20_waitformessage answers 0x1104 both for a time-out and for a
  // failed select (a bad descriptor, a signal). A 0x1104 before the time is
  // up is such a failure: retried while the descriptor is sound, a few
  // times at most, then reported as an error so that the caller stops.
  for (int EarlyReturns = 0;;) {
    unsigned Result;
    if (TimeoutMs < 0) {
      Result = FCapi->WaitForMessage(ApplID, nullptr);
    } else {
      const auto Left = std::chrono::duration_cast<std::chrono::microseconds>(Deadline - Clock::now());
      const auto Usec = std::max<std::chrono::microseconds::rep>(Left.count(), 0);
      timeval Tv{};
      Tv.tv_sec = static_cast<time_t>(Usec / 1000000);
      Tv.tv_usec = static_cast<suseconds_t>(Usec % 1000000);
      Result = FCapi->WaitForMessage(ApplID, &Tv);
    }
    if (Result == CapiNoError) {
      // Readable, but perhaps only part of a message, or the peer's close.
      const Waiting What = WhatWaits(FCapi->Fileno(ApplID));
      if (What == Waiting::Whole) return CapiNoError;
      if (What == Waiting::Closed) return CapiMsgOSResourceErr;
      if (What == Waiting::Part) {
        // The rest follows soon; look again shortly rather than spin on a
        // descriptor that stays readable.
        if (TimeoutMs >= 0 && Clock::now() >= Deadline) return CapiReceiveQueueEmpty;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      continue;
    }
    if (Result != CapiReceiveQueueEmpty) return Result;
    if (TimeoutMs >= 0 && Clock::now() + std::chrono::milliseconds(1) >= Deadline) return CapiReceiveQueueEmpty;
    if (!DescriptorValid(FCapi->Fileno(ApplID)) || ++EarlyReturns >= 3) return CapiMsgOSResourceErr;
  }
}

}  // namespace velmar
