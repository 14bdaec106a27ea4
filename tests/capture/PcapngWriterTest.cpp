// The pcapng writer: what libpcap's reader (through CaptureReader) and
// tshark read back, the blocks and their options, a file and a pipe read
// while they are written, frames the format cannot hold, and failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "CaptureFiles.h"
#include "capture/PcapngWriter.h"
#include "util/Bytes.h"

namespace velmar::test {
namespace {

using ::testing::HasSubstr;

// Checks PcapngWriter with three readers: ReadCapture, the small block parser below, and tshark
// where it is installed. Tests write frames and compare what is read with the text from Expected
// or with octets. Blocks cuts a file or the contents of a pipe into types and bodies; Options
// reads the list behind the fixed part of a body, so its caller must know where that part ends.
// The writer puts out its section and interface blocks on creation, then one packet block per
// frame without holding it back. A refused frame leaves it usable, a failed write does not.
const PcapngWriter::Source TestSource{"CAPI-Controller 1", "D-Kanal-Trace über CAPI", "velmar-test 1.0"};

struct Written {
  int64_t TimeUsec;
  int32_t Direction;
  std::string Octets;
};

// Frames of either side, a sub-second time, an empty frame and the longest
// one a CAPI trace record can carry.
std::vector<Written> SampleFrames() {
  // The first two times are one microsecond apart, so a reader or writer that loses precision
  // makes them equal.
  return {
      {1772452808123456, 1, Hex("02 01 7f")},
      {1772452808123457, 0, Hex("00 01 73")},
      {1772452809000000, 0, Hex("02 01 00 00 08 01 05 05 a1")},
      {1772452810999999, 1, std::string()},
      {1772452811000001, 1, std::string(65506, '\x5a')},
  };
}

// Reports failures without stopping the test, as googletest allows ASSERT macros only in functions
// that return void. The result can thus be null, and callers must assert it before use.
std::unique_ptr<PcapngWriter> CreateOrFail(const std::string& Path) {
  std::string Error;
  auto Writer = PcapngWriter::Create(Path, TestSource, Error);
  EXPECT_TRUE(Writer) << Error;
  EXPECT_EQ(Error, "");
  return Writer;
}

// Goes through Describe, as the frames in a ReadResult are compared in that form.
std::string Expected(const Written& W) {
  CapturedFrame F;
  F.TimeUsec = W.TimeUsec;
  F.MessageDirection = W.Direction;
  F.Frame = W.Octets;
  return Describe(F);
}

// The blocks of a little-endian pcapng file: type and body.
std::vector<std::pair<uint32_t, std::string>> Blocks(const std::string& File) {
  // A block is its type, its total length, the body and the total length again, so the body takes
  // Total - 12 octets. On a malformed block the test fails and the blocks read up to there are
  // returned; callers check the count before they index.
  std::vector<std::pair<uint32_t, std::string>> Out;
  ByteReader In(File);
  while (!In.AtEnd()) {
    const uint32_t Type = In.Le32();
    const uint32_t Total = In.Le32();
    // A length below 12 has to be caught before the subtraction below: 8 - 12 would wrap to
    // 4294967292 in unsigned arithmetic.
    if (!In.Ok() || Total < 12 || Total % 4 != 0) {
      ADD_FAILURE() << "bad block length " << Total;
      break;
    }
    const std::string Body(In.Bytes(Total - 12));
    if (In.Le32() != Total || !In.Ok()) {
      ADD_FAILURE() << "block of type " << Type << " does not end with its length";
      break;
    }
    Out.emplace_back(Type, Body);
  }
  return Out;
}

// code -> value of the options from Offset on.
std::map<unsigned, std::string> Options(const std::string& Body, size_t Offset) {
  // Offset is where the fixed part of the body ends, padding included. If a code occurs twice, the
  // last value stays.
  std::map<unsigned, std::string> Out;
  ByteReader In(std::string_view(Body).substr(Offset));
  for (;;) {
    const unsigned Code = In.Le16();
    const unsigned Length = In.Le16();
    // Code 0 ends the list. A list without that end mark runs into the end of the body and fails
    // the check after the loop.
    if (!In.Ok() || Code == 0) break;
    Out[Code] = std::string(In.Bytes(Length));
    // Values are padded to a multiple of 4, which Length does not count: 15 octets are followed by
    // 1 and 17 by 3. The outer remainder turns the 4 that a length of 4 would give into 0.
    In.Skip((4 - Length % 4) % 4);
  }
  EXPECT_TRUE(In.Ok()) << "options run past their block";
  return Out;
}

TEST(PcapngWriterRoundTrip, LibpcapReadsBackFramesTimesAndDirections) {
  TempDir Dir;
  const std::string Path = Dir.Path("f.pcapng");
  auto Writer = CreateOrFail(Path);
  ASSERT_TRUE(Writer);
  std::vector<std::string> Want;
  for (const Written& W : SampleFrames()) {
    EXPECT_TRUE(Writer->Write(W.TimeUsec, W.Direction, W.Octets));
    Want.push_back(Expected(W));
  }
  EXPECT_TRUE(Writer->Close());
  // The counter has to include the empty frame, which is a valid record.
  EXPECT_EQ(Writer->FramesWritten(), Want.size());

  const ReadResult R = ReadCapture(Path);
  ASSERT_TRUE(R.Opened) << R.OpenError;
  EXPECT_EQ(R.LinkType, LinkTypeLinuxLapd);
  EXPECT_EQ(R.Frames, Want);
  EXPECT_EQ(R.Error, "");
  EXPECT_EQ(R.Warning, "");
}

TEST(PcapngWriterFormat, BlocksCarryTheSourceTheResolutionAndTheDirection) {
  TempDir Dir;
  const std::string Path = Dir.Path("f.pcapng");
  auto Writer = CreateOrFail(Path);
  ASSERT_TRUE(Writer);
  Writer->Write(1772452808123456, 1, Hex("02 01 7f"));
  Writer->Write(1772452808123457, 0, Hex("00 01 73 00 11"));
  Writer->Close();

  const auto B = Blocks(ReadFile(Path));
  ASSERT_EQ(B.size(), 4u);
  EXPECT_EQ(B[0].first, 0x0A0D0D0Au);
  // The byte-order mark 1a2b3c4d in little-endian order, version 1.0, and a section length of all
  // ones, which in pcapng means that no length is given. A stream can carry this, since nothing
  // has to be filled in afterwards. Options follow at offset 16.
  EXPECT_EQ(ToHex(B[0].second.substr(0, 16)), "4d 3c 2b 1a 01 00 00 00 ff ff ff ff ff ff ff ff");
  EXPECT_EQ(Options(B[0].second, 16)[4], "velmar-test 1.0");

  EXPECT_EQ(B[1].first, 1u);
  EXPECT_EQ(ToHex(B[1].second.substr(0, 8)), "b1 00 00 00 00 00 04 00");  // 177, snapshot length 262144
  auto If = Options(B[1].second, 8);
  EXPECT_EQ(If[2], "CAPI-Controller 1");
  EXPECT_EQ(If[3], "D-Kanal-Trace über CAPI");
  // The exponent of the time unit: 6 stands for 10^-6 seconds, the unit in which Write takes its
  // times.
  EXPECT_EQ(ToHex(If[9]), "06");

  struct Packet {
    std::string Header;  // interface, time, lengths
    std::string Data;    // pseudo-header and frame
    std::string Flags;   // epb_flags
  };
  // A packet block stores its 64-bit time as two 32-bit halves, the upper one first, each
  // little-endian. 1772452808123456 is 00064c09 54026440 hex, hence 09 4c 06 00 and 40 64 02 54;
  // the second frame, a microsecond later, ends in 41. Both lengths include the pseudo-header: 16
  // + 3 = 19 (13 hex) and 16 + 5 = 21 (15 hex). Flags 1 mean inbound and 2 outbound.
  const Packet Want[] = {
      {"00 00 00 00 09 4c 06 00 40 64 02 54 13 00 00 00 13 00 00 00",
       "00 00 ff fe 00 01 00 00 00 00 00 00 00 00 00 30 02 01 7f", "01 00 00 00"},
      {"00 00 00 00 09 4c 06 00 41 64 02 54 15 00 00 00 15 00 00 00",
       "00 04 ff fe 00 01 00 00 00 00 00 00 00 00 00 30 00 01 73 00 11", "02 00 00 00"},
  };
  for (int I = 0; I < 2; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(B[2 + I].first, 6u);
    const std::string& Body = B[2 + I].second;
    EXPECT_EQ(ToHex(Body.substr(0, 20)), Want[I].Header);
    const size_t DataLength = Hex(Want[I].Data).size();
    EXPECT_EQ(ToHex(Body.substr(20, DataLength)), Want[I].Data);
    // The data is padded to a multiple of 4 before the options: 19 octets take (19 + 3) / 4 * 4 =
    // 20, so the options start at 40, and 21 octets take 24, so they start at 44.
    EXPECT_EQ(ToHex(Options(Body, 20 + (DataLength + 3) / 4 * 4)[2]), Want[I].Flags);
  }
}

// tshark, where installed, reads the same frames, times, lengths (without
// the pseudo-header, which it takes apart), directions and interface.
TEST(PcapngWriterRoundTrip, TsharkReadsTheSameFrames) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark installed";
  TempDir Dir;
  const std::string Path = Dir.Path("f.pcapng");
  auto Writer = CreateOrFail(Path);
  ASSERT_TRUE(Writer);
  std::string Want;
  for (const Written& W : SampleFrames()) {
    if (W.Octets.size() > 1000) continue;  // tshark's hex would be long; libpcap's test has it
    Writer->Write(W.TimeUsec, W.Direction, W.Octets);
    char Line[128];
    // The first sample frame gives 1772452808.123456000, 3, 0x00000001 and the interface name,
    // separated by tabs. The three zeros fill up the microseconds to tshark's nine digits.
    std::snprintf(Line, sizeof Line, "%lld.%06lld000\t%zu\t%s\t%s\n", static_cast<long long>(W.TimeUsec / 1000000),
                  static_cast<long long>(W.TimeUsec % 1000000), W.Octets.size(),
                  W.Direction ? "0x00000001" : "0x00000002", TestSource.Name.c_str());
    Want += Line;
  }
  Writer->Close();
  const std::string Out = Dir.Path("tshark.txt");
  // HOME points into the temporary folder, so that personal tshark settings cannot change the
  // output.
  const std::string Command = "HOME=" + Dir.Path("") + " tshark -r '" + Path +
                              "' -T fields -E separator=/t -e frame.time_epoch -e frame.len"
                              " -e frame.packet_flags_direction -e frame.interface_name >'" +
                              Out + "' 2>/dev/null";
  ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
  EXPECT_EQ(ReadFile(Out), Want);  // tshark shows nanoseconds

  // And the direction LAPD itself takes from the pseudo-header (1: network
  // to user); an empty frame has no LAPD part.
  const std::string Sides = Dir.Path("sides.txt");
  ASSERT_EQ(std::system(("HOME=" + Dir.Path("") + " tshark -r '" + Path + "' -T fields -e lapd.direction >'" + Sides +
                         "' 2>/dev/null")
                            .c_str()),
            0);
  std::string WantSides;
  for (const Written& W : SampleFrames())
    if (W.Octets.size() <= 1000) WantSides += W.Octets.empty() ? "\n" : W.Direction ? "1\n" : "0\n";
  EXPECT_EQ(ReadFile(Sides), WantSides);
}

TEST(PcapngWriterStreaming, AGrowingFileHoldsEveryFrameWrittenSoFar) {
  TempDir Dir;
  const std::string Path = Dir.Path("f.pcapng");
  auto Writer = CreateOrFail(Path);
  ASSERT_TRUE(Writer);
  // The reader already finds a valid file that merely has no records, so the section and interface
  // blocks must have been written by Create.
  EXPECT_EQ(ReadCapture(Path).Error,
            "Die Datei \u00bb" + Path + "\u00ab enthält keine LAPD-Rahmen: sie enthält keinen Datensatz.");
  std::vector<std::string> Want;
  for (const Written& W : SampleFrames()) {
    // The file is opened and read anew after every frame. If Write kept a frame in a buffer, the
    // last entry of Want would be missing.
    ASSERT_TRUE(Writer->Write(W.TimeUsec, W.Direction, W.Octets));
    Want.push_back(Expected(W));
    // Read while the writer is still open: nothing is held back.
    const ReadResult R = ReadCapture(Path);
    EXPECT_EQ(R.Frames, Want);
    EXPECT_EQ(R.Error, "");
  }
}

TEST(PcapngWriterStreaming, EachFrameReachesThePipeAsAWholeBlockAtOnce) {
  int Pipe[2];
  // Without O_NONBLOCK the read in Drain would wait forever on an empty pipe, because the writing
  // end stays open. With it the read returns -1 and the loop ends.
  ASSERT_EQ(::pipe2(Pipe, O_NONBLOCK), 0);
  // A pipe holds 64 KiB by default; enough for these frames one at a time.
  std::string Error;
  auto Writer = PcapngWriter::OnDescriptor(Pipe[1], "Die Röhre", TestSource, Error);
  ASSERT_TRUE(Writer) << Error;
  const auto Drain = [&] {
    std::string Got;
    char Buffer[4096];
    ssize_t N;
    while ((N = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0) Got.append(Buffer, static_cast<size_t>(N));
    return Got;
  };
  const auto Head = Blocks(Drain());
  ASSERT_EQ(Head.size(), 2u);  // section and interface, before any frame
  for (const char* Frame : {"02 01 7f", "00 01 73", "02 01 01 02 08 01 85 07"}) {
    SCOPED_TRACE(Frame);
    ASSERT_TRUE(Writer->Write(1772452808000000, 0, Hex(Frame)));
    const auto Got = Blocks(Drain());
    ASSERT_EQ(Got.size(), 1u);
    EXPECT_EQ(Got[0].first, 6u);
    // The frame begins at 36: 20 octets of fixed fields and 16 of pseudo-header. Its length is
    // taken from the expected text, which leaves out the padding and the options.
    EXPECT_EQ(ToHex(Got[0].second.substr(36, Hex(Frame).size())), Frame);
  }
  // Destroying the writer must not close the descriptor. F_GETFD would give -1 for a closed one; 0
  // means open and without the close-on-exec flag, which pipe2 was not asked to set.
  Writer.reset();
  EXPECT_EQ(::fcntl(Pipe[1], F_GETFD), 0) << "a descriptor handed in stays open";
  ::close(Pipe[0]);
  ::close(Pipe[1]);
}

TEST(PcapngWriterLimits, FramesTheFormatCannotHoldAreRefusedAndTheFileStaysSound) {
  TempDir Dir;
  const std::string Path = Dir.Path("f.pcapng");
  auto Writer = CreateOrFail(Path);
  ASSERT_TRUE(Writer);
  EXPECT_TRUE(Writer->Write(1000000, 1, Hex("02 01 7f")));
  EXPECT_FALSE(Writer->Write(-1, 1, Hex("02 01 7f")));
  // The 16 octets of pseudo-header count towards SnapLength: a frame of SnapLength - 15 comes to
  // one octet too many, and SnapLength - 16 in the next call fits exactly.
  EXPECT_FALSE(Writer->Write(1000000, 1, std::string(PcapngWriter::SnapLength - 15, 'x')));
  EXPECT_TRUE(Writer->Write(2000000, 0, std::string(PcapngWriter::SnapLength - 16, 'y')));
  // Refusals have their own counter and do not put the writer into the failed state.
  EXPECT_FALSE(Writer->Failed());
  EXPECT_TRUE(Writer->Close());
  EXPECT_EQ(Writer->FramesWritten(), 2u);
  EXPECT_EQ(Writer->FramesRefused(), 2u);
  const ReadResult R = ReadCapture(Path);
  ASSERT_EQ(R.Frames.size(), 2u);
  EXPECT_EQ(R.Frames[0], "1000000 1 02 01 7f");
  EXPECT_EQ(R.Error, "");
}

TEST(PcapngWriterErrors, FailuresNameTheTargetAndTheReason) {
  TempDir Dir;
  std::string Error;
  EXPECT_FALSE(PcapngWriter::Create(Dir.Path("missing/f.pcapng"), TestSource, Error));
  EXPECT_EQ(Error, "Die Datei \u00bb" + Dir.Path("missing/f.pcapng") +
                       "\u00ab kann nicht angelegt werden: Datei oder Ordner nicht vorhanden.");

  // Create itself fails here, as it writes the first blocks at once and so meets the full device
  // before any frame.
  EXPECT_FALSE(PcapngWriter::Create("/dev/full", TestSource, Error));
  EXPECT_EQ(Error,
            "Die Datei \u00bb/dev/full\u00ab kann nicht geschrieben werden: kein Platz mehr auf dem Datenträger.");

  // A pipe whose reader has gone: told apart from other failures, and the
  // writer stops.
  struct sigaction Ignore {
  }, Before{};
  // By default SIGPIPE would end the test process at the first write to the broken pipe. When it
  // is ignored, write returns an error that the writer can report. The earlier handling is kept in
  // Before and put back at the end.
  Ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &Ignore, &Before);
  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);
  // The reading end has to be open still at this point, since the section and interface blocks go
  // out during creation. It is closed afterwards, so that the frame is the first write to fail.
  auto Writer = PcapngWriter::OnDescriptor(Pipe[1], "Die Standardausgabe", TestSource, Error);
  ASSERT_TRUE(Writer) << Error;
  ::close(Pipe[0]);
  EXPECT_FALSE(Writer->Write(1000000, 1, Hex("02 01 7f")));
  EXPECT_TRUE(Writer->Failed());
  EXPECT_TRUE(Writer->ReaderGone());
  EXPECT_THAT(Writer->Error(), HasSubstr("Die Standardausgabe kann nicht geschrieben werden: "));
  // The failure is permanent: later frames are refused, Close reports it too, and the count stays
  // at 0.
  EXPECT_FALSE(Writer->Write(2000000, 1, Hex("02 01 7f")));
  EXPECT_FALSE(Writer->Close());
  EXPECT_EQ(Writer->FramesWritten(), 0u);
  ::close(Pipe[1]);
  sigaction(SIGPIPE, &Before, nullptr);
}

}  // namespace
}  // namespace velmar::test
