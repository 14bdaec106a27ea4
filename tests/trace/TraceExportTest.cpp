// Plain-text and RTF saves: the documents, a real RTF reader's view of
// them, and the atomic replacement of the target.
#include "trace/TraceExport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TraceTestSupport.h"
#include "util/ErrnoText.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::LineList;

// Checks what becomes of a store of lines when it is saved as text or RTF, first on the strings
// that TraceToText and TraceToRtf return, then on files written by SaveTraceAsText and
// SaveTraceAsRtf. The file tests work in a folder of their own and read the result back, using the
// string functions as the expected content. Tests of failing saves compare the folder listing and
// the earlier file with what was there before. Some tests change state of the whole process, such
// as the umask, the file size limit or a signal handler, and have to put it back before later
// tests run.
std::string ReadFile(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& Path, const std::string& Content) {
  // Binary mode keeps the CR LF pairs of the content as given. The stream is flushed and closed
  // when the function returns, so a chmod, link or save that follows sees the whole file.
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Content;
}

std::set<std::string> Listing(const fs::path& Folder) {
  std::set<std::string> Names;
  // Takes the names of this one folder without descending, so a test that cares about a subfolder
  // has to list it separately. The set makes the comparison independent of the order in which the
  // directory is read.
  for (const auto& Entry : fs::directory_iterator(Folder)) Names.insert(Entry.path().filename().string());
  return Names;
}

// A fresh folder per test, removed afterwards.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "velmar-export-XXXXXX").string();
    // mkdtemp replaces the six X in place, which is why the template is a writable string and
    // Folder is assigned only after the call. The folder is created with mode 0700, which matters
    // to the test that becomes another user.
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    Folder = Template;
  }
  void TearDown() override {
    // Unmounting comes before remove_all, because a folder that is still a mount point cannot be
    // removed.
    for (const fs::path& Mount : Mounts) ::umount(Mount.c_str());
    std::error_code Ignored;
    fs::remove_all(Folder, Ignored);
  }
  fs::path Folder;
  std::vector<fs::path> Mounts;  // unmounted after the test, whatever its outcome
};

// All four kinds in mixed order (0, 2, 1, 3, 0), so that output grouped by kind would not match.
// Two of the lines end in blanks, which shows whether trailing blanks survive. Tests that append
// to this store rely on its five lines taking the indexes 0 to 4.
LineList SampleStore() {
  LineList Store;
  Store.Append(0, "[03/05/24]     [14:07:09]     [  --> Layer 2 ]     02 01 00 00 08 01 05 05 ");
  Store.Append(2, "[03/05/24]     [14:07:09]     [  --> Q.921   ]     I");
  Store.Append(1, "[03/05/24]     [14:07:09]     [  --> Layer 3 ]     08 01 05 05 ");
  Store.Append(3, "[03/05/24]     [14:07:09]     [  --> Q.931   ]     SETUP");
  Store.Append(0, "[03/05/24]     [14:07:09]     [  <-- Layer 2 ]     ");
  return Store;
}

// ---- Plain text ---------------------------------------------------------------

TEST(TextExportTest, EachLineEndedByCrLfOctetsAsStored) {
  LineList Store;
  // An empty store gives an empty document, not a lone line end, whereas the empty line stored
  // below still gives its own CR LF.
  EXPECT_EQ(TraceToText(Store), "");
  Store.Append(0, "first");
  Store.Append(3, "");
  Store.Append(1, Bytes({'M', 0xFC, 'l', 'l', 'e', 'r', ' ', 0xE4}));  // Windows-1252 stays Windows-1252
  EXPECT_EQ(TraceToText(Store), "first\r\n\r\n" + Bytes({'M', 0xFC, 'l', 'l', 'e', 'r', ' ', 0xE4}) + "\r\n");
}

// 0x85 is NEL to a reader that takes the file for Latin-1 or Unicode: it
// would split the line. It is written as the line's other escapes are; the
// rest of 0x80-0x9F stays Windows-1252.
TEST(TextExportTest, NextLineOctetIsEscapedSoThatNoReaderSplitsTheLine) {
  LineList Store;
  // The octet 0x85 stands at the start, twice in a row and at the end. Its four occurrences grow
  // to four characters each and the other four octets stay single, so 8 stored octets become 20
  // plus the CR LF.
  Store.Append(3, Bytes({0x85, 'a', 0x85, 0x85, 'b', 0x80, 0x9B, 0x85}));
  EXPECT_EQ(TraceToText(Store), "\\x85a\\x85\\x85b" + Bytes({0x80, 0x9B}) + "\\x85\r\n");
  // The display's lines themselves are not touched.
  EXPECT_EQ(Store.Lines[0].Line, Bytes({0x85, 'a', 0x85, 0x85, 'b', 0x80, 0x9B, 0x85}));
}

TEST_F(ExportTest, TextFileHoldsTheWholeStore) {
  LineList Store;
  std::string Expected;
  const std::string Long(3000, 'L');  // enough to pass the save's buffer several times
  for (int i = 0; i < 5000; ++i) {
    // The number in front makes each line different, so a block that is lost, repeated or swapped
    // between two writes changes the result. All lines together come to about 15 MB.
    const std::string Line = std::to_string(i) + Long;
    Store.Append(static_cast<uint8_t>(i % 4), Line);
    Expected += Line + "\r\n";
  }
  std::string Error;
  ASSERT_TRUE(SaveTraceAsText(Store, (Folder / "trace.log").string(), Error)) << Error;
  EXPECT_EQ(Error, "");
  EXPECT_EQ(ReadFile(Folder / "trace.log"), Expected);
  EXPECT_EQ(Listing(Folder), std::set<std::string>{"trace.log"});  // no temporary file left
}

// ---- RTF document -------------------------------------------------------------

// True when the document's outer group, opened by its first octet, closes
// with its last '}' (before the final line end) and never earlier.
bool GroupClosesOnlyAtTheEnd(const std::string& Rtf) {
  const size_t Last = Rtf.find_last_not_of("\r\n");
  // The order of the tests matters: the first octet is looked at only when there is one, and the
  // last only when find_last_not_of has found something other than line ends.
  if (Rtf.empty() || Rtf[0] != '{' || Last == std::string::npos || Rtf[Last] != '}') return false;
  int Depth = 0;
  for (size_t i = 0; i <= Last; ++i) {
    if (Rtf[i] == '\\') {
      // Skipping one octet keeps \{ and \} out of the count. In \\} the first backslash skips the
      // second, so the brace is counted as a real one. Of a control word such as \par only the p
      // is skipped, which is never a brace.
      ++i;  // the escaped octet, or the first letter of a control word
    } else if (Rtf[i] == '{') {
      ++Depth;
    } else if (Rtf[i] == '}' && --Depth == 0 && i != Last) {
      // For "{a}{b}" the depth is back at 0 at index 2 while Last is 5, so the result is false
      // although the braces balance. This is how a line that closes the outer group early and
      // opens another one is noticed.
      return false;
    }
  }
  // A group left open, as in "{{a}", ends at depth 1 and is refused here.
  return Depth == 0;
}

TEST(RtfExportTest, HeaderColourTableFontAndOneParagraphPerLine) {
  const std::string Rtf = TraceToRtf(SampleStore(), RtfFont{"DejaVu Sans Mono", 16});
  // The colour table starts with an empty entry, the lone semicolon after \colortbl, which takes
  // index 0. Black is therefore colour 1 and red colour 4, which gives the shift by one between
  // kind and colour.
  const std::string Header =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fmodern DejaVu Sans Mono;}}"
      "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green128\\blue0;\\red0\\green0\\blue128;\\red255\\green0\\blue0;}";
  ASSERT_EQ(Rtf.substr(0, Header.size()), Header);
  EXPECT_NE(Rtf.find("\\f0\\fs16"), std::string::npos);
  // Kind K is colour K + 1; blanks are kept as they are.
  for (const char* Paragraph : {
           "\\cf1 [03/05/24]     [14:07:09]     [  --> Layer 2 ]     02 01 00 00 08 01 05 05 \\par",
           "\\cf3 [03/05/24]     [14:07:09]     [  --> Q.921   ]     I\\par",
           "\\cf2 [03/05/24]     [14:07:09]     [  --> Layer 3 ]     08 01 05 05 \\par",
           "\\cf4 [03/05/24]     [14:07:09]     [  --> Q.931   ]     SETUP\\par",
           "\\cf1 [03/05/24]     [14:07:09]     [  <-- Layer 2 ]     \\par",
       }) {
    // The search finds a paragraph anywhere in the document, so this loop says nothing about
    // order. The order is checked by the test that runs the document through unrtf.
    EXPECT_NE(Rtf.find(Paragraph), std::string::npos) << Paragraph;
  }
  EXPECT_TRUE(GroupClosesOnlyAtTheEnd(Rtf));
}

TEST(RtfExportTest, SpecialOctetsAreEscaped) {
  // The left side is the stored line, the right side what has to stand in the document. The third
  // case would, unescaped, close the outer group and start a document of its own. The control
  // octets include line ends and a zero octet, which must neither split nor cut the paragraph.
  const std::pair<std::string, std::string> Cases[] = {
      {"a\\b", "a\\\\b"},
      {"{x}", "\\{x\\}"},
      {"}{\\rtf1 forged", "\\}\\{\\\\rtf1 forged"},
      {Bytes({0xE4, 0x80, 0xFF}), "\\'e4\\'80\\'ff"},
      {Bytes({0x01, 0x0A, 0x0D, 0x00, 0x1F}), "\\'01\\'0a\\'0d\\'00\\'1f"},
      {"plain ~!@#$%^&*()", "plain ~!@#$%^&*()"},
  };
  for (const auto& [Line, Escaped] : Cases) {
    LineList Store;
    Store.Append(3, Line);
    const std::string Rtf = TraceToRtf(Store, RtfFont{});
    // The search text runs from the colour word of kind 3 to \par, so an octet added or lost at
    // either end of the line fails it too.
    EXPECT_NE(Rtf.find("\\cf4 " + Escaped + "\\par"), std::string::npos) << Escaped << "\n" << Rtf;
    EXPECT_TRUE(GroupClosesOnlyAtTheEnd(Rtf)) << Rtf;
    // Nothing of the line reaches the document unescaped.
    const std::string Body = Rtf.substr(Rtf.find("\\cf4 "));
    for (char c : Body) {
      // Where char is signed, 0xE4 is a negative number, so the octet is converted before it is
      // compared with the range. CR and LF are let through because the document has line ends of
      // its own; those of the stored line are covered by the search for their \'0d and \'0a form.
      const auto Octet = static_cast<unsigned char>(c);
      EXPECT_TRUE((Octet >= 0x20 && Octet < 0x80) || c == '\r' || c == '\n') << static_cast<int>(Octet);
    }
  }
}

TEST(RtfExportTest, FontNameAndSizeCannotBreakTheFontTable) {
  struct Case {
    RtfFont Font;
    std::string Table;
    std::string Size;
  };
  // Octets with a meaning in RTF and line ends are dropped from the name: "Evil;}}{\rtf1" leaves
  // "Evilrtf1". A name of which nothing is left becomes Courier New. Sizes are held between 2 and
  // 32767, so -5 gives \fs2 and 1'000'000 gives \fs32767. The literal with the umlaut is split in
  // two because "\xBCd" would be read as one longer hex escape.
  const Case Cases[] = {
      {{"Courier New", 20}, "{\\f0\\fmodern Courier New;}", "\\fs20"},
      {{"Evil;}}{\\rtf1", 16}, "{\\f0\\fmodern Evilrtf1;}", "\\fs16"},
      {{"Line\r\nBreak", 16}, "{\\f0\\fmodern LineBreak;}", "\\fs16"},
      {{"S\xC3\xBC"
        "d",
        16},
       "{\\f0\\fmodern S\\'fcd;}",
       "\\fs16"},                                                         // UTF-8 in, Windows-1252 out
      {{Bytes({'S', 0xFC, 'd'}), 16}, "{\\f0\\fmodern S?d;}", "\\fs16"},  // not UTF-8
      {{"", 16}, "{\\f0\\fmodern Courier New;}", "\\fs16"},
      {{";;;", 16}, "{\\f0\\fmodern Courier New;}", "\\fs16"},
      {{"Mono", 0}, "{\\f0\\fmodern Mono;}", "\\fs2"},
      {{"Mono", -5}, "{\\f0\\fmodern Mono;}", "\\fs2"},
      {{"Mono", 1'000'000}, "{\\f0\\fmodern Mono;}", "\\fs32767"},
  };
  for (const Case& c : Cases) {
    const std::string Rtf = TraceToRtf(LineList(), c.Font);
    // The brace after the expected entry closes the font table, so the match also proves that the
    // name has not added a second font.
    EXPECT_NE(Rtf.find("{\\fonttbl" + c.Table + "}"), std::string::npos) << c.Font.Name << "\n" << Rtf;
    // The line end is part of the search because "\fs2" alone would also be found in "\fs20".
    EXPECT_NE(Rtf.find("\\f0" + c.Size + "\r\n"), std::string::npos) << c.Font.HalfPoints;
  }
}

// ---- RTF through a real reader ------------------------------------------------

bool HaveUnrtf() { return std::system("unrtf --version >/dev/null 2>&1") == 0; }

// Runs unrtf on Path in the given mode and returns what it printed.
std::string RunUnrtf(const std::string& Mode, const fs::path& Path) {
  // The single quotes keep a path with blanks together as one shell word, so the path itself must
  // not contain a single quote.
  const std::string Command = "unrtf " + Mode + " '" + Path.string() + "' 2>/dev/null";
  std::FILE* Pipe = ::popen(Command.c_str(), "r");
  // An empty result does not pass unnoticed in the text test: UnrtfParagraphs then misses the rule
  // below the banner and reports a failure.
  if (Pipe == nullptr) return {};
  std::string Out;
  char Buffer[4096];
  size_t n;
  while ((n = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Out.append(Buffer, n);
  // The messages of unrtf are thrown away, so its exit status is the sign that it could not read
  // the document.
  EXPECT_EQ(::pclose(Pipe), 0) << Command;
  return Out;
}

// The paragraphs of unrtf's text output: everything after its banner.
std::vector<std::string> UnrtfParagraphs(const std::string& Text) {
  const std::string Rule = "-----------------\n";
  const size_t At = Text.find(Rule);
  EXPECT_NE(At, std::string::npos) << Text;
  std::vector<std::string> Lines;
  // EXPECT_NE lets the function go on after a failure. Without this choice, npos plus the length
  // of the rule would wrap round to a small offset and part of the banner would be taken for
  // paragraphs.
  std::istringstream In(At == std::string::npos ? std::string() : Text.substr(At + Rule.size()));
  // A line end at the very end adds no empty paragraph, while empty lines in between are kept, so
  // the count can be compared with the number of stored lines.
  for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
  return Lines;
}

// unrtf prints a run of blanks as one blank; compare lines in that form.
std::string CollapseBlanks(const std::string& Line) {
  std::string Out;
  for (char c : Line) {
    // Keeps the first blank of a run and drops the rest: "a   b" becomes "a b". Both sides of a
    // comparison have to go through this.
    if (c == ' ' && !Out.empty() && Out.back() == ' ') continue;
    Out += c;
  }
  return Out;
}

TEST_F(ExportTest, RtfReaderShowsTheLinesInOrder) {
  if (!HaveUnrtf()) GTEST_SKIP() << "unrtf is not installed";
  LineList Store = SampleStore();
  // Backslashes, unbalanced braces, a control octet and the text "\par " in one line. It contains
  // no run of blanks, so it can also be compared without CollapseBlanks at the end of the test.
  const std::string Hostile = Bytes({'\\', '\\', '{', '}', '}', '{', 0xE4, 0x01, '\\', 'p', 'a', 'r', ' ', '}', 'x'});
  Store.Append(3, Hostile);
  // A harmless line after the hostile one shows that the latter has not disturbed the colour,
  // group or paragraph of what follows.
  Store.Append(1, "last line");
  std::string Error;
  const fs::path Path = Folder / "trace.rtf";
  ASSERT_TRUE(SaveTraceAsRtf(Store, Path.string(), RtfFont{}, Error)) << Error;

  const std::vector<std::string> Paragraphs = UnrtfParagraphs(RunUnrtf("--text", Path));
  // This has to stop the test on a mismatch, because the loop below uses the index of the store
  // for the paragraphs as well.
  ASSERT_EQ(Paragraphs.size(), Store.Lines.size());
  for (size_t i = 0; i < Store.Lines.size(); ++i) {
    EXPECT_EQ(CollapseBlanks(Paragraphs[i]), CollapseBlanks(Store.Lines[i].Line)) << i;
  }
  EXPECT_EQ(Paragraphs[5], Hostile);  // survives octet for octet
}

TEST_F(ExportTest, RtfReaderShowsEachLineInTheColourOfItsKind) {
  if (!HaveUnrtf()) GTEST_SKIP() << "unrtf is not installed";
  LineList Store;
  const std::pair<uint8_t, std::string> Lines[] = {
      {0, "black"}, {1, "green"}, {2, "navy"}, {3, "red"}, {9, "unknown kind black"}};
  for (const auto& [Kind, Text] : Lines) Store.Append(Kind, Text);
  std::string Error;
  const fs::path Path = Folder / "colours.rtf";
  ASSERT_TRUE(SaveTraceAsRtf(Store, Path.string(), RtfFont{}, Error)) << Error;

  const std::string Html = RunUnrtf("--html", Path);
  // Each paragraph shows as <font color="#rrggbb">text<br>.
  const std::string Open = "<font color=\"#";
  std::vector<std::pair<std::string, std::string>> Seen;
  for (size_t At = Html.find(Open); At != std::string::npos; At = Html.find(Open, At + 1)) {
    const size_t Colour = At + Open.size();
    const size_t Text = Colour + 8;  // six digits and ">
    const size_t End = Html.find('<', Text);
    // Takes only a coloured text that runs straight into <br>. Font tags followed by another tag
    // are passed over, and the bounds are tested first so that substr never starts behind the end.
    if (Text > Html.size() || End == std::string::npos || Html.compare(End, 4, "<br>") != 0) continue;
    Seen.emplace_back(Html.substr(Colour, 6), Html.substr(Text, End - Text));
  }
  const std::vector<std::pair<std::string, std::string>> Expected = {{"000000", "black"},
                                                                     {"008000", "green"},
                                                                     {"000080", "navy"},
                                                                     {"ff0000", "red"},
                                                                     {"000000", "unknown kind black"}};
  // Comparing the whole list also catches a missing, additional or misplaced paragraph. The
  // colours are those of the RTF colour table in hex: green 128 is 80.
  EXPECT_EQ(Seen, Expected) << Html;
}

// ---- Atomic save --------------------------------------------------------------

TEST_F(ExportTest, NewFileGetsTheModeOfANewlyCreatedFile) {
  // Each expected mode is 0666 without the bits of the umask: with 027 the group loses write and
  // the others lose everything, which leaves 0640. A temporary file that kept a private mode such
  // as 0600 after taking the target's place would fail here.
  const std::pair<mode_t, mode_t> Cases[] = {{022, 0644}, {027, 0640}, {0, 0666}};
  for (const auto& [Umask, Mode] : Cases) {
    const mode_t Old = ::umask(Umask);
    const fs::path Path = Folder / ("new-" + std::to_string(Umask) + ".log");
    std::string Error;
    // The result is only kept here and tested after the umask is back. A failing ASSERT_TRUE
    // leaves the function at once and would otherwise pass the changed umask on to later tests.
    const bool Ok = SaveTraceAsText(SampleStore(), Path.string(), Error);
    ::umask(Old);
    ASSERT_TRUE(Ok) << Error;
    struct stat Info {};
    ASSERT_EQ(::stat(Path.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, Mode) << "umask " << Umask;
  }
}

TEST_F(ExportTest, ReplacedFileKeepsItsMode) {
  const fs::path Path = Folder / "old.log";
  WriteFile(Path, "old content");
  // 0604 is not what a new file gets under a usual umask (022 gives 0644), so finding it
  // afterwards shows that it was taken over from the old file.
  ASSERT_EQ(::chmod(Path.c_str(), 0604), 0);
  std::string Error;
  ASSERT_TRUE(SaveTraceAsRtf(SampleStore(), Path.string(), RtfFont{}, Error)) << Error;
  struct stat Info {};
  ASSERT_EQ(::stat(Path.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 07777, 0604u);
  EXPECT_EQ(ReadFile(Path), TraceToRtf(SampleStore(), RtfFont{}));
}

TEST_F(ExportTest, SavingThroughALinkReplacesTheFileItNames) {
  const fs::path Real = Folder / "real.log";
  const fs::path Link = Folder / "link.log";
  WriteFile(Real, "old");
  // The link's target is relative and has to be resolved against the folder of the link, not the
  // working directory of the process.
  fs::create_symlink("real.log", Link);
  std::string Error;
  ASSERT_TRUE(SaveTraceAsText(SampleStore(), Link.string(), Error)) << Error;
  // Renaming a new file onto the link's own name would turn it into a regular file; is_symlink
  // looks at the link itself and would show that.
  EXPECT_TRUE(fs::is_symlink(Link));
  EXPECT_EQ(ReadFile(Real), TraceToText(SampleStore()));
  EXPECT_EQ(Listing(Folder), (std::set<std::string>{"link.log", "real.log"}));
}

TEST_F(ExportTest, APipeIsWrittenInPlace) {
  const fs::path Pipe = Folder / "pipe";
  ASSERT_EQ(::mkfifo(Pipe.c_str(), 0600), 0);
  std::string Received;
  // The reader needs a thread of its own, because a pipe can only be written while someone has it
  // open for reading. ReadFile returns once the saving side has closed the pipe.
  std::thread Reader([&] { Received = ReadFile(Pipe); });
  std::string Error;
  const bool Ok = SaveTraceAsText(SampleStore(), Pipe.string(), Error);
  // Joined before the first assertion that can leave the test: destroying a thread that is still
  // joinable ends the program, and Received may be read only once the reader has finished.
  Reader.join();
  ASSERT_TRUE(Ok) << Error;
  EXPECT_EQ(Received, TraceToText(SampleStore()));
  EXPECT_TRUE(fs::is_fifo(Pipe));
}

// Each failure: false, a message naming the file, an earlier file untouched
// and no temporary file left behind.
TEST_F(ExportTest, FailedSaveReportsTheFileAndTouchesNothing) {
  WriteFile(Folder / "earlier.log", "earlier content\r\n");
  fs::create_directory(Folder / "a-folder");
  struct Case {
    std::string Path;
    std::string Message;
  };
  // In turn: a parent folder that does not exist, a folder as the target, a regular file used as a
  // folder, and an empty path. For the empty path only the general wording is expected, with
  // nothing between the quotation marks.
  const Case Cases[] = {
      {(Folder / "missing" / "trace.log").string(), "kann nicht angelegt werden: " + ErrnoText(ENOENT)},
      {(Folder / "a-folder").string(), "kann nicht angelegt werden: " + ErrnoText(EISDIR)},
      {(Folder / "earlier.log" / "x.log").string(), "kann nicht angelegt werden: " + ErrnoText(ENOTDIR)},
      {"", "kann nicht angelegt werden"},
  };
  const auto Before = Listing(Folder);
  for (const Case& c : Cases) {
    for (bool Rtf : {false, true}) {
      std::string Error;
      const bool Ok =
          Rtf ? SaveTraceAsRtf(SampleStore(), c.Path, RtfFont{}, Error) : SaveTraceAsText(SampleStore(), c.Path, Error);
      EXPECT_FALSE(Ok) << c.Path;
      EXPECT_NE(Error.find("Die Datei \u00bb" + c.Path + "\u00ab"), std::string::npos) << Error;
      EXPECT_NE(Error.find(c.Message), std::string::npos) << Error;
    }
  }
  EXPECT_EQ(Listing(Folder), Before);
  // Listing does not descend, so a temporary file left inside the folder that was given as the
  // target would show only here.
  EXPECT_EQ(Listing(Folder / "a-folder"), std::set<std::string>{});
  EXPECT_EQ(ReadFile(Folder / "earlier.log"), "earlier content\r\n");
}

// A store far larger than what the file may take: the write fails part way.
LineList LargeStore() {
  LineList Store;
  // As text this makes 20,000 times 202 octets, 4,040,000 in all. That exceeds both the limit of
  // 1,048,576 octets and the 512 KB disk used below, so a save to either must fail after some of
  // the data has been written.
  const std::string Line(200, 'z');
  for (int i = 0; i < 20'000; ++i) Store.Append(static_cast<uint8_t>(i % 4), Line);  // about 4 MB
  return Store;
}

// Folder must already hold earlier.log, and the caller must have set up the condition that makes
// writing fail with Errno. Only EXPECT checks are used, so control returns to the caller for its
// clean-up even when one of them fails.
void ExpectFailedWriteLeavesEarlierFile(const fs::path& Folder, int Errno) {
  const fs::path Path = Folder / "earlier.log";
  const auto Before = Listing(Folder);
  const std::string Earlier = ReadFile(Path);
  const LineList Store = LargeStore();
  for (bool Rtf : {false, true}) {
    std::string Error;
    const bool Ok =
        Rtf ? SaveTraceAsRtf(Store, Path.string(), RtfFont{}, Error) : SaveTraceAsText(Store, Path.string(), Error);
    EXPECT_FALSE(Ok);
    // The message says "geschrieben" here, while targets that cannot be opened are reported with
    // "angelegt". The exact comparison shows that the save got as far as writing.
    EXPECT_EQ(Error, "Die Datei \u00bb" + Path.string() + "\u00ab kann nicht geschrieben werden: " + ErrnoText(Errno));
    EXPECT_EQ(ReadFile(Path), Earlier);
    EXPECT_EQ(Listing(Folder), Before);
  }
}

TEST_F(ExportTest, FileSizeLimitMidWayLeavesEarlierFileByteIdentical) {
  WriteFile(Folder / "earlier.log", "earlier content\r\n");
  struct rlimit Old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &Old), 0);
  // Exceeding the limit raises SIGXFSZ, whose default action ends the process, so it has to be
  // ignored before the limit is lowered.
  auto* OldHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
  struct rlimit Small = Old;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
  // without special rights.
  Small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &Small), 0);
  ExpectFailedWriteLeavesEarlierFile(Folder, EFBIG);
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &Old), 0);
  std::signal(SIGXFSZ, OldHandler);
}

TEST_F(ExportTest, FullDiskLeavesEarlierFileByteIdentical) {
  const fs::path Small = Folder / "small";
  fs::create_directory(Small);
  if (::mount("velmar-test", Small.c_str(), "tmpfs", 0, "size=512k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  // Noted right after the mount succeeds, so that TearDown unmounts it even if a later step of the
  // test fails.
  Mounts.push_back(Small);
  WriteFile(Small / "earlier.log", "earlier content\r\n");
  ExpectFailedWriteLeavesEarlierFile(Small, ENOSPC);
}

// ---- What the target is ---------------------------------------------------------

constexpr uid_t OtherUser = 65534;  // nobody
const std::string OldContent = "old content\r\n";

// Uses lstat, so for a link it reports the link itself and not the file it names. The word struct
// is needed in the return type because the function stat hides the type of the same name.
struct stat StatOf(const fs::path& Path) {
  struct stat Info {};
  EXPECT_EQ(::lstat(Path.c_str(), &Info), 0) << Path;
  return Info;
}

// Each case prepares its target in a fresh folder, saves to it as text and
// checks the outcome: Error empty for a save that succeeds, else a part of
// the message; Check looks at the folder afterwards. Cases that need root
// (another user's files) are skipped without it; CI runs as root.
struct TargetCase {
  const char* Name;
  bool NeedsRoot;
  // Gets the empty folder of its case and returns the path to save to, which may be a link rather
  // than the file that ends up written.
  std::function<fs::path(const fs::path& Folder)> Prepare;
  std::string Error;
  std::function<void(const fs::path& Folder)> Check;
};

std::vector<TargetCase> TargetCases() {
  // The checks capture this text by value because they run after this function has returned.
  const std::string Saved = TraceToText(SampleStore());
  return {
      {"a read-only file is refused", false,
       [](const fs::path& F) {
         // The mode bits do not stop root from opening such a file for writing, so when the tests
         // run as root the refusal has to come from a look at the mode and not from a failing
         // open.
         WriteFile(F / "ro.log", OldContent);
         ::chmod((F / "ro.log").c_str(), 0444);
         return F / "ro.log";
       },
       "kann nicht angelegt werden: sie ist schreibgesch\u00fctzt",
       [](const fs::path& F) {
         EXPECT_EQ(ReadFile(F / "ro.log"), OldContent);
         EXPECT_EQ(StatOf(F / "ro.log").st_mode & 07777, 0444u);
       }},
      {"as root, another user's file is refused", true,
       [](const fs::path& F) {
         WriteFile(F / "theirs.log", OldContent);
         EXPECT_EQ(::chown((F / "theirs.log").c_str(), OtherUser, OtherUser), 0);
         return F / "theirs.log";
       },
       "kann nicht angelegt werden: sie geh\u00f6rt einem anderen Benutzer",
       [](const fs::path& F) {
         EXPECT_EQ(ReadFile(F / "theirs.log"), OldContent);
         EXPECT_EQ(StatOf(F / "theirs.log").st_uid, OtherUser);
       }},
      {"another user's link in a sticky world-writable folder is not followed", true,
       [](const fs::path& F) {
         WriteFile(F / "victim", OldContent);
         fs::create_directory(F / "tmp");
         ::chmod((F / "tmp").c_str(), 01777);
         // The link holds the full path of the victim because it lives in the subfolder, where a
         // relative name would be looked up.
         fs::create_symlink(F / "victim", F / "tmp" / "trap.log");
         // lchown changes the owner of the link itself; chown would follow it and give the victim
         // away instead.
         EXPECT_EQ(::lchown((F / "tmp" / "trap.log").c_str(), OtherUser, OtherUser), 0);
         return F / "tmp" / "trap.log";
       },
       "kann nicht angelegt werden: sie ist eine symbolische Verkn\u00fcpfung eines anderen Benutzers",
       [](const fs::path& F) {
         EXPECT_EQ(ReadFile(F / "victim"), OldContent);
         EXPECT_TRUE(fs::is_symlink(F / "tmp" / "trap.log"));
         EXPECT_EQ(Listing(F / "tmp"), std::set<std::string>{"trap.log"});
       }},
      {"another user's link in a folder without the sticky bit is followed", true,
       [](const fs::path& F) {
         WriteFile(F / "real.log", OldContent);
         fs::create_symlink("real.log", F / "link.log");
         EXPECT_EQ(::lchown((F / "link.log").c_str(), OtherUser, OtherUser), 0);
         return F / "link.log";
       },
       "", [Saved](const fs::path& F) { EXPECT_EQ(ReadFile(F / "real.log"), Saved); }},
      {"one's own link in a sticky folder is followed", false,
       [](const fs::path& F) {
         WriteFile(F / "real.log", OldContent);
         fs::create_directory(F / "tmp");
         ::chmod((F / "tmp").c_str(), 01777);
         // Same folder mode as in the case of the other user's link; only the owner of the link
         // differs, and that decides between following and refusing.
         fs::create_symlink(F / "real.log", F / "tmp" / "mine.log");
         return F / "tmp" / "mine.log";
       },
       "", [Saved](const fs::path& F) { EXPECT_EQ(ReadFile(F / "real.log"), Saved); }},
      {"a dangling link gets its target created", false,
       [](const fs::path& F) {
         fs::create_directory(F / "sub");
         fs::create_symlink("sub/new.log", F / "link.log");
         return F / "link.log";
       },
       "",
       [Saved](const fs::path& F) {
         EXPECT_TRUE(fs::is_symlink(F / "link.log"));
         EXPECT_EQ(ReadFile(F / "sub" / "new.log"), Saved);
         // The listing shows that no temporary file stays in the folder where the new file was
         // really created.
         EXPECT_EQ(Listing(F / "sub"), std::set<std::string>{"new.log"});
       }},
      {"a chain of links through a linked folder", false,
       [](const fs::path& F) {
         fs::create_directory(F / "real");
         WriteFile(F / "real" / "file.log", OldContent);
         fs::create_directory_symlink("real", F / "alias");
         fs::create_symlink("alias/file.log", F / "first.log");
         fs::create_symlink("first.log", F / "second.log");
         // The path resolves step by step: second.log to first.log, then to alias/file.log, and
         // through the linked folder to real/file.log, which is the file that must change.
         return F / "second.log";
       },
       "",
       [Saved](const fs::path& F) {
         EXPECT_EQ(ReadFile(F / "real" / "file.log"), Saved);
         EXPECT_EQ(Listing(F / "real"), std::set<std::string>{"file.log"});
       }},
      {"a loop of links", false,
       [](const fs::path& F) {
         fs::create_symlink("b.log", F / "a.log");
         fs::create_symlink("a.log", F / "b.log");
         return F / "a.log";
       },
       "kann nicht angelegt werden: " + ErrnoText(ELOOP), [](const fs::path&) {}},
      {"hard links all see the new content", false,
       [](const fs::path& F) {
         WriteFile(F / "one.log", OldContent + OldContent + OldContent + OldContent + OldContent + OldContent +
                                      OldContent + OldContent + OldContent + OldContent);
         fs::create_hard_link(F / "one.log", F / "two.log");
         return F / "one.log";
       },
       "",
       [Saved](const fs::path& F) {
         EXPECT_EQ(ReadFile(F / "one.log"), Saved);  // the longer old content is cut
         EXPECT_EQ(ReadFile(F / "two.log"), Saved);
         // The same inode and a link count of 2 show that the file was written in place. Renaming
         // a new file onto one.log would leave two.log with the old content and a count of 1.
         EXPECT_EQ(StatOf(F / "one.log").st_ino, StatOf(F / "two.log").st_ino);
         EXPECT_EQ(StatOf(F / "one.log").st_nlink, 2u);
       }},
      {"a named pipe without a reader is given up after a while", false,
       [](const fs::path& F) {
         EXPECT_EQ(::mkfifo((F / "fifo").c_str(), 0600), 0);
         return F / "fifo";
       },
       "kann nicht angelegt werden: an der benannten Pipe liest niemand",
       [](const fs::path& F) { EXPECT_TRUE(fs::is_fifo(F / "fifo")); }},
      {"a socket is refused", false,
       [](const fs::path& F) {
         const int Socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un Address{};
         Address.sun_family = AF_UNIX;
         const std::string Path = (F / "socket").string();
         // The path has to fit into sun_path; snprintf would cut a longer one and the socket would
         // appear under another name.
         std::snprintf(Address.sun_path, sizeof Address.sun_path, "%s", Path.c_str());
         // bind alone creates the socket file, and the file stays after the descriptor is closed,
         // so the save meets a socket that nobody serves.
         EXPECT_EQ(::bind(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof Address), 0);
         ::close(Socket);
         return F / "socket";
       },
       "kann nicht angelegt werden: " + ErrnoText(ENXIO),
       [](const fs::path& F) { EXPECT_TRUE(fs::is_socket(F / "socket")); }},
  };
}

TEST_F(ExportTest, EachKindOfTargetIsSavedOrRefusedAsItShouldBe) {
  const std::vector<TargetCase> Cases = TargetCases();
  for (size_t i = 0; i < Cases.size(); ++i) {
    const TargetCase& C = Cases[i];
    SCOPED_TRACE(C.Name);
    if (C.NeedsRoot && ::geteuid() != 0) {
      std::printf("skipped without root: %s\n", C.Name);
      // Goes on with the next case, whereas GTEST_SKIP would leave the whole test and with it the
      // cases that need no root.
      continue;
    }
    const fs::path Here = Folder / std::to_string(i);
    fs::create_directory(Here);
    const fs::path Target = C.Prepare(Here);
    std::string Error;
    const auto Start = std::chrono::steady_clock::now();
    const bool Ok = SaveTraceAsText(SampleStore(), Target.string(), Error);
    // A generous bound that fails the test if a save takes too long, above all for the pipe
    // without a reader, where the save must give up by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));
    if (C.Error.empty()) {
      EXPECT_TRUE(Ok) << Error;
    } else {
      EXPECT_FALSE(Ok);
      // The reason must follow the quoted target directly, and the target is the path as it was
      // passed in, not the file a link leads to.
      EXPECT_NE(Error.find("Die Datei \u00bb" + Target.string() + "\u00ab " + C.Error), std::string::npos) << Error;
    }
    C.Check(Here);
  }
}

// /proc/self/fd/N (and /dev/stdout, which leads there) for a pipe: written
// in place, into the pipe.
TEST_F(ExportTest, ADescriptorOfAPipeIsWrittenInPlace) {
  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);
  std::string Received;
  std::thread Reader([&] {
    char Buffer[4096];
    ssize_t n;
    while ((n = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0) Received.append(Buffer, static_cast<size_t>(n));
  });
  std::string Error;
  // Opening this path gives the save a descriptor of its own. The test's writing end therefore has
  // to be closed after the call and before the join, or the reader would never see the end of the
  // data.
  const bool Ok = SaveTraceAsText(SampleStore(), "/proc/self/fd/" + std::to_string(Pipe[1]), Error);
  ::close(Pipe[1]);
  Reader.join();
  ::close(Pipe[0]);
  ASSERT_TRUE(Ok) << Error;
  EXPECT_EQ(Received, TraceToText(SampleStore()));
}

// A reader that goes away mid-way fails the save with a message; the
// program is not killed by SIGPIPE.
TEST_F(ExportTest, APipeWhoseReaderGoesAwayFailsTheSave) {
  const fs::path Fifo = Folder / "fifo";
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  std::thread Reader([&] {
    const int Fd = ::open(Fifo.c_str(), O_RDONLY);
    char Buffer[100];
    // Takes at most 100 octets and then closes the pipe. The store of about 4 MB is far larger
    // than a pipe normally buffers, so the save is still writing when the reader goes away.
    EXPECT_GT(::read(Fd, Buffer, sizeof Buffer), 0);
    ::close(Fd);
  });
  std::string Error;
  const bool Ok = SaveTraceAsText(LargeStore(), Fifo.string(), Error);
  Reader.join();
  EXPECT_FALSE(Ok);
  EXPECT_EQ(Error, "Die Datei \u00bb" + Fifo.string() + "\u00ab kann nicht geschrieben werden: " + ErrnoText(EPIPE));
}

// A user other than root (a child process that becomes nobody): a file of
// another user that they may write is written in place and keeps its owner;
// one they may not write is refused.
TEST_F(ExportTest, AUserWritesAnotherUsersWritableFileInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // mkdtemp made the folder accessible to its owner only; without this the other user could not
  // even reach the files in it.
  ASSERT_EQ(::chmod(Folder.c_str(), 0777), 0);
  WriteFile(Folder / "shared.log", OldContent);
  ASSERT_EQ(::chmod((Folder / "shared.log").c_str(), 0666), 0);
  WriteFile(Folder / "private.log", OldContent);
  ASSERT_EQ(::chmod((Folder / "private.log").c_str(), 0644), 0);
  // The change of user cannot be undone in the process that makes it, so it happens in a child and
  // the test itself remains root.
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // The group has to change first, because after setuid the process no longer has the right to
    // do so. The child reports through exit codes, 10 to 13 for the step that went wrong, since
    // failed checks in it would not reach the parent. _exit also keeps it from running the exit
    // handlers inherited from the test program.
    if (::setgid(OtherUser) != 0 || ::setuid(OtherUser) != 0) ::_exit(10);
    std::string Error;
    if (!SaveTraceAsText(SampleStore(), (Folder / "shared.log").string(), Error)) ::_exit(11);
    if (SaveTraceAsText(SampleStore(), (Folder / "private.log").string(), Error)) ::_exit(12);
    if (Error.find("kann nicht angelegt werden: " + ErrnoText(EACCES)) == std::string::npos) ::_exit(13);
    ::_exit(0);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0);
  EXPECT_EQ(ReadFile(Folder / "shared.log"), TraceToText(SampleStore()));
  // Still owned by root: a file newly created by the child and renamed into place would belong to
  // the other user.
  EXPECT_EQ(StatOf(Folder / "shared.log").st_uid, 0u);
  EXPECT_EQ(ReadFile(Folder / "private.log"), OldContent);
}

}  // namespace
}  // namespace velmar
