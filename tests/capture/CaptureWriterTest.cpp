// Writing captures: the octets of the file, the round trip through the
// reader, frames the format cannot hold, and failing disks.
#include <gtest/gtest.h>

#include "CaptureFiles.h"

namespace velmar::test {
namespace {

using ::testing::HasSubstr;

// Writes small captures through CaptureWriter and checks them in two ways: against octets spelled
// out in hex, and through ReadCapture, whose frames come back as the text that Describe gives.
// Frame builds the input and WriteAll takes a list of frames through Create, Write and Close,
// while the limit and failure tests drive the writer step by step to see its return values. A
// refused frame costs just that frame, a failed disk is final, and nothing can be written after
// Close.
CapturedFrame Frame(int64_t TimeUsec, int32_t Direction, std::string Octets) {
  CapturedFrame F;
  F.TimeUsec = TimeUsec;
  F.MessageDirection = Direction;
  F.Frame = std::move(Octets);
  return F;
}

// Returns an empty string on success and otherwise the first failure as text, so that a test
// comparing with an empty string shows the reason. Close belongs to the check, because a write
// error may surface there first.
std::string WriteAll(const std::string& Path, int LinkType, const std::vector<CapturedFrame>& Frames) {
  std::string Error;
  auto Writer = CaptureWriter::Create(Path, LinkType, Error);
  if (!Writer) return Error;
  for (const CapturedFrame& F : Frames)
    if (!Writer->Write(F)) return "refused: " + Describe(F);
  if (!Writer->Close()) return Writer->Error();
  return {};
}

TEST(CaptureWriterFormat, FileHoldsTheseOctets) {
  struct Case {
    int LinkType;
    std::string Expected;
  };
  // The link types differ in the record data: 177 (b1) puts a 16-octet pseudo-header before the
  // frame, 203 (cb) stores the bare frame. The same 3-octet frame therefore counts as 19 (13 hex)
  // or as 3 octets. Its time is split into little-endian seconds and microseconds:
  // 1772452808123456 gives 1772452808 (c8 7b a5 69) and 123456 (40 e2 01 00).
  const Case Cases[] = {
      {LinkTypeLinuxLapd,
       "d4 c3 b2 a1 02 00 04 00 00 00 00 00 00 00 00 00 ff ff 00 00 b1 00 00 00 "  // file header
       "c8 7b a5 69 40 e2 01 00 13 00 00 00 13 00 00 00 "                          // record header
       "00 00 ff fe 00 01 00 00 00 00 00 00 00 00 00 30 "                          // packet type 0: to us
       "02 01 7f "
       "c9 7b a5 69 00 00 00 00 13 00 00 00 13 00 00 00 "
       "00 04 ff fe 00 01 00 00 00 00 00 00 00 00 00 30 "  // packet type 4: sent by us
       "00 01 73"},
      {LinkTypeLapd,
       "d4 c3 b2 a1 02 00 04 00 00 00 00 00 00 00 00 00 ff ff 00 00 cb 00 00 00 "
       "c8 7b a5 69 40 e2 01 00 03 00 00 00 03 00 00 00 02 01 7f "
       "c9 7b a5 69 00 00 00 00 03 00 00 00 03 00 00 00 00 01 73"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.LinkType);
    TempDir Dir;
    const std::string Path = Dir.Path("f.pcap");
    ASSERT_EQ(WriteAll(Path, C.LinkType,
                       {Frame(1772452808123456, 1, Hex("02 01 7f")), Frame(1772452809000000, 0, Hex("00 01 73"))}),
              "");
    EXPECT_EQ(ToHex(ReadFile(Path)), ToHex(Hex(C.Expected)));
  }
}

TEST(CaptureWriterRoundTrip, ReaderGetsBackWhatWasWritten) {
  const std::vector<CapturedFrame> Frames = {
      Frame(0, 0, Hex("fc ff 03 0f 5a 3c 01 ff")),
      Frame(999999, 1, Hex("fe ff 03 0f 5a 3c 02 81")),
      Frame(1772439240000001, 0, Hex("00 81 7f")),
      Frame(1772439240500000, 1, ""),                                                  // empty frame
      Frame(1772439241000000, 1, std::string("\x02\x81\x00\x00\x08\x01\x00\x00", 8)),  // zero octets inside
      Frame(1772439242000000, 0, std::string(260, '\xA5')),                            // longest I frame
      Frame(4294967295999999, 2, Hex("02 81 01 01")),  // last second of pcap; any non-zero
  };
  struct Case {
    int LinkType;
    bool KeepsDirection;
  };
  for (const Case C : {Case{LinkTypeLinuxLapd, true}, Case{LinkTypeLapd, false}}) {
    SCOPED_TRACE(C.LinkType);
    TempDir Dir;
    const std::string Path = Dir.Path("r.pcap");
    ASSERT_EQ(WriteAll(Path, C.LinkType, Frames), "");
    std::vector<std::string> Expected;
    for (CapturedFrame F : Frames) {
      // The pseudo-header tells just two sides apart, so the direction 2 comes back as 1. The bare
      // link type has no place for a direction, and the reader then reports 0.
      F.MessageDirection = C.KeepsDirection && F.MessageDirection != 0 ? 1 : 0;
      Expected.push_back(Describe(F));
    }
    const ReadResult R = ReadCapture(Path);
    ASSERT_TRUE(R.Opened) << R.OpenError;
    EXPECT_EQ(R.LinkType, C.LinkType);
    EXPECT_EQ(R.Frames, Expected);
    EXPECT_EQ(R.Error, "");
    EXPECT_EQ(R.Warning, "");
  }
}

TEST(CaptureWriterLimits, FramesTheFormatCannotHoldAreRefusedAndTheFileStaysSound) {
  struct Case {
    const char* Label;
    int LinkType;
    CapturedFrame F;
    bool Accepted;
  };
  // Record data may be 65535 octets long (the ff ff of the file header). Behind the pseudo-header
  // 65519 + 16 = 65535 still fits and 65520 + 16 = 65536 does not. Seconds are an unsigned 32-bit
  // field, which has no room for -1 or 4294967296.
  const Case Cases[] = {
      {"largest frame after the pseudo-header", LinkTypeLinuxLapd, Frame(1, 0, std::string(65519, 'a')), true},
      {"one octet more", LinkTypeLinuxLapd, Frame(1, 0, std::string(65520, 'a')), false},
      {"largest bare frame", LinkTypeLapd, Frame(1, 0, std::string(65535, 'a')), true},
      {"one octet more, bare", LinkTypeLapd, Frame(1, 0, std::string(65536, 'a')), false},
      {"before 1970", LinkTypeLinuxLapd, Frame(-1, 0, "x"), false},
      {"after the last second of pcap", LinkTypeLinuxLapd, Frame(int64_t{4294967296} * 1000000, 0, "x"), false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    TempDir Dir;
    const std::string Path = Dir.Path("l.pcap");
    std::string Error;
    auto Writer = CaptureWriter::Create(Path, C.LinkType, Error);
    ASSERT_NE(Writer, nullptr) << Error;
    EXPECT_EQ(Writer->Write(C.F), C.Accepted);
    EXPECT_TRUE(Writer->Write(Frame(5000000, 1, Hex("02 01 7f")))) << "a refused frame must not stop the writer";
    EXPECT_TRUE(Writer->Close()) << Writer->Error();
    EXPECT_FALSE(Writer->Write(Frame(6000000, 1, "late"))) << "nothing is written after Close";
    const ReadResult R = ReadCapture(Path);
    ASSERT_TRUE(R.Opened) << R.OpenError;
    EXPECT_EQ(R.Error, "");
    // The good frame at 5000000 is there in either case, so a refused frame leaves one record and
    // an accepted one leaves two. The late frame must not add to that.
    EXPECT_EQ(R.Frames.size(), C.Accepted ? 2u : 1u);
    EXPECT_EQ(R.Frames.back(), "5000000 " + std::string(C.LinkType == LinkTypeLapd ? "0" : "1") + " 02 01 7f");
  }
}

TEST(CaptureWriterErrors, FailuresNameTheFileAndTheReason) {
  TempDir Dir;
  std::string Error;
  const std::string Missing = Dir.Path("no-such-folder/x.pcap");
  EXPECT_EQ(CaptureWriter::Create(Missing, LinkTypeLinuxLapd, Error), nullptr);
  EXPECT_THAT(Error, HasSubstr("\u00bb" + Missing + "\u00ab kann nicht angelegt werden: ihr Ordner existiert nicht"));

  const std::string Ethernet = Dir.Path("eth.pcap");
  EXPECT_EQ(CaptureWriter::Create(Ethernet, 1, Error), nullptr);
  EXPECT_THAT(Error, HasSubstr("\u00bb" + Ethernet + "\u00ab"));
  EXPECT_THAT(Error, HasSubstr("Verbindungstyp 1 kann nicht geschrieben werden"));
  EXPECT_FALSE(std::filesystem::exists(Ethernet)) << "a refused link type leaves no file behind";
}

TEST(CaptureWriterErrors, FullDiskIsReportedByClose) {
  ASSERT_TRUE(std::filesystem::exists("/dev/full"));
  std::string Error;
  // The device opens normally and fails writes for lack of space, so Create is expected to succeed
  // and the error to come later.
  auto Writer = CaptureWriter::Create("/dev/full", LinkTypeLinuxLapd, Error);
  ASSERT_NE(Writer, nullptr) << Error;
  bool AllAccepted = true;
  // Up to 5000 records of 16 + 16 + 40 = 72 octets, 360000 in all. Whether a Write already reports
  // the full disk or Close is the first to do so is left open: the loop stops at the first
  // refusal, and the checks below hold either way.
  for (int I = 0; I < 5000 && AllAccepted; ++I) AllAccepted = Writer->Write(Frame(I, 0, std::string(40, 'f')));
  EXPECT_FALSE(Writer->Close());
  EXPECT_THAT(Writer->Error(), HasSubstr("\u00bb/dev/full\u00ab kann nicht geschrieben werden"));
  EXPECT_THAT(Writer->Error(), HasSubstr("kein Platz mehr"));
  EXPECT_FALSE(Writer->Close()) << "a failed file stays failed";
}

}  // namespace
}  // namespace velmar::test
