/*
 * Writes and reads the octets of a remote CAPI connection in two framings: fritzbox puts a type
 * octet and a little-endian length before a message, rcapi a big-endian length that counts its own
 * two octets. The Build functions lay out control requests and answers, and the Read functions
 * take requests and the register answer apart, so both ends of a registration are served.
 * TRemoteDeframer cuts the stream after it into messages: Append adds octets as they come, then
 * Next is called until it returns None. Its buffer, skip count and out-of-step flag last between
 * calls, so a message may come in pieces.
 */
#include "capi/RemoteWire.h"

#include <algorithm>

#include "capi/Capi20.h"
#include "util/Bytes.h"

namespace velmar {

namespace {

// Control messages of the fritzbox framing.
constexpr uint8_t FritzboxControlCommand = 0x20;
constexpr uint8_t FritzboxControlReq = 0x80;
constexpr uint8_t FritzboxControlConf = 0x81;
constexpr unsigned FritzboxFunctionRegister = 0;
constexpr unsigned FritzboxFunctionRelease = 1;
constexpr unsigned FritzboxFunctionGetProfile = 2;
// The word behind the header of every fritzbox control request.
constexpr unsigned FritzboxControlWord = 2;
// Control messages of the rcapi framing (subcommand 0xFF).
constexpr uint8_t RcapiControlSubcommand = 0xFF;
constexpr uint8_t RcapiRegisterReq = 0xF2;
constexpr uint8_t RcapiRegisterConf = 0xF3;
constexpr uint8_t RcapiGetProfileReq = 0xE0;
constexpr uint8_t RcapiGetProfileConf = 0xE1;
// The last octet of an rcapi register request.
constexpr unsigned RcapiRegisterVersion = 2;

// Answer lengths (what follows the framing).
constexpr size_t FritzboxRegisterAnswerLength = 20;
// The 64-octet profile comes after 18 octets here and after 10 in the rcapi answer: 18 + 64 = 82
// and 10 + 64 = 74.
constexpr size_t FritzboxProfileAnswerLength = 82;
constexpr size_t RcapiRegisterAnswerLength = 10;
constexpr size_t RcapiProfileAnswerLength = 74;

// Frames a message whose Total length field is at its octets 0-1 and was
// written as 0: it is set to the message's length unless KeepTotal.
std::string Framed(RemoteFraming Framing, std::string Body, bool KeepTotal = false) {
  // Body must already begin with the two octets of the length field, which are overwritten, not
  // inserted. The length counts them too: a fritzbox release request has 14 octets and begins with
  // 0E 00.
  if (!KeepTotal) ByteWriter(Body).PatchLe16(0, static_cast<unsigned>(Body.size()));
  std::string Out;
  AppendFramed(Out, Framing, Body);
  return Out;
}

// The control answers of the fritzbox framing: 0x80, one-octet length, body.
std::string FramedShort(std::string Body) {
  ByteWriter(Body).PatchLe16(0, static_cast<unsigned>(Body.size()));
  std::string Out;
  ByteWriter(Out).U8(FritzboxTypeOctet).U8(static_cast<unsigned>(Body.size())).Bytes(Body);
  return Out;
}

std::string PaddedTo(std::string Body, size_t Length) {
  Body.resize(std::max(Body.size(), Length), '\0');
  return Body;
}

}  // namespace

const char* RemoteFramingName(RemoteFraming Framing) {
  return Framing == RemoteFraming::Fritzbox ? "fritzbox" : "rcapi";
}

// Holds for messages and requests. The fritzbox control answers have a one-octet length and so
// only 2 octets of framing, which ReadRegisterAnswer reads by itself.
size_t FramingLength(RemoteFraming Framing) { return Framing == RemoteFraming::Fritzbox ? 3 : 2; }

// A message of 30 octets gets 80 1E 00 in front with fritzbox and 00 20 with rcapi. The length has
// 16 bits, so Message may have at most 65535 octets, with rcapi 65533.
void AppendFramed(std::string& Out, RemoteFraming Framing, std::string_view Message) {
  ByteWriter W(Out);
  if (Framing == RemoteFraming::Fritzbox)
    W.U8(FritzboxTypeOctet).Le16(static_cast<unsigned>(Message.size()));
  else
    W.Be16(static_cast<unsigned>(Message.size() + 2));
  W.Bytes(Message);
}

std::string BuildRegisterRequest(RemoteFraming Framing, const RegisterArguments& Args) {
  std::string Body;
  if (Framing == RemoteFraming::Fritzbox) {
    // The two counts depend on the fields behind them: 6 is the three arguments of 2 octets, and 9
    // is these with the function (2) and the arguments length (1). A field added here changes
    // both. MessageBufferSize has no place in this request.
    AppendCapiFields(Body, {{"Total length", 2, 0},
                            {"ApplID", 2, 0},
                            {"Command", 1, FritzboxControlCommand},
                            {"Subcommand", 1, FritzboxControlReq},
                            {"Message number", 2, 1},
                            {"Control word", 2, FritzboxControlWord},
                            {"Octets that follow", 1, 9},
                            {"Function", 2, FritzboxFunctionRegister},
                            {"Arguments length", 1, 6},
                            {"maxLogicalConnection", 2, Args.MaxLogicalConnection},
                            {"maxBDataBlocks", 2, Args.MaxBDataBlocks},
                            {"maxBDataLen", 2, Args.MaxBDataLen}});
    return Framed(Framing, std::move(Body));
  }
  // Total length goes out as 0, so the receiver has to go by the framing: 21 octets of body, sent
  // behind a length of 23.
  AppendCapiFields(Body, {{"Total length (not set)", 2, 0},
                          {"ApplID", 2, 0},
                          {"Command", 1, RcapiRegisterReq},
                          {"Subcommand", 1, RcapiControlSubcommand},
                          {"Message number", 2, 0},
                          {"Reserved", 4, 0},
                          {"MessageBufferSize", 2, Args.MessageBufferSize},
                          {"maxLogicalConnection", 2, Args.MaxLogicalConnection},
                          {"maxBDataBlocks", 2, Args.MaxBDataBlocks},
                          {"maxBDataLen", 2, Args.MaxBDataLen},
                          {"Version", 1, RcapiRegisterVersion}});
  return Framed(Framing, std::move(Body), /*KeepTotal=*/true);
}

// An empty result means that the framing has no release request; the caller then sends nothing and
// just closes.
std::string BuildReleaseRequest(RemoteFraming Framing, uint16_t ApplID) {
  if (Framing != RemoteFraming::Fritzbox) return {};
  std::string Body;
  AppendCapiFields(Body, {{"Total length", 2, 0},
                          {"ApplID", 2, ApplID},
                          {"Command", 1, FritzboxControlCommand},
                          {"Subcommand", 1, FritzboxControlReq},
                          {"Message number", 2, 1},
                          {"Control word", 2, FritzboxControlWord},
                          {"Octets that follow", 1, 3},
                          {"Function", 2, FritzboxFunctionRelease},
                          {"Arguments length", 1, 0}});
  return Framed(Framing, std::move(Body));
}

std::string BuildRegisterAnswer(RemoteFraming Framing, uint16_t ApplID, unsigned Info) {
  std::string Body;
  if (Framing == RemoteFraming::Fritzbox) {
    // ApplID at octets 2-3, info at 16-17.
    AppendCapiFields(Body, {{"Total length", 2, 0},
                            {"ApplID", 2, ApplID},
                            {"Command", 1, FritzboxControlCommand},
                            {"Subcommand", 1, FritzboxControlConf},
                            {"Message number", 2, 1},
                            {"Reserved", 4, 0},
                            {"Reserved", 4, 0},
                            {"Info", 2, Info},
                            {"Reserved", 2, 0}});
    return FramedShort(std::move(Body));
  }
  AppendCapiFields(Body, {{"Total length", 2, 0},
                          {"ApplID", 2, 0},
                          {"Command", 1, RcapiRegisterConf},
                          {"Subcommand", 1, RcapiControlSubcommand},
                          {"Message number", 2, 0},
                          {"Info", 2, Info}});
  return Framed(Framing, std::move(Body));
}

std::string BuildProfileAnswer(RemoteFraming Framing, unsigned Controllers, unsigned BChannels) {
  std::string Body;
  if (Framing == RemoteFraming::Fritzbox) {
    // The profile is octets 18-81.
    AppendCapiFields(Body, {{"Total length", 2, 0},
                            {"ApplID", 2, 0},
                            {"Command", 1, FritzboxControlCommand},
                            {"Subcommand", 1, FritzboxControlConf},
                            {"Message number", 2, 1}});
    // The header ends at octet 8; the zeros up to 18 put the first profile field in its place.
    Body.resize(18, '\0');
    AppendCapiFields(Body, {{"Number of controllers", 2, Controllers},
                            {"B channels", 2, BChannels},
                            {"Global options: internal controller", 1, 1}});
    return FramedShort(PaddedTo(std::move(Body), FritzboxProfileAnswerLength));
  }
  // Info at 8-9, the 64-octet profile from 10.
  AppendCapiFields(Body, {{"Total length", 2, 0},
                          {"ApplID", 2, 0},
                          {"Command", 1, RcapiGetProfileConf},
                          {"Subcommand", 1, RcapiControlSubcommand},
                          {"Message number", 2, 0},
                          {"Info", 2, CapiNoError},
                          {"Number of controllers", 2, Controllers},
                          {"B channels", 2, BChannels},
                          {"Global options: internal controller", 1, 1}});
  return Framed(Framing, PaddedTo(std::move(Body), RcapiProfileAnswerLength));
}

// Body comes without its framing. ApplID is filled in even if the message is no control request;
// What then stays as ControlRequest sets it at the start.
ControlRequest ReadControlRequest(RemoteFraming Framing, std::string_view Body) {
  ControlRequest R;
  ByteReader Head(Body);
  Head.Skip(2);
  R.ApplID = Head.Le16();
  const uint8_t Command = Head.U8();
  const uint8_t Subcommand = Head.U8();
  if (!Head.Ok()) return R;
  if (Framing == RemoteFraming::Fritzbox) {
    if (Command != FritzboxControlCommand || Subcommand != FritzboxControlReq) return R;
    ByteReader In(Body);
    // The header (8), the control word (2) and the count of octets that follow (1) come first, so
    // the function stands at octet 11.
    In.Skip(11);
    R.Function = In.Le16();
    if (!In.Ok()) {
      R.What = ControlRequest::Short;
      return R;
    }
    In.Skip(1);  // the arguments' length
    switch (R.Function) {
      case FritzboxFunctionRegister:
        R.What = ControlRequest::Register;
        R.Args.MaxLogicalConnection = In.Le16();
        R.Args.MaxBDataBlocks = In.Le16();
        R.Args.MaxBDataLen = In.Le16();
        break;
      case FritzboxFunctionRelease:
        R.What = ControlRequest::Release;
        break;
      case FritzboxFunctionGetProfile:
        R.What = ControlRequest::GetProfile;
        R.Controller = In.Le16();
        break;
      default:
        R.What = ControlRequest::Unknown;
    }
    return R;
  }
  if (Subcommand != RcapiControlSubcommand) return R;
  // An rcapi request has no function word; its command octet says what is asked.
  R.Function = Command;
  if (Command == RcapiRegisterReq) {
    R.What = ControlRequest::Register;
    ByteReader In(Body);
    In.Skip(12);
    R.Args.MessageBufferSize = In.Le16();
    R.Args.MaxLogicalConnection = In.Le16();
    R.Args.MaxBDataBlocks = In.Le16();
    R.Args.MaxBDataLen = In.Le16();
  } else if (Command == RcapiGetProfileReq) {
    R.What = ControlRequest::GetProfile;
  } else {
    R.What = ControlRequest::Unknown;
  }
  return R;
}

// Keeps nothing between calls: after NeedMore the caller adds octets and calls again with the same
// ones in front. A wrong type octet or a length too short for the answer gives Bad before the rest
// has come. Out and Used count only with Done.
AnswerRead ReadRegisterAnswer(RemoteFraming Framing, std::string_view Buffered, RegisterAnswer& Out, size_t& Used) {
  ByteReader In(Buffered);
  size_t Length;
  if (Framing == RemoteFraming::Fritzbox) {
    const uint8_t Type = In.U8();
    Length = In.U8();
    if (!In.Ok()) return AnswerRead::NeedMore;
    if (Type != FritzboxTypeOctet || Length < FritzboxRegisterAnswerLength) return AnswerRead::Bad;
  } else {
    const size_t Total = In.Be16();
    if (!In.Ok()) return AnswerRead::NeedMore;
    // The length counts itself, so the shortest is 2 + 10 = 12. The check also keeps the
    // subtraction below from wrapping.
    if (Total < 2 + RcapiRegisterAnswerLength) return AnswerRead::Bad;
    Length = Total - 2;
  }
  ByteReader Body = In.Sub(Length);
  if (!In.Ok()) return AnswerRead::NeedMore;
  Body.Skip(2);
  const uint16_t ApplID = Body.Le16();
  const uint8_t Command = Body.U8();
  const uint8_t Subcommand = Body.U8();
  if (Framing == RemoteFraming::Fritzbox) {
    if (Command != FritzboxControlCommand || Subcommand != FritzboxControlConf) return AnswerRead::Bad;
    // Six octets of the body have been read, and the info stands at octet 16; with rcapi it stands
    // at 8.
    Body.Skip(16 - 6);
  } else {
    if (Command != RcapiRegisterConf || Subcommand != RcapiControlSubcommand) return AnswerRead::Bad;
    Body.Skip(8 - 6);
  }
  Out.ApplID = ApplID;
  Out.Info = Body.Le16();
  // The end of the whole frame, not of the info, so a longer answer leaves nothing behind for the
  // deframer to trip over.
  Used = In.Position();
  return Body.Ok() ? AnswerRead::Done : AnswerRead::Bad;
}

// --- the deframer ------------------------------------------------------------

TRemoteDeframer::TRemoteDeframer(RemoteFraming Framing, Limits L) : FFraming(Framing), FLimits(L) {}

void TRemoteDeframer::Append(const void* Data, size_t Size) {
  const auto* P = static_cast<const char*>(Data);
  // The rest of an oversized message is skipped as it comes.
  const size_t Skipped = std::min(FSkip, Size);
  FSkip -= Skipped;
  P += Skipped;
  Size -= Skipped;
  if (Size == 0) return;
  // What was taken goes before the buffer grows.
  if (FStart > 0 && (FStart >= FBuffer.size() / 2 || FStart >= 65536)) {
    // The erase moves the rest to the front. Waiting until half the buffer or 64 KiB is taken
    // keeps the same octets from being moved for every single message.
    FBuffer.erase(0, FStart);
    FStart = 0;
  }
  FBuffer.append(P, Size);
}

// Only moves the start; the octets taken stay until Append erases them, unless nothing is left and
// the buffer can be cleared at once.
void TRemoteDeframer::Consume(size_t Count) {
  FStart += Count;
  if (FStart >= FBuffer.size()) {
    FBuffer.clear();
    FStart = 0;
  }
}

// Tells whether the peer still owes octets, which the stall bound in WaitForSignal rests on. Ask
// after Next has returned None, since a whole message not yet taken counts as well.
bool TRemoteDeframer::InMessage() const {
  if (FSkip > 0) return true;
  if (!FOutOfStep) return !Buffered().empty();
  // Out of step, only a place where a message may begin counts.
  return !Buffered().empty() && Candidate(Buffered()) != 0;
}

// Gives 1 if a message begins at the first octet, 0 if not, -1 if there are too few octets to
// tell. A 1 needs the framing and six octets of header, 9 with fritzbox and 8 with rcapi; a wrong
// type octet is refused after one.
int TRemoteDeframer::Candidate(std::string_view Octets) const {
  ByteReader In(Octets);
  size_t Length;
  if (FFraming == RemoteFraming::Fritzbox) {
    if (In.U8() != FritzboxTypeOctet) return In.Ok() ? 0 : -1;
    Length = In.Le16();
  } else {
    const size_t Total = In.Be16();
    if (In.Ok() && Total < 2 + CapiHeaderLength) return 0;
    Length = Total - 2;
  }
  const size_t TotalLength = In.Le16();
  In.Skip(2);  // ApplID
  In.Skip(1);  // Command
  const uint8_t Subcommand = In.U8();
  if (!In.Ok()) return -1;
  if (!FLimits.MessagesCarryTotal) return 1;
  // Frame octets look like a header now and then (a Q.921 frame 00 81 7F
  // read as an rcapi length of 129 and a Total length of 127): a place where
  // a message begins also has a subcommand of CAPI (REQ, CONF, IND, RESP).
  const bool CapiSubcommand = Subcommand >= CapiReq && Subcommand <= CapiResp;
  return Length >= CapiHeaderLength && TotalLength == Length && CapiSubcommand ? 1 : 0;
}

// Drops one octet at a time until a message begins at the front. An undecided place is kept, and
// the next call looks at it again with what has come since.
bool TRemoteDeframer::Hunt() {
  for (;;) {
    const std::string_view Rest = Buffered();
    if (Rest.empty()) return false;
    const int C = Candidate(Rest);
    if (C == 1) {
      FOutOfStep = false;
      return true;
    }
    if (C == -1) return false;  // perhaps a message: wait for more
    Consume(1);
  }
}

// Takes at most one item from the front; None means that more octets are needed. Message is
// written only for Item::Message. Dropped is the length of a dropped message without its framing,
// and 1 for Foreign.
TRemoteDeframer::Item TRemoteDeframer::Next(std::string& Message, size_t& Dropped) {
  Dropped = 0;
  if (FSkip > 0) return Item::None;
  if (FOutOfStep && !Hunt()) return Item::None;
  const std::string_view Rest = Buffered();
  ByteReader In(Rest);
  size_t Length;
  if (FFraming == RemoteFraming::Fritzbox) {
    const uint8_t Type = In.U8();
    Length = In.Le16();
    if (!In.Ok()) return Item::None;
    if (Type != FritzboxTypeOctet) {
      FOutOfStep = true;
      Dropped = 1;
      Consume(1);
      return Item::Foreign;
    }
  } else {
    const size_t Total = In.Be16();
    if (!In.Ok()) return Item::None;
    // An rcapi length beyond the limit is taken as such only where the
    // message's own Total length agrees (a fritzbox type octet read as a
    // length's high octet would skip 32 KiB otherwise).
    const int C = Total < 2 ? 0 : Total - 2 > FLimits.MaxMessage ? Candidate(Rest) : 1;
    if (C == -1) return Item::None;
    if (C == 0) {
      FOutOfStep = true;
      Dropped = 1;
      Consume(1);
      return Item::Foreign;
    }
    Length = Total - 2;
  }
  const size_t Framing = FramingLength(FFraming);
  if (Length > FLimits.MaxMessage) {
    Dropped = Length;
    // The message need not be complete to be dropped, so it never piles up in the buffer. With
    // fritzbox, a Length of 5000 and 1000 octets here, FSkip becomes 5003 - 1000 = 4003.
    const size_t Here = std::min(Rest.size(), Framing + Length);
    FSkip = Framing + Length - Here;
    Consume(Here);
    return Item::Oversized;
  }
  if (Rest.size() < Framing + Length) return Item::None;
  const std::string_view Body = Rest.substr(Framing, Length);
  ByteReader Head(Body);
  const size_t TotalLength = Head.Le16();
  const bool Bad = FLimits.MessagesCarryTotal && (Length < CapiHeaderLength || !Head.Ok() || TotalLength != Length);
  // The framing's length is taken as the right one, so the next message is looked for directly
  // behind this one and no hunt begins.
  if (Bad) {
    Dropped = Length;
    Consume(Framing + Length);
    return Item::Malformed;
  }
  // Copied before Consume, which may clear the buffer that Body points into.
  Message.assign(Body);
  Consume(Framing + Length);
  return Item::Message;
}

}  // namespace velmar
