#pragma once
// A remote CAPI over TCP, in either framing (fritzbox or rcapi), as a
// ~/.capi20rc REMOTE line configures it: the project's own client, which
// holds against any octets the peer sends.
//
// Threads. The signal thread's WaitForSignal is the only reader of the
// socket: it reads whatever the peer sent, whenever it is called, cuts it
// into messages (TRemoteDeframer) and queues them. GetMessage, on the main
// thread, only takes a queued message and never touches the socket; a put
// writes with a bound. So a burst never keeps the peer's window shut and no
// read on the main thread can block.
//
// Damaged input. A message longer than the limit, one whose Total length
// does not match its framing, and octets outside the framing are dropped,
// counted and said once each (TakeNotice); the messages around them go on.
//
// Loss. The connection closing (in a message or between two), a receive
// error, and a message begun and not continued within StallBound end the
// service: WaitForSignal then returns CapiMsgOSResourceErr, once what was
// queued before has been fetched, and LostReason says what happened.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capi/Capi20.h"
#include "capi/RemoteWire.h"

namespace velmar {

struct RemoteCapiTarget {
  RemoteFraming Framing = RemoteFraming::Fritzbox;
  std::string Host;
  std::string Port;
};

// The port of a REMOTE line that names none (or 0).
inline constexpr unsigned RemoteCapiDefaultPort = 2662;
// The first REMOTE line of a CAPI configuration ("REMOTE DRIVER HOST [PORT]")
// whose driver is fritzbox or rcapi (in any case); none if there is no such
// line.
std::optional<RemoteCapiTarget> FindRemoteTarget(std::string_view ConfigText);
// The configuration the system's CAPI reads: ~/.capi20rc, else
// /etc/capi20.conf; empty when neither can be read.
std::string ReadCapiConfig();

class RemoteCapi final : public Capi20Api {
 public:
  struct Options {
    // Connecting and the answer to the register request.
    std::chrono::milliseconds RegisterBound{5000};
    // A message whose first octets came and whose rest does not.
    std::chrono::milliseconds StallBound{5000};
    // Writing one request.
    std::chrono::milliseconds PutBound{2000};
    size_t MaxMessage = RemoteMaxMessage;
    // Messages queued before the socket is left to the kernel for a while
    // (the main thread fetches far faster than a D channel delivers).
    size_t MaxQueued = 8192;
  };
  explicit RemoteCapi(RemoteCapiTarget Target);
  RemoteCapi(RemoteCapiTarget Target, Options Opts);
  ~RemoteCapi() override;

  RemoteCapi(const RemoteCapi&) = delete;
  RemoteCapi& operator=(const RemoteCapi&) = delete;

  unsigned Register(unsigned MessageBufferSize, unsigned MaxLogicalConnection, unsigned MaxBDataBlocks,
                    unsigned MaxBDataLen, uint32_t* ApplID) override;
  unsigned Release(uint32_t ApplID) override;
  unsigned PutMessage(uint32_t ApplID, const uint8_t* Message) override;
  unsigned GetMessage(uint32_t ApplID, const uint8_t** Message) override;
  unsigned WaitForSignal(uint32_t ApplID, int TimeoutMs) override;
  std::string Name() const override;
  std::string TakeNotice() override;
  uint64_t DroppedMessages() const override;
  std::string LostReason() const override;

  struct DropCounts {
    uint64_t Oversized = 0;
    uint64_t Malformed = 0;
    uint64_t Foreign = 0;  // runs of octets outside the framing
  };
  DropCounts Dropped() const;

  // The ApplID used with an rcapi peer (the client chooses it there).
  static constexpr uint16_t RcapiApplID = 1;

 private:
  // Signal thread: reads what has come, without blocking; false once lost.
  bool Pump();
  void Lose(std::string Reason);  // FMutex held
  void Deframe();                 // FMutex held

  RemoteCapiTarget FTarget;
  Options FOptions;
  int FFd = -1;
  uint16_t FApplID = 0;
  TRemoteDeframer FDeframer;
  std::chrono::steady_clock::time_point FLastProgress;

  mutable std::mutex FMutex;
  std::deque<std::string> FQueue;
  std::string FFetched;  // valid until the next fetch
  std::string FScratch;  // the deframer's message buffer
  bool FLost = false;
  std::string FLostReason;
  std::string FRegisterError;
  DropCounts FDropped;
  bool FSaidOversized = false, FSaidMalformed = false, FSaidForeign = false;
  std::deque<std::string> FNotices;
  std::atomic<bool> FNoticeWaits{false};
};

}  // namespace velmar
