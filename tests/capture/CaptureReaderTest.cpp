// Reading captures: link types and their pseudo-headers, both file formats,
// and every way a file can be wrong.
#include <gtest/gtest.h>

#include "CaptureFiles.h"

namespace velmar::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Expected lists spell these octets out as "02 01 7f", the text Describe() makes of them, so a
// change here has to be made in those strings too.
const std::string SabmeFrame = Hex("02 01 7f");
// Thirteen octets, long enough to be cut in the snapshot test, which keeps 6 of them in one case
// and 4 in the other and writes both remainders out by hand.
const std::string SetupFrame = Hex("00 81 00 00 08 01 05 05 04 03 80 90 a3");

// The link types that put a pseudo-header before the frame. LinkTypeLapd is left out because
// HeaderFor() gives it an empty header, so it has no packet type or address octet to test with.
constexpr int SllLinkTypes[] = {LinkTypeLinuxLapd, LinkTypeLinuxSll, LinkTypeLinuxSll2};

std::string Name(int LinkType) { return "link type " + std::to_string(LinkType); }

// --- Direction --------------------------------------------------------------

struct DirectionCase {
  unsigned PacketType;
  unsigned Address0;  // 0: the capturing station is on the user side
  int32_t Expected;   // 1: sent by the network side
};

// Two facts combine here. Packet types 3 and 4 mean the station's own side sent the frame, the
// others that the opposite side did; the address octet says which side the station is on. Type 4
// with address 0x00 gives 0, and a change to either one alone flips the result: type 0 with 0x00
// gives 1, type 4 with 0x01 gives 1, type 0 with 0x01 gives 0 again.
constexpr DirectionCase DirectionCases[] = {
    {0, 0x00, 1},                // to a user-side station: from the network
    {1, 0x00, 1},                // broadcast to it
    {2, 0x00, 1},                // multicast to it
    {3, 0x00, 0},                // another terminal to the network, overheard
    {4, 0x00, 0},                // sent by the user-side station
    {9, 0x00, 1},                // unknown: taken as received
    {0, 0x01, 0},                // to a network-side station: from the user side
    {3, 0x01, 1}, {4, 0x01, 1},  // sent by the network-side station
    {4, 0x80, 1},                // any non-zero first address octet means the network side
    {0, 0xFF, 0},
};

// The whole table goes into one file per link type, one record per case, and the frames come back
// in file order. A case that goes wrong therefore shows up as one differing line in the list
// comparison.
TEST(CaptureReaderDirection, PacketTypeAndStationSideGiveTheDirection) {
  for (int LinkType : SllLinkTypes) {
    SCOPED_TRACE(Name(LinkType));
    std::vector<Record> Records;
    std::vector<std::string> Expected;
    // The seconds go up by one per case, so the time at the start of a differing line tells which
    // row of the table it belongs to: 1000000250 is the first, 1001000250 the second.
    uint32_t Sec = 1000;
    for (const DirectionCase& C : DirectionCases) {
      Records.push_back({Sec, 250, HeaderFor(LinkType, C.PacketType, C.Address0) + SabmeFrame, {}});
      Expected.push_back(std::to_string(Sec * int64_t{1000000} + 250) + " " + std::to_string(C.Expected) + " 02 01 7f");
      ++Sec;
    }
    // Made inside the loop, so the folder goes away at the end of the pass and the next link type
    // can use the same file name.
    TempDir Dir;
    const ReadResult R = ReadCapture(Dir.Write("d.pcap", ClassicPcap(LinkType, Records)));
    // ASSERT leaves the whole test function, not just this pass of the loop: when a file does not
    // open, the remaining link types are not tried. The EXPECT lines below let the loop go on.
    ASSERT_TRUE(R.Opened) << R.OpenError;
    EXPECT_EQ(R.LinkType, LinkType);
    EXPECT_EQ(R.Frames, Expected);
    EXPECT_THAT(R.Error, IsEmpty());
    EXPECT_THAT(R.Warning, IsEmpty());
  }
}

// With no pseudo-header the first octet of the record is already the first octet of the frame, and
// the direction falls back to 0. The odd fractions 1 and 2 check that microseconds are added to
// the seconds: 5 s and 1 give 5000001.
TEST(CaptureReaderDirection, BareLapdFramesCarryNoDirectionAndReadAsUserSide) {
  TempDir Dir;
  const ReadResult R =
      ReadCapture(Dir.Write("lapd.pcap", ClassicPcap(LinkTypeLapd, {{5, 1, SabmeFrame, {}}, {6, 2, SetupFrame, {}}})));
  ASSERT_TRUE(R.Opened) << R.OpenError;
  EXPECT_EQ(R.Frames, (std::vector<std::string>{"5000001 0 02 01 7f", "6000002 0 " + ToHex(SetupFrame)}));
}

// --- Protocols inside SLL and SLL2 -------------------------------------------

TEST(CaptureReaderProtocol, SllRecordsOfOtherProtocolsAreSkipped) {
  struct Case {
    int LinkType;
    std::vector<std::string> Expected;
    uint64_t Skipped;
  };
  const Case Cases[] = {
      {LinkTypeLinuxSll, {"1000000 1 02 01 7f", "4000000 0 02 01 7f"}, 2},
      {LinkTypeLinuxSll2, {"1000000 1 02 01 7f", "4000000 0 02 01 7f"}, 2},
      // In a LINUX_LAPD file every record is LAPD, whatever its protocol field.
      {LinkTypeLinuxLapd, {"1000000 1 02 01 7f", "2000000 1 02 01 7f", "3000000 1 02 01 7f", "4000000 0 02 01 7f"}, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Name(C.LinkType));
    const std::vector<Record> Records = {
        {1, 0, HeaderFor(C.LinkType, 0, 0, 0x0030) + SabmeFrame, {}},
        {2, 0, HeaderFor(C.LinkType, 0, 0, 0x0800) + SabmeFrame, {}},  // IPv4
        {3, 0, HeaderFor(C.LinkType, 0, 0, 0x0806) + SabmeFrame, {}},  // ARP
        {4, 0, HeaderFor(C.LinkType, 4, 0, 0x0030) + SabmeFrame, {}},
    };
    TempDir Dir;
    const ReadResult R = ReadCapture(Dir.Write("p.pcap", ClassicPcap(C.LinkType, Records)));
    ASSERT_TRUE(R.Opened) << R.OpenError;
    EXPECT_EQ(R.Frames, C.Expected);
    EXPECT_EQ(R.Skipped, C.Skipped);
    EXPECT_THAT(R.Error, IsEmpty());
    EXPECT_THAT(R.Warning, IsEmpty()) << "other protocols in an SLL capture are normal, not worth a warning";
  }
}

// Opening succeeds because the link type could carry LAPD; that no record does is known only once
// the file has been read to its end. The error then comes from the reader, not from Open(), and
// counts the records passed over. LINUX_LAPD is not in the loop, since its protocol field excludes
// nothing.
TEST(CaptureReaderProtocol, SllCaptureWithoutAnyLapdRecordIsAnError) {
  for (int LinkType : {LinkTypeLinuxSll, LinkTypeLinuxSll2}) {
    SCOPED_TRACE(Name(LinkType));
    TempDir Dir;
    const std::string Path =
        Dir.Write("ip.pcap", ClassicPcap(LinkType, {{1, 0, HeaderFor(LinkType, 0, 0, 0x0800) + "abcd", {}},
                                                    {2, 0, HeaderFor(LinkType, 4, 0, 0x86DD) + "efgh", {}}}));
    const ReadResult R = ReadCapture(Path);
    ASSERT_TRUE(R.Opened) << R.OpenError;
    EXPECT_THAT(R.Frames, IsEmpty());
    EXPECT_THAT(R.Error, HasSubstr("\u00bb" + Path + "\u00ab"));
    EXPECT_THAT(R.Error, HasSubstr("enthält keine LAPD-Rahmen"));
    EXPECT_THAT(R.Error, HasSubstr("2 andere Protokolle"));
  }
}

// --- Records too short, records cut at the snapshot length --------------------

TEST(CaptureReaderShortRecords, RecordsShorterThanTheirPseudoHeaderAreSkippedAndReported) {
  for (int LinkType : SllLinkTypes) {
    SCOPED_TRACE(Name(LinkType));
    const std::string Header = HeaderFor(LinkType, 0, 0);
    const std::vector<Record> Records = {
        {1, 0, "", {}},                                   // nothing at all
        {2, 0, Header.substr(0, Header.size() - 1), {}},  // one octet short of the header
        {3, 0, Header, {}},                               // the header and an empty frame
        {4, 0, Header + SabmeFrame, {}},
    };
    TempDir Dir;
    const std::string Path = Dir.Write("short.pcap", ClassicPcap(LinkType, Records));
    const ReadResult R = ReadCapture(Path);
    ASSERT_TRUE(R.Opened) << R.OpenError;
    // The first line ends in a space because Describe() writes one before the octets even when
    // there are none.
    EXPECT_EQ(R.Frames, (std::vector<std::string>{"3000000 1 ", "4000000 1 02 01 7f"}));
    EXPECT_EQ(R.Skipped, 2u);
    EXPECT_THAT(R.Error, IsEmpty());
    EXPECT_THAT(R.Warning, HasSubstr("\u00bb" + Path + "\u00ab"));
    EXPECT_THAT(R.Warning, HasSubstr("2 Datensätze sind kürzer als ihr Vorspann"));
  }
}

// The header length is zero here, so a record of no octets is not shorter than its header: it
// counts as a frame and causes no warning.
TEST(CaptureReaderShortRecords, EmptyRecordOfBareLapdIsAnEmptyFrame) {
  TempDir Dir;
  const ReadResult R = ReadCapture(Dir.Write("e.pcap", ClassicPcap(LinkTypeLapd, {{7, 0, "", {}}})));
  ASSERT_TRUE(R.Opened) << R.OpenError;
  EXPECT_EQ(R.Frames, std::vector<std::string>{"7000000 0 "});
  EXPECT_THAT(R.Warning, IsEmpty());
}

// Four octets where the header needs 16. With no frame left to deliver, the short record is
// reported in the error text instead, which gives the number of such records as the reason.
TEST(CaptureReaderShortRecords, CaptureOfShortRecordsOnlyHoldsNoLapdFrames) {
  TempDir Dir;
  const ReadResult R =
      ReadCapture(Dir.Write("s.pcap", ClassicPcap(LinkTypeLinuxLapd, {{1, 0, Hex("00 00 ff fe"), {}}})));
  ASSERT_TRUE(R.Opened) << R.OpenError;
  EXPECT_THAT(R.Error, HasSubstr("enthält keine LAPD-Rahmen"));
  EXPECT_THAT(R.Error, HasSubstr("1 kürzer als ihr Vorspann"));
}

// A frame counts as cut for either of two reasons: its record gives an original length above the
// captured one, or the record is longer than the file header allows. Both lead to the same
// marking, counter and warning.
TEST(CaptureReaderSnapshotLength, FramesLongerThanTheSnapshotAreDeliveredCutAndReported) {
  const std::string Frame = SetupFrame;  // 13 octets
  struct Case {
    const char* Label;
    Record Cut;
    PcapOptions Options;
    std::string Expected;
  };
  // In the first case 16 + 6 = 22 octets are stored of 29, which leaves 6 frame octets. In the
  // second all 29 are stored but the file allows 20, and 20 - 16 leaves 4. The uncut neighbours
  // are 16 + 3 = 19 octets long, just inside that limit; a longer neighbour would be cut as well
  // and break the count of 1.
  const Case Cases[] = {
      {"captured length below the original length",
       {2, 0, SllHeader(0, 0) + Frame.substr(0, 6), 16 + 13},
       {},
       "2000000 1 00 81 00 00 08 01 cut"},
      {"record longer than the file's snapshot length",
       {2, 0, SllHeader(0, 0) + Frame, {}},
       {.SnapLength = 20},
       "2000000 1 00 81 00 00 cut"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    TempDir Dir;
    const std::string Path = Dir.Write("cut.pcap", ClassicPcap(LinkTypeLinuxLapd,
                                                               {{1, 0, SllHeader(4, 0) + Hex("00 81 7f"), {}},
                                                                C.Cut,
                                                                {3, 0, SllHeader(0, 0) + Hex("00 81 73"), {}}},
                                                               C.Options));
    const ReadResult R = ReadCapture(Path);
    ASSERT_TRUE(R.Opened) << R.OpenError;
    // The third frame has to arrive whole: after a cut record the reader must still find the start
    // of the next one, also when it delivers less than the file holds.
    EXPECT_EQ(R.Frames, (std::vector<std::string>{"1000000 0 00 81 7f", C.Expected, "3000000 1 00 81 73"}));
    EXPECT_EQ(R.Truncated, 1u);
    EXPECT_THAT(R.Error, IsEmpty()) << "a cut frame is shown, not a reason to stop";
    EXPECT_THAT(R.Warning, HasSubstr("\u00bb" + Path + "\u00ab"));
    EXPECT_THAT(R.Warning, HasSubstr("1 Rahmen sind länger als die Schnappschusslänge"));
  }
}

// --- Formats -----------------------------------------------------------------

TEST(CaptureReaderFormats, ClassicPcapInEitherByteOrderAndPrecision) {
  struct Case {
    const char* Label;
    PcapOptions Options;
    uint32_t Frac;
    int64_t ExpectedUsec;
  };
  // Nanoseconds are cut down to microseconds, not rounded: 999999999 gives 999999. Rounding up
  // would carry the time into the next second.
  const Case Cases[] = {
      {"little-endian, microseconds", {}, 999999, 1772439240999999},
      {"big-endian, microseconds", {.BigEndian = true}, 123456, 1772439240123456},
      {"little-endian, nanoseconds", {.Nanoseconds = true}, 123456789, 1772439240123456},
      {"big-endian, nanoseconds", {.BigEndian = true, .Nanoseconds = true}, 999999999, 1772439240999999},
  };
  // The seconds field is unsigned: times after 2038-01-19 stay in the future.
  struct Seconds {
    uint32_t Field;
    int64_t ExpectedUsec;
  };
  // The largest value of a signed 32-bit field, the next one, and the largest unsigned one. Read
  // as signed, 0x80000000 would become a negative time instead of 2147483648 s.
  for (const Seconds S : {Seconds{0x7FFFFFFF, 2147483647000000}, Seconds{0x80000000, 2147483648000000},
                          Seconds{0xFFFFFFFF, 4294967295000000}}) {
    SCOPED_TRACE(S.Field);
    TempDir Dir;
    const ReadResult R = ReadCapture(Dir.Write("y.pcap", ClassicPcap(LinkTypeLapd, {{S.Field, 0, SabmeFrame, {}}})));
    ASSERT_TRUE(R.Opened) << R.OpenError;
    EXPECT_EQ(R.Frames, std::vector<std::string>{std::to_string(S.ExpectedUsec) + " 0 02 01 7f"});
  }
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    TempDir Dir;
    const ReadResult R = ReadCapture(Dir.Write(
        "f.pcap", ClassicPcap(LinkTypeLinuxLapd, {{1772439240, C.Frac, SllHeader(4, 0) + SetupFrame, {}}}, C.Options)));
    ASSERT_TRUE(R.Opened) << R.OpenError;
    EXPECT_EQ(R.Frames, std::vector<std::string>{std::to_string(C.ExpectedUsec) + " 0 " + ToHex(SetupFrame)});
  }
}

TEST(CaptureReaderFormats, PcapngWithEachLinkTypeByteOrderAndTimestampResolution) {
  struct Case {
    const char* Label;
    bool BigEndian;
    int LinkType;
    // Absent means microseconds. A plain number is a negative power of ten: 9 is nanoseconds, 0
    // whole seconds. With the top bit set it is a power of two, so 0x94 is 2^-20 because the low
    // bits 0x14 are 20. That case counts 5 * 2^20 + 2^19 units, which is 5.5 s or 5500000
    // microseconds.
    std::optional<unsigned> TsResolution;
    uint64_t Units;  // timestamp in the interface's units
    std::string Header;
    std::string Expected;
  };
  // The nanosecond case ends in 1999 so that cutting and rounding differ: the expected time ends
  // in 1, where rounding would give 2.
  const Case Cases[] = {
      {"LINUX_LAPD, little-endian",
       false,
       LinkTypeLinuxLapd,
       {},
       1772439240000001,
       SllHeader(0, 0),
       "1772439240000001 1 02 01 7f"},
      {"LINUX_LAPD, big-endian",
       true,
       LinkTypeLinuxLapd,
       {},
       1772439240000001,
       SllHeader(4, 0),
       "1772439240000001 0 02 01 7f"},
      {"LAPD, little-endian", false, LinkTypeLapd, {}, 5, "", "5 0 02 01 7f"},
      {"LAPD, big-endian, nanosecond timestamps", true, LinkTypeLapd, 9u, 1772439240000001999, "",
       "1772439240000001 0 02 01 7f"},
      {"LINUX_SLL2, little-endian", false, LinkTypeLinuxSll2, {}, 7, Sll2Header(0, 1), "7 0 02 01 7f"},
      {"LAPD, binary resolution 2^-20", false, LinkTypeLapd, 0x94u, uint64_t{5} << 20 | 1u << 19, "",
       "5500000 0 02 01 7f"},
      {"LAPD, seconds", true, LinkTypeLapd, 0u, 1772439240, "", "1772439240000000 0 02 01 7f"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    Pcapng File(C.BigEndian);
    // The interface has to be added before the packets, since blocks are written in the order of
    // the calls and packet number 0 refers to the first interface described. The same packet is
    // written twice with the same time, and both must come back: equal records are not merged.
    File.Interface(C.LinkType, 65535, C.TsResolution)
        .Packet(0, C.Units, C.Header + SabmeFrame)
        .Packet(0, C.Units, C.Header + SabmeFrame);
    TempDir Dir;
    const ReadResult R = ReadCapture(Dir.Write("f.pcapng", File.S));
    ASSERT_TRUE(R.Opened) << R.OpenError;
    EXPECT_EQ(R.LinkType, C.LinkType);
    EXPECT_EQ(R.Frames, (std::vector<std::string>{C.Expected, C.Expected}));
    EXPECT_THAT(R.Error, IsEmpty());
  }
}

TEST(CaptureReaderFormats, TimestampBeyondTheRangeOfMicrosecondsSaturates) {
  // One unit per second and a count of 2^62 seconds: no overflow, no wrap.
  Pcapng File;
  // The count 2^62 still fits a signed 64-bit number; only the conversion to microseconds, a
  // factor of 1000000, goes beyond it. The result must stay at INT64_MAX.
  File.Interface(LinkTypeLapd, 65535, 0u).Packet(0, uint64_t{1} << 62, SabmeFrame);
  TempDir Dir;
  const ReadResult R = ReadCapture(Dir.Write("t.pcapng", File.S));
  ASSERT_TRUE(R.Opened) << R.OpenError;
  EXPECT_EQ(R.Frames, std::vector<std::string>{std::to_string(INT64_MAX) + " 0 02 01 7f"});
}

// A pcapng may describe interfaces of several link types (libpcap reads one
// per file): the LAPD interfaces are read, the records of the others are
// passed over and noted, in any order and section.
TEST(CaptureReaderFormats, PcapngInterfacesOfOtherLinkTypesArePassedOverWithANote) {
  const std::string Lapd = SllHeader(0, 0) + SabmeFrame;
  const std::string Ethernet(20, 'x');
  struct Case {
    const char* Label;
    std::string File;
    std::vector<std::string> Frames;
    std::string Error, Warning;  // "" or a part of it
  };
  Pcapng LapdFirst;
  // The second interface is described after the first packet, so the reader has to accept new
  // interfaces in the middle of the file and not only at its start.
  LapdFirst.Interface(LinkTypeLinuxLapd).Packet(0, 1000000, Lapd).Interface(1).Packet(1, 2000000, Ethernet);
  LapdFirst.Packet(0, 3000000, Lapd).Packet(1, 4000000, Ethernet);
  Pcapng EthernetFirst;
  // Here the LAPD interface has number 1. The file must open although the first interface
  // described is of another link type.
  EthernetFirst.Interface(1).Interface(LinkTypeLapd).Packet(0, 1000000, Ethernet).Packet(1, 2000000, SabmeFrame);
  Pcapng SecondSection = EthernetFirst;
  // Appending a whole Pcapng adds a new section header. Interface 0 was link type 1 in the first
  // section and is LINUX_LAPD in this one; if the old numbering were kept, this record would be
  // passed over. The two sections also differ in pseudo-header, none in the first and 16 octets in
  // the second, so the header to strip depends on the interface, not on the file.
  SecondSection.S += Pcapng().Interface(LinkTypeLinuxLapd).Packet(0, 5000000, Lapd).S;  // interfaces start afresh
  Pcapng NoLapdRecord;
  // The LAPD interface is described but has no packets. The file therefore opens, and the reader
  // reports the lack of frames at the end.
  NoLapdRecord.Interface(LinkTypeLinuxLapd).Interface(1).Packet(1, 1000000, Ethernet).Packet(1, 2000000, Ethernet);
  Pcapng Undeclared;
  // Only interface 0 is described, yet the second packet names interface 3. This is treated as
  // damage: the frame before it is kept and reading ends there.
  Undeclared.Interface(LinkTypeLapd).Packet(0, 1000000, SabmeFrame).Packet(3, 2000000, SabmeFrame);
  const std::string Skipped =
      "Datensätze von Schnittstellen, die kein LAPD tragen (Verbindungstyp 1), wurden übersprungen";
  const Case Cases[] = {
      {"LAPD, then Ethernet, interleaved",
       LapdFirst.S,
       {"1000000 1 02 01 7f", "3000000 1 02 01 7f"},
       "",
       "2 " + Skipped},
      {"Ethernet first", EthernetFirst.S, {"2000000 0 02 01 7f"}, "", "1 " + Skipped},
      {"a second section", SecondSection.S, {"2000000 0 02 01 7f", "5000000 1 02 01 7f"}, "", "1 " + Skipped},
      {"no record of a LAPD interface",
       NoLapdRecord.S,
       {},
       "enthält keine LAPD-Rahmen: von ihren 2 Datensätzen stammen 2 von Schnittstellen, die kein LAPD tragen "
       "(Verbindungstyp 1).",
       ""},
      {"a record of an interface never described",
       Undeclared.S,
       {"1000000 0 02 01 7f"},
       "ab Datensatz 2 nicht weiter gelesen werden: sie ist dort abgeschnitten oder beschädigt (pcapng: ein "
       "Paketblock nennt die Schnittstelle 3, die nicht beschrieben ist). Die 1 Rahmen davor wurden gelesen.",
       ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    TempDir Dir;
    const std::string Path = Dir.Write("mixed.pcapng", C.File);
    const ReadResult R = ReadCapture(Path);
    ASSERT_TRUE(R.Opened) << R.OpenError;
    EXPECT_EQ(R.Frames, C.Frames);
    // An empty expectation needs its own branch, because every text contains the empty string and
    // HasSubstr would accept any error at all.
    if (C.Error.empty()) {
      EXPECT_THAT(R.Error, IsEmpty());
    } else {
      EXPECT_THAT(R.Error, HasSubstr("\u00bb" + Path + "\u00ab"));
      EXPECT_THAT(R.Error, HasSubstr(C.Error));
    }
    if (C.Warning.empty()) {
      EXPECT_THAT(R.Warning, IsEmpty());
    } else {
      EXPECT_THAT(R.Warning, HasSubstr("\u00bb" + Path + "\u00ab"));
      EXPECT_THAT(R.Warning, HasSubstr(C.Warning));
    }
  }
}

// --- Files cut off in the middle ---------------------------------------------

TEST(CaptureReaderTruncated, FramesBeforeTheCutAreDeliveredThenAnErrorNamesTheFile) {
  const std::vector<Record> Records = {{1, 0, SllHeader(4, 0) + Hex("00 81 7f"), {}},
                                       {2, 0, SllHeader(0, 0) + Hex("00 81 73"), {}},
                                       {3, 0, SllHeader(4, 0) + SetupFrame, {}}};
  const std::string Whole = ClassicPcap(LinkTypeLinuxLapd, Records);
  // Offset at which the third record starts, found by going back from the end over its 16-octet
  // record header, the 16-octet pseudo-header and the frame: 139 - 16 - 16 - 13 = 94. It holds
  // only while SetupFrame is in the last record and the link type has a 16-octet header.
  const size_t ThirdRecord = Whole.size() - 16 - 16 - SetupFrame.size();
  Pcapng Ng;
  Ng.Interface(LinkTypeLinuxLapd);
  // Interface() was called without a resolution, so packet times are in microseconds and the
  // seconds are scaled to match. Both formats then share one list of expected frames.
  for (const Record& R : Records) Ng.Packet(0, R.Sec * uint64_t{1000000}, R.Data);
  struct Case {
    const char* Label;
    std::string Content;
  };
  // The first three cuts fall at octets 99, 136 and 110 of 139. The last one takes 10 octets off
  // the final block: the 4 of the closing length, 3 of padding and the last 3 of the frame.
  const Case Cases[] = {
      {"pcap, cut inside a record header", Whole.substr(0, ThirdRecord + 5)},
      {"pcap, cut inside a frame", Whole.substr(0, Whole.size() - 3)},
      {"pcap, cut right after a record header", Whole.substr(0, ThirdRecord + 16)},
      {"pcapng, cut inside a block", Ng.S.substr(0, Ng.S.size() - 10)},
  };
  // The cut third frame is not delivered in part. A record that the file does not hold completely
  // ends the reading, unlike one shortened by the snapshot length.
  const std::vector<std::string> Before = {"1000000 0 00 81 7f", "2000000 1 00 81 73"};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    TempDir Dir;
    // The pcapng content gets the ending .pcap as well: the reader goes by what the file holds,
    // not by its name.
    const std::string Path = Dir.Write("cut.pcap", C.Content);
    const ReadResult R = ReadCapture(Path);
    ASSERT_TRUE(R.Opened) << R.OpenError;
    EXPECT_EQ(R.Frames, Before);
    EXPECT_THAT(R.Error, HasSubstr("\u00bb" + Path + "\u00ab"));
    EXPECT_THAT(R.Error, HasSubstr("ab Datensatz 3 nicht weiter gelesen werden"));
    EXPECT_THAT(R.Error, HasSubstr("abgeschnitten oder beschädigt"));
    EXPECT_THAT(R.Error, HasSubstr("Die 2 Rahmen davor wurden gelesen"));
  }
}

// The counterpart to the cuts above: the end of the file right after a complete record is the
// normal end and must not give an error.
TEST(CaptureReaderTruncated, FileEndingBetweenRecordsIsComplete) {
  const std::string Whole = ClassicPcap(
      LinkTypeLinuxLapd, {{1, 0, SllHeader(4, 0) + SabmeFrame, {}}, {2, 0, SllHeader(0, 0) + SabmeFrame, {}}});
  TempDir Dir;
  const ReadResult R = ReadCapture(Dir.Write("whole.pcap", Whole));
  ASSERT_TRUE(R.Opened) << R.OpenError;
  EXPECT_EQ(R.Frames.size(), 2u);
  EXPECT_THAT(R.Error, IsEmpty());
}

// The record header claims 2147483647 octets, but only 17 follow. The frame before it is still
// delivered, and the error names record 2 as the place where reading stopped.
TEST(CaptureReaderTruncated, RecordClaimingAnImpossibleLengthStopsTheReading) {
  std::string File = ClassicPcap(LinkTypeLinuxLapd, {{1, 0, SllHeader(4, 0) + SabmeFrame, {}}});
  // Little-endian by default, as is the file it is appended to; the two must agree or the length
  // would be read as a different number.
  Bytes Broken;
  Broken.U32(2).U32(0).U32(0x7FFFFFFF).U32(0x7FFFFFFF).Raw("only a few octets");
  TempDir Dir;
  const std::string Path = Dir.Write("huge.pcap", File + Broken.S);
  const ReadResult R = ReadCapture(Path);
  ASSERT_TRUE(R.Opened) << R.OpenError;
  EXPECT_EQ(R.Frames, std::vector<std::string>{"1000000 0 02 01 7f"});
  EXPECT_THAT(R.Error, HasSubstr("ab Datensatz 2 nicht weiter gelesen werden"));
}

// --- Files that are no capture of LAPD frames ---------------------------------

TEST(CaptureReaderOpen, FilesThatCannotBeReadAsLapdCapturesGiveAClearMessage) {
  // One folder for all cases, declared first because the table below writes its files while it is
  // being built. The file names must differ, or a later case would overwrite the content of an
  // earlier one.
  TempDir Dir;
  struct Case {
    const char* Label;
    std::string Path;
    std::vector<std::string> Expected;
  };
  std::filesystem::create_directory(Dir.Path("folder"));
  const Case Cases[] = {
      {"missing file", Dir.Path("missing.pcap"), {"kann nicht gelesen werden", "existiert nicht"}},
      {"a folder", Dir.Path("folder"), {"kann nicht gelesen werden", "Ordner"}},
      {"empty file", Dir.Write("empty.pcap", ""), {"ist keine Aufzeichnung", "leer"}},
      {"three octets", Dir.Write("tiny.pcap", "abc"), {"ist keine Aufzeichnung", "zu kurz"}},
      {"text",
       Dir.Write("notes.pcap", "Dies ist keine Aufzeichnung, nur Text.\n"),
       {"ist keine Aufzeichnung im Format pcap oder pcapng"}},
      {"pcap magic, header cut short",
       Dir.Write("head.pcap", ClassicPcap(LinkTypeLapd, {}).substr(0, 10)),
       {"Dateikopf ist beschädigt oder unvollständig"}},
      {"Ethernet",
       Dir.Write("eth.pcap", ClassicPcap(1, {{1, 0, std::string(60, '\0'), {}}})),
       {"enthält keine LAPD-Rahmen", "Verbindungstyp 1 (EN10MB, Ethernet) trägt kein LAPD", "177 (LINUX_LAPD)"}},
      {"pcapng of Ethernet",
       Dir.Write("eth.pcapng", Pcapng().Interface(1).S),
       {"enthält keine LAPD-Rahmen", "Verbindungstyp 1"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // Open() is given a string that already holds text, and on failure it has to return null and
    // leave its own message there, naming the path. Frames, warnings and counters play no part,
    // since there is no reader to ask.
    std::string Error = "stale";
    EXPECT_EQ(CaptureReader::Open(C.Path, Error), nullptr);
    EXPECT_THAT(Error, HasSubstr("Die Datei \u00bb" + C.Path + "\u00ab"));
    for (const std::string& Piece : C.Expected) EXPECT_THAT(Error, HasSubstr(Piece));
  }
}

// An empty capture of a LAPD link type opens, unlike the Ethernet ones in the test before: its
// header names a link type the reader accepts. That it holds nothing is found only on the first
// attempt to read a frame.
TEST(CaptureReaderOpen, CaptureWithoutRecordsHoldsNoLapdFrames) {
  TempDir Dir;
  const std::string Classic = Dir.Write("empty.pcap", ClassicPcap(LinkTypeLinuxLapd, {}));
  const std::string Ng = Dir.Write("empty.pcapng", Pcapng().Interface(LinkTypeLapd).S);
  for (const std::string& Path : {Classic, Ng}) {
    SCOPED_TRACE(Path);
    const ReadResult R = ReadCapture(Path);
    ASSERT_TRUE(R.Opened) << R.OpenError;
    EXPECT_THAT(R.Frames, IsEmpty());
    // Compared as a whole, so the wording is fixed here to the last full stop and must be the same
    // for both formats.
    EXPECT_EQ(R.Error, "Die Datei \u00bb" + Path + "\u00ab enthält keine LAPD-Rahmen: sie enthält keinen Datensatz.");
  }
}

}  // namespace
}  // namespace velmar::test
