#pragma once
// The wire of a remote CAPI: the two framings of CAPI messages over TCP, the
// control requests (register, release, get-profile) and their answers, and a
// deframer that cuts a byte stream into messages whatever octets it holds.
// Used by the client (RemoteCapi) and by the test server (velmar-capi-server).
//
// fritzbox framing: the type octet 0x80, a little-endian 16-bit length L,
// then an L-octet message; the same both ways. The answers to register and
// get-profile alone are framed with 0x80 and a ONE-octet length. Control
// requests carry command 0x20, subcommand 0x80 and, behind the header, the
// word 2, the number of octets that follow, the function word (0 register,
// 1 release, 2 get-profile) and a structure of its arguments.
//
// rcapi framing: a big-endian 16-bit length that counts its own two octets,
// then the body: a CAPI message, or a control request with subcommand 0xFF
// (0xF2 register, 0xE0 get-profile; 0xF3 and 0xE1 their answers). The client
// chooses the ApplID; there is no release request, the client just closes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmar {

enum class RemoteFraming { Fritzbox, Rcapi };

// "fritzbox", "rcapi".
const char* RemoteFramingName(RemoteFraming Framing);

// The largest CAPI message either side puts on the wire (a D-channel trace
// record needs a few hundred octets); a longer one is dropped as oversized.
inline constexpr size_t RemoteMaxMessage = 4096;
// The fritzbox framing's type octet.
inline constexpr uint8_t FritzboxTypeOctet = 0x80;
// Octets of framing before a message.
size_t FramingLength(RemoteFraming Framing);

// Appends Message framed for the wire.
void AppendFramed(std::string& Out, RemoteFraming Framing, std::string_view Message);

// --- control requests and answers --------------------------------------------

struct RegisterArguments {
  unsigned MessageBufferSize = 0;
  unsigned MaxLogicalConnection = 0;
  unsigned MaxBDataBlocks = 0;
  unsigned MaxBDataLen = 0;
};

// Framed requests as the client sends them. Release has none in rcapi (empty).
std::string BuildRegisterRequest(RemoteFraming Framing, const RegisterArguments& Args);
std::string BuildReleaseRequest(RemoteFraming Framing, uint16_t ApplID);
std::string BuildGetProfileRequest(RemoteFraming Framing, unsigned Controller);

// Framed answers as the server sends them.
std::string BuildRegisterAnswer(RemoteFraming Framing, uint16_t ApplID, unsigned Info);
std::string BuildProfileAnswer(RemoteFraming Framing, unsigned Controllers, unsigned BChannels);

// A control request as the server reads it from a message's octets
// (what follows the framing).
struct ControlRequest {
  enum Kind { NotControl, Register, Release, GetProfile, Unknown, Short };
  Kind What = NotControl;
  uint16_t ApplID = 0;      // octets 2-3
  unsigned Function = 0;    // fritzbox: the function word; rcapi: the command octet
  RegisterArguments Args;   // Register (fields the framing carries)
  unsigned Controller = 0;  // GetProfile
};
ControlRequest ReadControlRequest(RemoteFraming Framing, std::string_view Body);

// The answer to a register request at the start of Buffered, as the client
// reads it: NeedMore until all of it has come; Bad when the octets are no
// register answer. Used: the octets it took.
struct RegisterAnswer {
  uint16_t ApplID = 0;  // fritzbox: the server's choice
  unsigned Info = 0;
};
enum class AnswerRead { NeedMore, Done, Bad };
AnswerRead ReadRegisterAnswer(RemoteFraming Framing, std::string_view Buffered, RegisterAnswer& Out, size_t& Used);

// --- the deframer ------------------------------------------------------------

// Cuts a stream of octets into framed messages. Whatever the octets, nothing
// is read beyond what was appended and no message is longer than MaxMessage.
//
// In step, the framing gives each message's length: a message longer than
// MaxMessage is skipped as it comes (Oversized, never buffered); one whose
// Total length (octets 0-1) differs from its framed length, or that is
// shorter than a CAPI header, is dropped (Malformed). A frame that does not
// start as the framing says (the fritzbox type octet missing, an rcapi
// length that cannot be) puts the stream out of step (Foreign, said as soon
// as it is seen): the octets are then skipped up to the next place where a
// framed length and a Total length agree and a CAPI subcommand follows, and
// messages are taken from there.
class TRemoteDeframer {
 public:
  struct Limits {
    size_t MaxMessage = RemoteMaxMessage;
    // Every message carries its Total length (the client's side); the
    // server's side gets control requests whose Total length is 0.
    bool MessagesCarryTotal = true;
  };
  enum class Item { None, Message, Oversized, Malformed, Foreign };

  TRemoteDeframer(RemoteFraming Framing, Limits L);
  explicit TRemoteDeframer(RemoteFraming Framing) : TRemoteDeframer(Framing, Limits{}) {}

  void Append(const void* Data, size_t Size);
  // The next item: a message (its octets in Message, whose buffer is reused),
  // a dropped one (Dropped: its length as framed, or the octets that put the
  // stream out of step), or None when the rest has not come yet.
  Item Next(std::string& Message, size_t& Dropped);
  // A message has begun and is not complete (an oversized one still being
  // skipped counts): a peer that closes now closes in the middle of it.
  bool InMessage() const;
  RemoteFraming Framing() const { return FFraming; }

 private:
  std::string_view Buffered() const { return std::string_view(FBuffer).substr(FStart); }
  void Consume(size_t Count);
  // While out of step: skips to the next place a message may begin; false
  // when no such place is buffered yet.
  bool Hunt();
  // Whether a message may begin at the start of Octets: 1 yes, 0 no, -1 not
  // enough octets to tell.
  int Candidate(std::string_view Octets) const;

  RemoteFraming FFraming;
  Limits FLimits;
  std::string FBuffer;
  size_t FStart = 0;
  size_t FSkip = 0;  // octets of an oversized message still to come
  bool FOutOfStep = false;
};

}  // namespace velmar
