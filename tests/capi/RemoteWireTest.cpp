// The remote-CAPI wire: the deframer cuts any stream of octets into the same
// messages and drops however the octets arrive, and the control requests and
// answers of both framings read back as they were built.
#include "capi/RemoteWire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/Capi20.h"

namespace velmar {
namespace {

using Item = TRemoteDeframer::Item;

// A CAPI message of Length octets (Length >= 8) whose Total length is right.
std::string Message(size_t Length, char Fill = 'm') {
  std::string M;
  AppendCapiFields(M, {{"Total length", 2, static_cast<uint32_t>(Length)},
                       {"ApplID", 2, 1},
                       {"Command", 1, CapiManufacturer},
                       {"Subcommand", 1, CapiInd}});
  M.resize(Length, Fill);
  return M;
}

std::string Framed(RemoteFraming F, const std::string& M) {
  std::string Out;
  AppendFramed(Out, F, M);
  return Out;
}

struct Seen {
  Item What;
  std::string Octets;  // the message, for Item::Message
  bool operator==(const Seen&) const = default;
};

// Feeds Stream in pieces of Piece octets (0: all at once); everything seen.
std::vector<Seen> Deframe(RemoteFraming F, const std::string& Stream, size_t Piece, bool& InMessageAtEnd) {
  TRemoteDeframer D(F);
  std::vector<Seen> Out;
  std::string M;
  size_t Dropped = 0;
  const size_t Step = Piece == 0 ? Stream.size() : Piece;
  for (size_t At = 0; At < Stream.size(); At += Step) {
    const std::string Part = Stream.substr(At, Step);
    D.Append(Part.data(), Part.size());
    for (Item I = D.Next(M, Dropped); I != Item::None; I = D.Next(M, Dropped))
      Out.push_back({I, I == Item::Message ? M : std::string()});
  }
  InMessageAtEnd = D.InMessage();
  return Out;
}

struct StreamCase {
  const char* Name;
  RemoteFraming Framing;
  std::string Stream;
  std::vector<Seen> Expected;
  bool InMessageAtEnd;
};
void PrintTo(const StreamCase& C, std::ostream* Out) { *Out << C.Name; }

const std::string A = Message(8, 'a'), B = Message(30, 'b'), Big = Message(5000, 'x');
const std::string ShortTotal = std::string("\x04\x00\x01\x00", 4);
constexpr auto Fritz = RemoteFraming::Fritzbox;
constexpr auto Rcapi = RemoteFraming::Rcapi;

const StreamCase StreamCases[] = {
    {"FritzboxTwo", Fritz, Framed(Fritz, A) + Framed(Fritz, B), {{Item::Message, A}, {Item::Message, B}}, false},
    {"RcapiTwo", Rcapi, Framed(Rcapi, A) + Framed(Rcapi, B), {{Item::Message, A}, {Item::Message, B}}, false},
    {"FritzboxOversizedSkippedAsItComes",
     Fritz,
     Framed(Fritz, Big) + Framed(Fritz, A),
     {{Item::Oversized, ""}, {Item::Message, A}},
     false},
    {"RcapiOversizedSkippedAsItComes",
     Rcapi,
     Framed(Rcapi, Big) + Framed(Rcapi, A),
     {{Item::Oversized, ""}, {Item::Message, A}},
     false},
    {"TotalLengthDisagrees",
     Fritz,
     Framed(Fritz, B.substr(0, 20)) + Framed(Fritz, A),
     {{Item::Malformed, ""}, {Item::Message, A}},
     false},
    {"ShorterThanAHeader",
     Rcapi,
     Framed(Rcapi, ShortTotal) + Framed(Rcapi, A),
     {{Item::Malformed, ""}, {Item::Message, A}},
     false},
    // The other framing: out of step until a framed and a Total length agree.
    {"RcapiOnAFritzboxStream",
     Fritz,
     Framed(Rcapi, B) + Framed(Fritz, A),
     {{Item::Foreign, ""}, {Item::Message, A}},
     false},
    {"FritzboxOnAnRcapiStream",
     Rcapi,
     Framed(Fritz, B) + Framed(Rcapi, A),
     {{Item::Foreign, ""}, {Item::Message, A}},
     false},
    // Out of step, the frame 00 81 7F at a message's end reads as an rcapi
    // length of 129 and (with the next octet) a Total length of 127.
    {"FrameOctetsThatLookLikeAHeader",
     Rcapi,
     Framed(Fritz, Message(30).replace(24, 6, std::string("\x05\x00\x00\x00\x81\x7F", 6))) + Framed(Rcapi, A),
     {{Item::Foreign, ""}, {Item::Message, A}},
     false},
    {"RcapiLengthBelowTwo",
     Rcapi,
     std::string("\x00\x01", 2) + Framed(Rcapi, A),
     {{Item::Foreign, ""}, {Item::Message, A}},
     false},
    // Garbage alone is no message begun: a peer closing now closes between two.
    {"GarbageOnly", Fritz, "garbage", {{Item::Foreign, ""}}, false},
    {"HeaderOnly", Fritz, Framed(Fritz, A).substr(0, 2), {}, true},
    {"BodyCut", Rcapi, Framed(Rcapi, B).substr(0, 12), {}, true},
    {"OversizedCut", Fritz, Framed(Fritz, Big).substr(0, 100), {{Item::Oversized, ""}}, true},
};

class Deframer : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Deframer, SeesTheSameHoweverTheOctetsArrive) {
  const StreamCase& C = GetParam();
  for (size_t Piece : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{1000}}) {
    SCOPED_TRACE(Piece);
    bool InMessage = false;
    EXPECT_EQ(Deframe(C.Framing, C.Stream, Piece, InMessage), C.Expected);
    EXPECT_EQ(InMessage, C.InMessageAtEnd);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Deframer, ::testing::ValuesIn(StreamCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(RemoteWire, ControlRequestsAndAnswersReadBackInBothFramings) {
  for (RemoteFraming F : {Fritz, Rcapi}) {
    SCOPED_TRACE(RemoteFramingName(F));
    // The register request, as the server reads it.
    TRemoteDeframer D(F, {RemoteMaxMessage, false});
    const std::string Request = BuildRegisterRequest(F, {2048, 1, 10, 2048});
    D.Append(Request.data(), Request.size());
    std::string Body;
    size_t Dropped = 0;
    ASSERT_EQ(D.Next(Body, Dropped), Item::Message);
    const ControlRequest R = ReadControlRequest(F, Body);
    EXPECT_EQ(R.What, ControlRequest::Register);
    EXPECT_EQ(R.Args.MaxLogicalConnection, 1u);
    EXPECT_EQ(R.Args.MaxBDataBlocks, 10u);
    EXPECT_EQ(R.Args.MaxBDataLen, 2048u);
    // A CAPI message is no control request.
    EXPECT_EQ(ReadControlRequest(F, Message(32)).What, ControlRequest::NotControl);

    // The answer, as the client reads it: not before all of it has come.
    const std::string Answer = BuildRegisterAnswer(F, 42, CapiRegOSResourceErr) + "next";
    RegisterAnswer Read;
    size_t Used = 0;
    const size_t Whole = Answer.size() - 4;
    for (size_t Cut = 0; Cut < Whole; ++Cut)
      EXPECT_EQ(ReadRegisterAnswer(F, Answer.substr(0, Cut), Read, Used), AnswerRead::NeedMore) << Cut;
    ASSERT_EQ(ReadRegisterAnswer(F, Answer, Read, Used), AnswerRead::Done);
    EXPECT_EQ(Used, Whole);
    EXPECT_EQ(Read.Info, CapiRegOSResourceErr);
    if (F == Fritz) {
      EXPECT_EQ(Read.ApplID, 42u);
    }
    EXPECT_EQ(ReadRegisterAnswer(F, Framed(F, Message(32)), Read, Used), AnswerRead::Bad);
  }
  // Release: a request in the fritzbox framing, none in rcapi.
  const std::string Release = BuildReleaseRequest(Fritz, 5);
  EXPECT_EQ(ReadControlRequest(Fritz, Release.substr(3)).What, ControlRequest::Release);
  EXPECT_EQ(ReadControlRequest(Fritz, Release.substr(3)).ApplID, 5u);
  EXPECT_TRUE(BuildReleaseRequest(Rcapi, 5).empty());
}

}  // namespace
}  // namespace velmar
