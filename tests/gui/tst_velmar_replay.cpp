// End to end: a capture file replayed through the simulated driver, the
// signal thread and the message window into the real window, with the
// capture's times on the lines; damaged captures and captures that cannot
// be read (reported once, naming the file, the lines before the fault
// kept); a frame source that stops part way; a second replay after the
// first; and closing at the end of a replay.
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "GuiTestSupport.h"
#include "RecentFiles.h"
#include "ReplayBar.h"
#include "TraceView.h"

using namespace guitest;

namespace {

// Microseconds in one second, the unit of TimeUsec. Dividing by it gives the whole seconds that a
// pcap record header carries.
constexpr int64_t Second = 1000000;

// The second value of a frame is its direction: 0 is printed as "-->", 1 as "<--". The offsets of
// 0, 0.1, 1 and 1.5 seconds put two frames in second 56 and two in second 57, so the expected
// lines show whether the capture's own times are used. Changing a frame here means changing
// SessionLines, the lines per frame and the cut positions in the tests below.
std::vector<velmar::CapturedFrame> Session() {
  return {
      {FixedTimeUsec, 0, Octets("00 01 7F"), false},                // SABME from the terminal
      {FixedTimeUsec + Second / 10, 1, Octets("00 01 73"), false},  // UA from the network
      {FixedTimeUsec + Second, 1, Octets("02 01 00 00 08 01 01 05 6C 04 01 80 31 32 70 03 81 33 34"), false},
      {FixedTimeUsec + 3 * Second / 2, 0, Octets("02 01 01 02"), false},  // RR
  };
}

// Line prefixes up to the arrow, for the two seconds in which the session's frames fall.
const QString T56 = "[03/01/24]     [12:34:56]     [  ";
const QString T57 = "[03/01/24]     [12:34:57]     [  ";

// Indexes 0 to 4 belong to the first frame, 5 to 9 to the second, 10 to 19 to the third, which
// also has Layer 3 and Q.931 lines, and 20 to 24 to the fourth. The tests take slices by these
// numbers, for example mid(0, 20) for three whole frames.
const QStringList SessionLines = {
    T56 + "-->  Layer 2 ]     00 01 7F ",
    T56 + "-->  Q.921   ]     SABME",
    T56 + "-->  Q.921   ]     .... SAPI: 0",
    T56 + "-->  Q.921   ]     .... Command/Response: 0",
    T56 + "-->  Q.921   ]     .... TEI: 0",
    T56 + "<--  Layer 2 ]     00 01 73 ",
    T56 + "<--  Q.921   ]     UA",
    T56 + "<--  Q.921   ]     .... SAPI: 0",
    T56 + "<--  Q.921   ]     .... Command/Response: 0",
    T56 + "<--  Q.921   ]     .... TEI: 0",
    T57 + "<--  Layer 2 ]     02 01 00 00 08 01 01 05 6C 04 01 80 31 32 70 03 81 33 34 ",
    T57 + "<--  Q.921   ]     I",
    T57 + "<--  Q.921   ]     .... SAPI: 0",
    T57 + "<--  Q.921   ]     .... Command/Response: 1",
    T57 + "<--  Q.921   ]     .... TEI: 0",
    T57 + "<--  Layer 3 ]     08 01 01 05 6C 04 01 80 31 32 70 03 81 33 34 ",
    T57 + "<--  Q.931   ]     SETUP",
    T57 + "<--  Q.931   ]     .... Call reference: 1",
    T57 + "<--  Q.931   ]     .... Calling party number:12",
    T57 + "<--  Q.931   ]     .... Called party number: 34",
    T57 + "-->  Layer 2 ]     02 01 01 02 ",
    T57 + "-->  Q.921   ]     RR",
    T57 + "-->  Q.921   ]     .... SAPI: 0",
    T57 + "-->  Q.921   ]     .... Command/Response: 1",
    T57 + "-->  Q.921   ]     .... TEI: 0",
};

// Writes the frames with link type 177 and returns the path. Failures go to qFatal because QVERIFY
// leaves its function with a plain return, which one that returns a value can't do. Dir has to
// outlive the use of the path, since its destructor removes the file.
QString WriteCapture(const QTemporaryDir& Dir, const std::vector<velmar::CapturedFrame>& Frames,
                     const QString& Name = "session.pcap") {
  const QString Path = Dir.filePath(Name);
  std::string Error;
  auto Writer = velmar::CaptureWriter::Create(Path.toStdString(), 177, Error);
  if (!Writer) qFatal("%s", Error.c_str());
  for (const velmar::CapturedFrame& Frame : Frames)
    if (!Writer->Write(Frame)) qFatal("cannot write the capture");
  // The file has to be closed before the path is handed out: callers go on to cut, patch or replay
  // it.
  if (!Writer->Close()) qFatal("cannot close the capture");
  return Path;
}

// The LINUX_LAPD pseudo-header of a frame, as CaptureWriter writes it (the
// capturing station on the user side).
QByteArray LapdHeader(int32_t Direction, uint16_t Protocol = 0x0030) {
  QByteArray H(16, '\0');
  H[1] = static_cast<char>(Direction == 1 ? 0 : 4);  // packet type: to us, or by us
  // The protocol is in network order, high octet first, unlike the little-endian fields around the
  // header: 0x0800 becomes 08 00. The packet type is a 16-bit field in the same order, which is
  // why its small value sits in octet 1.
  H[14] = static_cast<char>(Protocol >> 8);
  H[15] = static_cast<char>(Protocol & 0xFF);
  return H;
}

// Shifts out the low octet first, so the result doesn't depend on the host: 177 becomes B1 00 00
// 00.
QByteArray Le32(uint32_t V) {
  QByteArray B(4, '\0');
  for (int I = 0; I < 4; ++I) B[I] = static_cast<char>((V >> (8 * I)) & 0xFF);
  return B;
}
// The first two octets of the 32-bit form are the low half: 177 becomes B1 00.
QByteArray Le16(uint16_t V) { return Le32(V).left(2); }

// pcapng, little-endian, block by block.
struct TPcapng {
  // The file so far. Blocks are appended in call order, and interfaces are numbered from 0 in that
  // order, so Interface has to come before a Packet that names its number.
  QByteArray S;
  // Section header: byte-order mark, version 1.0, and a section length of all ones, which means
  // "not given", so it needs no patching as blocks are added.
  TPcapng() { Block(0x0A0D0D0A, Le32(0x1A2B3C4D) + Le16(1) + Le16(0) + QByteArray(8, '\xFF')); }
  // Link type, a reserved field and the snapshot length. Without a time resolution option pcapng
  // counts in microseconds, which lets Packet store TimeUsec as it is.
  TPcapng& Interface(uint16_t LinkType) { return Block(1, Le16(LinkType) + Le16(0) + Le32(65535)); }
  TPcapng& Packet(uint32_t Interface, int64_t TimeUsec, const QByteArray& Data) {
    // The time is split into its high and low 32 bits, high first. Both lengths give the unpadded
    // data, while the body is filled up to a multiple of 4: the SETUP frame with its pseudo-header
    // has 35 octets, so the body grows from 55 to 56 and the lengths stay 35.
    QByteArray Body = Le32(Interface) + Le32(static_cast<uint32_t>(uint64_t(TimeUsec) >> 32)) +
                      Le32(static_cast<uint32_t>(TimeUsec)) + Le32(uint32_t(Data.size())) +
                      Le32(uint32_t(Data.size())) + Data;
    while (Body.size() % 4) Body += '\0';
    return Block(6, Body);
  }
  // Frames a body with its type and, before and after it, the total length, which counts these 12
  // octets too: an interface body of 8 gives 20. The body has to be a multiple of 4 already; only
  // Packet pads. Returning the object lets calls be chained.
  TPcapng& Block(uint32_t Type, const QByteArray& Body) {
    const auto Total = static_cast<uint32_t>(12 + Body.size());
    S += Le32(Type) + Le32(Total) + Body + Le32(Total);
    return *this;
  }
};

// The session as a pcapng file of one LINUX_LAPD interface.
TPcapng SessionPcapng() {
  // Holds the same frames and times as WriteCapture's file, so the same SessionLines apply to both
  // formats.
  TPcapng File;
  File.Interface(177);
  for (const velmar::CapturedFrame& F : Session())
    File.Packet(0, F.TimeUsec, LapdHeader(F.MessageDirection) + QByteArray(F.Frame.data(), qsizetype(F.Frame.size())));
  return File;
}

// Empty content is valid and leaves an empty file, as 0 octets written equal 0 asked for. The file
// is closed on return, so its content can be read right after.
void WriteFile(const QString& Path, const QByteArray& Content) {
  QFile File(Path);
  if (!File.open(QIODevice::WriteOnly) || File.write(Content) != Content.size())
    qFatal("cannot write %s", qPrintable(Path));
}

// Length of the pcap file header. The tests patch two of its fields: the snapshot length at octet
// 16 and the link type at octet 20.
constexpr qsizetype PcapHeader = 24;
// Length of the header before each pcap record: seconds, fraction, captured length, original
// length, 4 octets each.
constexpr qsizetype RecordHeader = 16;

// Octets in the session's pcap file at which record Index (from 0) begins.
qsizetype RecordOffset(int Index) {
  // Adds up the records before Index, each made of record header, 16 octets of pseudo-header and
  // the frame. For Index 2 that is 24 + 35 + 35 = 94. Index may be at most 4, which gives the end
  // of the file.
  qsizetype At = PcapHeader;
  for (int I = 0; I < Index; ++I) At += RecordHeader + 16 + qsizetype(Session()[size_t(I)].Frame.size());
  return At;
}

}  // namespace

// A slot ending in _data supplies the rows for the slot of the same name. Replay runs while the
// event loop turns, so the tests poll with the QTRY macros, for up to 10 seconds, before they
// compare lines. Messages and file dialogs go through Prompts, which records the former and
// answers the latter from a queue.
class TestVelmarReplay : public QObject {
  Q_OBJECT

 private slots:
  void replaysACaptureIntoTheWindow();
  void quitAtEndClosesOnceAllIsShown();
  void cutCaptureReportedOnceLinesKept_data();
  void cutCaptureReportedOnceLinesKept();
  void skippedRecordNotedOnce();
  void damagedCaptureReportedByNameLinesBeforeKept_data();
  void damagedCaptureReportedByNameLinesBeforeKept();
  void frameLongerThanTheSnapshotShownCutAndNoted();
  void unreadableCaptureReportedByName_data();
  void unreadableCaptureReportedByName();
  void sourceStoppingPartWay_data();
  void sourceStoppingPartWay();
  void secondReplayAfterTheFirstEnded_data();
  void secondReplayAfterTheFirstEnded();
  void openStopsWhatIsTracedAndReplaysAgain();
  void recentFilesAndDrop();
  void pauseResumeAndSpeed();
  void openFailureLeavesTheTraceRunning();
};

void TestVelmarReplay::replaysACaptureIntoTheWindow() {
  QTemporaryDir Dir;
  // Dir is declared first and so destroyed last: the capture exists for as long as the replay
  // object does.
  TReplay R(WriteCapture(Dir, Session()));
  QTRY_VERIFY_WITH_TIMEOUT(R.Form->ReplayEnded(), 10000);
  QCOMPARE(R.Lines(), SessionLines);
  QVERIFY(R.Prompts.Messages.isEmpty());
  QVERIFY(R.Form->isVisible());
  // The end may be reported only when the view has caught up; a refresh still pending here would
  // mean lines that are not drawn yet.
  QVERIFY(!R.Form->TraceRichEdit()->RefreshPending());

  // A plain-text save holds the same lines.
  R.Prompts.Answers.push_back(TRecordingPrompts::Confirm(1, Dir.filePath("saved")));
  // The answer has to be queued before the trigger. The name "saved" was given without an
  // extension, and the file is looked for as "saved.log".
  R.Form->TraceSpeichernMenuItem()->trigger();
  QTRY_VERIFY(!R.Form->SaveRunning());
  QCOMPARE(ReadAll(Dir.filePath("saved.log")), (SessionLines.join("\r\n") + "\r\n").toLatin1());
}

void TestVelmarReplay::quitAtEndClosesOnceAllIsShown() {
  QTemporaryDir Dir;
  // The second argument asks for the window to close at the end of the replay.
  TReplay R(WriteCapture(Dir, Session()), true);
  QVERIFY(R.Form->isVisible());
  // Only the closing is awaited. The checks after it then show that the window did not close
  // before the replay had ended and the last line was drawn.
  QTRY_VERIFY_WITH_TIMEOUT(!R.Form->isVisible(), 10000);
  QVERIFY(R.Form->ReplayEnded());
  QCOMPARE(R.Lines(), SessionLines);
  QVERIFY(!R.Form->TraceRichEdit()->RefreshPending());
  QVERIFY(R.Prompts.Messages.isEmpty());
}

void TestVelmarReplay::cutCaptureReportedOnceLinesKept_data() {
  QTest::addColumn<bool>("QuitAtEnd");
  QTest::newRow("window stays") << false;
  QTest::newRow("quit at end") << true;
}

// The report and the kept lines have to be the same whether the window stays or closes; only the
// visibility at the end differs.
void TestVelmarReplay::cutCaptureReportedOnceLinesKept() {
  QFETCH(bool, QuitAtEnd);
  QTemporaryDir Dir;
  const QString Path = WriteCapture(Dir, Session());
  {
    // Cut into the last record.
    QFile File(Path);
    // The last record's header stays whole and announces 20 octets, of which 17 are left.
    QVERIFY(File.resize(File.size() - 3));
  }
  TReplay R(Path, QuitAtEnd);
  QTRY_VERIFY_WITH_TIMEOUT(R.Form->ReplayEnded(), 10000);
  // Three whole frames give 5 + 5 + 10 = 20 lines. Nothing of the cut fourth frame may appear.
  QCOMPARE(R.Lines(), SessionLines.mid(0, 20));
  QCOMPARE(R.Prompts.Messages.size(), 1);
  QCOMPARE(R.Prompts.Messages[0].Icon, QMessageBox::Warning);
  const QString Error = QString::fromStdString(R.Capi->ReplayError());
  QVERIFY(!Error.isEmpty());
  QVERIFY2(R.Prompts.Messages[0].Text.contains(Error), qPrintable(R.Prompts.Messages[0].Text));
  QVERIFY2(R.Prompts.Messages[0].Text.contains("bleiben in der Anzeige"), qPrintable(R.Prompts.Messages[0].Text));
  QTRY_COMPARE(R.Form->isVisible(), !QuitAtEnd);
  // Gives a second report time to arrive; without the wait the repeated count would prove little.
  QTest::qWait(200);
  QCOMPARE(R.Prompts.Messages.size(), 1);
  QCOMPARE(R.Lines().size(), 20);
}

void TestVelmarReplay::skippedRecordNotedOnce() {
  QTemporaryDir Dir;
  const QString Path = WriteCapture(Dir, Session());
  {
    // A record of 10 octets, shorter than the 16-octet pseudo-header.
    QFile File(Path);
    QVERIFY(File.open(QIODevice::Append));
    // Little-endian fields: seconds, fraction, then captured and original length, both 10. The
    // record is complete as a pcap record, so reading can go on past it; only its content is too
    // short.
    const char Record[16] = {0x70, 0x3E, 0x12, 0x66, 0, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0};
    File.write(Record, sizeof Record);
    File.write(QByteArray(10, '\0'));
  }
  TReplay R(Path);
  QTRY_VERIFY_WITH_TIMEOUT(R.Form->ReplayEnded(), 10000);
  QCOMPARE(R.Lines(), SessionLines);
  const QString Warning = QString::fromStdString(R.Capi->ReplayWarning());
  QVERIFY(!Warning.isEmpty());
  // A skipped record is a warning and not an error: ReplayError stays empty and the message box is
  // informational.
  QVERIFY(R.Capi->ReplayError().empty());
  QCOMPARE(R.Prompts.Messages.size(), 1);
  QCOMPARE(R.Prompts.Messages[0].Icon, QMessageBox::Information);
  QVERIFY2(R.Prompts.Messages[0].Text.contains(Warning), qPrintable(R.Prompts.Messages[0].Text));
  QTest::qWait(200);
  QCOMPARE(R.Prompts.Messages.size(), 1);
}

void TestVelmarReplay::damagedCaptureReportedByNameLinesBeforeKept_data() {
  QTest::addColumn<QString>("Name");
  QTest::addColumn<QByteArray>("Content");
  QTest::addColumn<int>("Frames");  // the session's frames shown, in full
  QTest::addColumn<int>("Icon");    // of the one message
  QTest::addColumn<QStringList>("Reported");

  // This directory is gone before the rows are used. They carry the octets themselves, and the
  // test writes them to a directory of its own, whose path the message has to name.
  QTemporaryDir Dir;
  const QByteArray Pcap = ReadAll(WriteCapture(Dir, Session()));
  // The two phrases that the warning rows have in common: reading was incomplete, and the lines
  // shown are kept.
  const QStringList Cut = {"nicht vollst\u00E4ndig gelesen", "bleiben in der Anzeige"};
  // The message counts records from 1, so with three whole frames the fault is at "Datensatz 4".
  QTest::newRow("pcap cut inside the last frame") << "cut.pcap" << Pcap.left(Pcap.size() - 3) << 3
                                                  << int(QMessageBox::Warning) << (Cut + QStringList{"ab Datensatz 4"});
  // Leaves 94 + 5 = 99 octets: two whole records and 5 of the 16 octets of the third header.
  QTest::newRow("pcap cut inside a record header")
      << "cut.pcap" << Pcap.left(RecordOffset(2) + 5) << 2 << int(QMessageBox::Warning)
      << (Cut + QStringList{"ab Datensatz 3"});
  const QByteArray Ng = SessionPcapng().S;
  // The last block ends with 4 octets of total length, so cutting 10 also removes the 4 octets of
  // the frame and 2 of its pseudo-header.
  QTest::newRow("pcapng cut inside a block") << "cut.pcapng" << Ng.left(Ng.size() - 10) << 3
                                             << int(QMessageBox::Warning) << (Cut + QStringList{"ab Datensatz 4"});
  // An interface of Ethernet behind the session's two first frames, and the
  // session's other frames behind its record: every LAPD frame is shown, the
  // Ethernet record is passed over with a note.
  TPcapng Mixed;
  Mixed.Interface(177);
  const std::vector<velmar::CapturedFrame> Frames = Session();
  const auto AddLapd = [&Mixed](const velmar::CapturedFrame& F) {
    Mixed.Packet(0, F.TimeUsec, LapdHeader(F.MessageDirection) + QByteArray(F.Frame.data(), qsizetype(F.Frame.size())));
  };
  for (size_t I = 0; I < 2; ++I) AddLapd(Frames[I]);
  // The second interface declared gets number 1, which Packet then names. Declaring it in mid-file
  // shows that a reader has to take up interfaces as they come, not just at the start.
  Mixed.Interface(1).Packet(1, FixedTimeUsec + 2 * Second, QByteArray(60, 'x'));
  for (size_t I = 2; I < Frames.size(); ++I) AddLapd(Frames[I]);
  QTest::newRow("pcapng: an interface without LAPD after two frames")
      << "mixed.pcapng" << Mixed.S << int(Frames.size()) << int(QMessageBox::Information)
      << QStringList{"Hinweis zur Aufzeichnung",
                     "1 Datens\u00E4tze von Schnittstellen, die kein LAPD tragen (Verbindungstyp 1), wurden "
                     "\u00FCbersprungen"};
  // LINUX_SLL with IPv4 records only.
  QByteArray Sll = Pcap.left(PcapHeader);
  // Octet 20 is the low octet of the link type; 113 is LINUX_SLL, whose 16-octet header has the
  // same layout as the one LapdHeader builds.
  Sll[20] = char(113);
  // One record of 36 octets, 16 of header and 20 of content, with protocol 0x0800 for IPv4. The
  // link type alone does not rule out LAPD, so the window opens and the lack of LAPD frames is
  // reported at the end, with 0 frames shown.
  Sll += Le32(uint32_t(FixedTimeUsec / Second)) + Le32(0) + Le32(36) + Le32(36) + LapdHeader(1, 0x0800) +
         QByteArray(20, 'x');
  QTest::newRow("SLL capture without a LAPD record")
      << "ipv4.pcap" << Sll << 0 << int(QMessageBox::Warning) << (Cut + QStringList{"enth\u00E4lt keine LAPD-Rahmen"});
}

void TestVelmarReplay::damagedCaptureReportedByNameLinesBeforeKept() {
  QFETCH(QString, Name);
  QFETCH(QByteArray, Content);
  QFETCH(int, Frames);
  QFETCH(int, Icon);
  QFETCH(QStringList, Reported);
  QTemporaryDir Dir;
  const QString Path = Dir.filePath(Name);
  WriteFile(Path, Content);
  TReplay R(Path);
  QVERIFY(R.Form);
  QTRY_VERIFY_WITH_TIMEOUT(R.Form->ReplayEnded(), 10000);
  // Lines that each session frame yields, in order. A row with 3 frames expects 5 + 5 + 10 = 20
  // lines, one with 2 expects 10.
  const int LinesPerFrame[] = {5, 5, 10, 5};
  int Lines = 0;
  for (int I = 0; I < Frames; ++I) Lines += LinesPerFrame[I];
  QCOMPARE(R.Lines(), SessionLines.mid(0, Lines));
  QCOMPARE(R.Prompts.Messages.size(), 1);
  const QString Text = R.Prompts.Messages[0].Text;
  QCOMPARE(int(R.Prompts.Messages[0].Icon), Icon);
  // The full path has to appear between the German quotation marks, not just the file name.
  QVERIFY2(Text.contains(QString::fromUtf8("\u00BB") + Path + QString::fromUtf8("\u00AB")), qPrintable(Text));
  for (const QString& Piece : Reported) QVERIFY2(Text.contains(Piece), qPrintable(Piece + " in: " + Text));
  // Reported once; the window stays and goes on working.
  QTest::qWait(150);
  QCOMPARE(R.Prompts.Messages.size(), 1);
  QVERIFY(R.Form->isVisible());
  R.Prompts.Answers.push_back(TRecordingPrompts::Confirm(1, Dir.filePath("kept.log")));
  R.Form->TraceSpeichernMenuItem()->trigger();
  QTRY_VERIFY(!R.Form->SaveRunning());
  QCOMPARE(R.Prompts.Messages.size(), 1);
  const QByteArray Saved = ReadAll(Dir.filePath("kept.log"));
  // Without lines the saved file is empty; it doesn't even hold a lone line end.
  QCOMPARE(Saved, Lines == 0 ? QByteArray() : (SessionLines.mid(0, Lines).join("\r\n") + "\r\n").toLatin1());
}

void TestVelmarReplay::frameLongerThanTheSnapshotShownCutAndNoted() {
  QTemporaryDir Dir;
  const QString Path = WriteCapture(Dir, Session());
  {
    // A snapshot length of 20: the pseudo-header and 4 octets of a frame.
    QFile File(Path);
    // WriteOnly alone would truncate the file; ReadWrite keeps it, so that only the four octets of
    // the snapshot length change.
    QVERIFY(File.open(QIODevice::ReadWrite));
    QVERIFY(File.seek(16));
    // With 16 octets of pseudo-header the frames take 19, 19, 35 and 20 octets. Only the SETUP is
    // longer than 20; the RR fits exactly and has to be shown whole.
    QCOMPARE(File.write(Le32(20)), qsizetype{4});
  }
  TReplay R(Path);
  QVERIFY(R.Form);
  QTRY_VERIFY_WITH_TIMEOUT(R.Form->ReplayEnded(), 10000);
  // The SETUP frame is shown as far as it was captured; every other frame whole.
  const QStringList Lines = R.Lines();
  // Guards the indexes below: ten lines before the cut frame, at least one of it and five after
  // make 16. How many lines the cut frame decodes to is left open.
  QVERIFY2(Lines.size() > 15, qPrintable(Lines.join('\n')));
  QCOMPARE(Lines.mid(0, 10), SessionLines.mid(0, 10));
  QCOMPARE(Lines[10], T57 + "<--  Layer 2 ]     02 01 00 00 ");
  QCOMPARE(Lines.mid(Lines.size() - 5), SessionLines.mid(20));
  QCOMPARE(R.Prompts.Messages.size(), 1);
  QCOMPARE(R.Prompts.Messages[0].Icon, QMessageBox::Information);
  const QString Text = R.Prompts.Messages[0].Text;
  QVERIFY2(Text.contains(QString::fromUtf8("\u00BB") + Path + QString::fromUtf8("\u00AB")), qPrintable(Text));
  QVERIFY2(Text.contains(QString::fromUtf8("l\u00E4nger als die Schnappschussl\u00E4nge")), qPrintable(Text));
  QTest::qWait(150);
  QCOMPARE(R.Prompts.Messages.size(), 1);
  QVERIFY(R.Form->isVisible());
}

void TestVelmarReplay::unreadableCaptureReportedByName_data() {
  QTest::addColumn<QString>("Name");
  QTest::addColumn<QByteArray>("Content");  // "-": no file of that name
  QTest::addColumn<QString>("Reason");

  QTemporaryDir Dir;
  QByteArray Ethernet = ReadAll(WriteCapture(Dir, Session()));
  // Overwrites the low octet of the link type with 1, Ethernet. The rest stays a well-formed pcap
  // file, so the refusal has to come from the link type.
  Ethernet[20] = char(1);
  QTest::newRow("not a capture at all") << "notes.pcap" << QByteArray("Dies ist keine Aufzeichnung.\n")
                                        << "ist keine Aufzeichnung im Format pcap oder pcapng";
  QTest::newRow("empty file") << "empty.pcap" << QByteArray() << "ist keine Aufzeichnung";
  QTest::newRow("Ethernet: no LAPD") << "eth.pcap" << Ethernet << "tr\u00E4gt kein LAPD";
  // Here the only interface is Ethernet and no packet follows, and the file is refused at once.
  // The mixed file of the test above opens because an LAPD interface comes first.
  QTest::newRow("pcapng of Ethernet") << "eth.pcapng" << TPcapng().Interface(1).S << "enth\u00E4lt keine LAPD-Rahmen";
  QTest::newRow("missing file") << "missing.pcap" << QByteArray("-") << "kann nicht gelesen werden";
}

void TestVelmarReplay::unreadableCaptureReportedByName() {
  QFETCH(QString, Name);
  QFETCH(QByteArray, Content);
  QFETCH(QString, Reason);
  QTemporaryDir Dir;
  const QString Path = Dir.filePath(Name);
  // For "-" nothing is written, so the path names a file that doesn't exist.
  if (Content != "-") WriteFile(Path, Content);
  TReplay R(Path);
  // When the capture can't be opened neither driver nor window is created. Both pointers are null
  // here, and only Prompts may be looked at.
  QVERIFY(!R.Capi);
  QVERIFY(!R.Form);
  QCOMPARE(R.Prompts.Messages.size(), 1);
  QCOMPARE(R.Prompts.Messages[0].Icon, QMessageBox::Critical);
  const QString Text = R.Prompts.Messages[0].Text;
  QVERIFY2(Text.contains(QString::fromUtf8("Die Datei \u00BB") + Path + QString::fromUtf8("\u00AB")), qPrintable(Text));
  QVERIFY2(Text.contains(Reason), qPrintable(Text));
}

void TestVelmarReplay::sourceStoppingPartWay_data() {
  QTest::addColumn<int>("Frames");     // delivered before the source stops
  QTest::addColumn<QString>("Error");  // empty: it simply ends
  QTest::newRow("ends after 2 frames") << 2 << "";
  QTest::newRow("fails after 2 frames") << 2 << "Lesefehler: das Laufwerk wurde entfernt";
  QTest::newRow("fails before any frame") << 0 << "Lesefehler: das Laufwerk wurde entfernt";
}

void TestVelmarReplay::sourceStoppingPartWay() {
  QFETCH(int, Frames);
  QFETCH(QString, Error);
  // The source delivers the first frames of the session and then stops, with the given error or,
  // if that is empty, as at a normal end.
  std::vector<velmar::CapturedFrame> First = Session();
  First.resize(size_t(Frames));
  TReplay R(std::make_unique<velmar::test::VectorFrameSource>(First, Error.toStdString()));
  QTRY_VERIFY_WITH_TIMEOUT(R.Form->ReplayEnded(), 10000);
  // Five lines per frame holds only for the session's first two frames; a row with 3 or more would
  // need the table of lines per frame used above.
  const QStringList Expected = SessionLines.mid(0, 5 * Frames);
  QCOMPARE(R.Lines(), Expected);
  // Lets a late message arrive before the row that expects none checks for it.
  QTest::qWait(150);
  if (Error.isEmpty()) {
    QVERIFY(R.Prompts.Messages.isEmpty());
  } else {
    QCOMPARE(R.Prompts.Messages.size(), 1);
    QCOMPARE(R.Prompts.Messages[0].Icon, QMessageBox::Warning);
    QVERIFY2(R.Prompts.Messages[0].Text.contains(Error), qPrintable(R.Prompts.Messages[0].Text));
    QVERIFY2(R.Prompts.Messages[0].Text.contains("bleiben in der Anzeige"), qPrintable(R.Prompts.Messages[0].Text));
  }
  // The window goes on: its switches, its save and its Info box.
  const qsizetype Shown = R.Prompts.Messages.size();
  // Switching Layer 2 off must not touch lines already shown: the save and the last comparison
  // still expect them all.
  R.Form->TraceLayer2MenuItem()->trigger();
  QCOMPARE(R.Form->PanelText(0), QString("Layer 2: OFF"));
  QTemporaryDir Dir;
  R.Prompts.Answers.push_back(TRecordingPrompts::Confirm(1, Dir.filePath("after.log")));
  R.Form->TraceSpeichernMenuItem()->trigger();
  QTRY_VERIFY(!R.Form->SaveRunning());
  QCOMPARE(ReadAll(Dir.filePath("after.log")),
           Frames == 0 ? QByteArray() : (Expected.join("\r\n") + "\r\n").toLatin1());
  R.Form->InfoMenu()->trigger();
  QCOMPARE(R.Prompts.Messages.size(), Shown + 1);
  QCOMPARE(R.Lines(), Expected);
}

void TestVelmarReplay::secondReplayAfterTheFirstEnded_data() {
  QTest::addColumn<bool>("FirstStillOpen");
  QTest::newRow("first window closed") << false;
  QTest::newRow("first window still open") << true;
}

void TestVelmarReplay::secondReplayAfterTheFirstEnded() {
  QFETCH(bool, FirstStillOpen);
  QTemporaryDir Dir;
  const QString FirstPath = WriteCapture(Dir, Session(), "first.pcap");
  // The second capture: the session's last two frames.
  const QString SecondPath = WriteCapture(Dir, {Session()[2], Session()[3]}, "second.pcap");
  // Held by pointer so that one row can destroy the first window before the second replay starts,
  // while the other keeps both alive.
  auto First = std::make_unique<TReplay>(FirstPath);
  QTRY_VERIFY_WITH_TIMEOUT(First->Form->ReplayEnded(), 10000);
  QCOMPARE(First->Lines(), SessionLines);
  if (!FirstStillOpen) First.reset();

  TReplay Again(SecondPath);
  QVERIFY(Again.Form);
  QTRY_VERIFY_WITH_TIMEOUT(Again.Form->ReplayEnded(), 10000);
  // The second file holds frames 3 and 4 only, which are the lines from index 10 on, 15 in all.
  QCOMPARE(Again.Lines(), SessionLines.mid(10));
  QVERIFY(Again.Prompts.Messages.isEmpty());
  if (First) {
    // The first window kept its own lines and got none of the second's.
    QCOMPARE(First->Lines(), SessionLines);
    QVERIFY(First->Prompts.Messages.isEmpty());
  }
}

// A window tracing live (the simulated driver fed by the test), all switches on.
struct TLiveWindow : TWindow {
  // Triggers the four switches before showing the window, so that a delivered frame gets its full
  // decoding: an RR gives one Layer 2 and four Q.921 lines.
  TLiveWindow() {
    for (QAction* Item : {Form->TraceLayer2MenuItem(), Form->TraceLayer3MenuItem(), Form->TraceQ921MenuItem(),
                          Form->TraceQ931MenuItem()})
      Item->trigger();
    Form->show();
  }
  // Builds a new list from the view on each call, which lets QTRY_COMPARE see lines that arrive
  // while it polls.
  QStringList Lines() const {
    QStringList Out;
    for (size_t I = 0; I < Form->TraceRichEdit()->LineCount(); ++I) Out << Form->TraceRichEdit()->LineText(I);
    return Out;
  }
};

void TestVelmarReplay::openStopsWhatIsTracedAndReplaysAgain() {
  QTemporaryDir Dir;
  const QString Path = WriteCapture(Dir, Session());
  TLiveWindow W;
  QVERIFY(W.Deliver(0, Octets("02 01 01 02")));  // an RR, live
  // The live lines have to be there before the capture is opened; the slices below skip exactly
  // these five.
  QTRY_COMPARE(W.Lines().size(), 5);
  QVERIFY(W.Capi->Model().TraceOn());
  QVERIFY(!W.Form->ReplayBar()->isVisible());

  // Queued before the shortcut, because the file dialog it opens takes its answer from here.
  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(1, Path));
  QTest::keySequence(W.Form.get(), QKeySequence(Qt::CTRL | Qt::Key_O));
  // The live trace was switched off and released; the capture follows the live lines.
  QCOMPARE(W.Capi->Model().ApplID(), 0u);
  QVERIFY(!W.Capi->Model().TraceOn());
  QVERIFY(W.Form->ReplayBar()->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(W.Form->ReplayEnded(), 10000);
  QCOMPARE(W.Lines().mid(5), SessionLines);
  QCOMPARE(W.Form->ReplayBar()->StatusText(), QString("Wiedergabe beendet: 4 Rahmen"));
  QVERIFY(W.Form->Panel(4)->toolTip().startsWith("Wiedergabe von " + Path));
  QVERIFY(W.Form->Panel(4)->toolTip().endsWith("4 Rahmen empfangen"));
  QVERIFY(W.Prompts.Messages.isEmpty());

  // Erneut abspielen: the capture once more, after what is shown.
  W.Form->ReplayBar()->AgainAction()->trigger();
  // The trigger has to clear the ended state at once, or the wait below would succeed on the end
  // of the previous replay.
  QVERIFY(!W.Form->ReplayEnded());
  QTRY_VERIFY_WITH_TIMEOUT(W.Form->ReplayEnded(), 10000);
  QCOMPARE(W.Lines().mid(5 + SessionLines.size()), SessionLines);
  // The count runs on across replays: 1 live frame + 4 + 4.
  QCOMPARE(W.Form->Frames().FrameCount(), size_t(9));
}

void TestVelmarReplay::recentFilesAndDrop() {
  QTemporaryDir Dir;
  const QString First = WriteCapture(Dir, Session(), "first.pcap");
  const QString SecondFile = WriteCapture(Dir, Session(), "second & more.pcap");
  {
    TLiveWindow W;
    // The list outlives a window, so entries from earlier replays may be in it; clearing gives the
    // test a known start.
    W.Form->RecentFiles()->Clear();
    QVERIFY(!W.Form->ZuletztGeoeffnetMenu()->isEnabled());
    QVERIFY(W.Form->OpenCapture(First));
    QTRY_VERIFY_WITH_TIMEOUT(W.Form->ReplayEnded(), 10000);

    // A file dropped on the window is opened as if chosen.
    auto* Data = new QMimeData;
    // No QDrag owns this object, so the test deletes it itself, after both events have been
    // handled and the replay is through.
    Data->setUrls({QUrl::fromLocalFile(SecondFile)});
    QDragEnterEvent Enter(QPoint(10, 10), Qt::CopyAction, Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(W.Form.get(), &Enter);
    QVERIFY(Enter.isAccepted());
    QDropEvent Drop(QPointF(10, 10), Qt::CopyAction, Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(W.Form.get(), &Drop);
    // Waits for 4 + 4 frames instead of the ended state, which the first replay had already
    // reached.
    QTRY_COMPARE_WITH_TIMEOUT(W.Form->Frames().FrameCount(), size_t(8), 10000);
    delete Data;
    QCOMPARE(W.Form->RecentFiles()->Files(), QStringList({SecondFile, First}));
  }
  // The list outlives the window: a new one offers it, newest first, and
  // an entry chosen replays that file.
  TLiveWindow W;
  const QList<QAction*> Entries = W.Form->ZuletztGeoeffnetMenu()->actions();
  QVERIFY(W.Form->ZuletztGeoeffnetMenu()->isEnabled());
  QCOMPARE(Entries.size(), 4);  // two files, a separator, Liste leeren
  // In menu text "&" marks the shortcut letter, so the one in the file name is doubled to be shown
  // as itself.
  QCOMPARE(Entries[0]->text(), QString("&1 second && more.pcap"));
  QCOMPARE(Entries[1]->text(), QString("&2 first.pcap"));
  Entries[1]->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(W.Form->ReplayEnded(), 10000);
  QCOMPARE(W.Lines(), SessionLines);
  // Choosing an entry moves it to the front without listing it twice.
  QCOMPARE(W.Form->RecentFiles()->Files(), QStringList({First, SecondFile}));
  // The actions are fetched anew, as the list has changed since Entries was taken.
  W.Form->ZuletztGeoeffnetMenu()->actions().last()->trigger();  // Liste leeren
  QVERIFY(W.Form->RecentFiles()->Files().isEmpty());
  QVERIFY(!W.Form->ZuletztGeoeffnetMenu()->isEnabled());
}

void TestVelmarReplay::pauseResumeAndSpeed() {
  QTemporaryDir Dir;
  // Three frames an hour apart: at the capture's pace only the first comes.
  std::vector<velmar::CapturedFrame> Frames = Session();
  Frames.resize(3);
  // An hour is far beyond the test's waits, so at normal speed the second frame can't arrive by
  // itself.
  Frames[1].TimeUsec = FixedTimeUsec + 3600 * Second;
  Frames[2].TimeUsec = FixedTimeUsec + 7200 * Second;
  TLiveWindow W;
  QVERIFY(W.Form->OpenCapture(WriteCapture(Dir, Frames)));
  TReplayBar& Bar = *W.Form->ReplayBar();
  QCOMPARE(Bar.SpeedBox()->currentData().toDouble(), 1.0);
  QTRY_COMPARE(Bar.StatusText(), QString("Wiedergabe l\u00E4uft: 1 Rahmen"));
  Bar.PauseAction()->trigger();
  QVERIFY(W.Form->Replay()->Paused());
  QTRY_COMPARE(Bar.StatusText(), QString("Wiedergabe angehalten: 1 Rahmen"));
  QCOMPARE(Bar.PauseAction()->text(), QString("Fortsetzen"));
  // As fast as possible from now on; nothing comes while paused.
  const int Fastest = Bar.SpeedBox()->findData(0.0);
  Bar.SpeedBox()->setCurrentIndex(Fastest);
  // QComboBox emits activated only when a user picks an entry, not on setCurrentIndex, so the
  // signal is sent by hand.
  emit Bar.SpeedBox()->activated(Fastest);
  QTest::qWait(300);
  // Still 1: changing the speed must not release frames while paused.
  QCOMPARE(W.Form->Frames().FrameCount(), size_t(1));
  // The same action resumes. Both remaining frames, hours away at normal speed, then arrive within
  // the 10 seconds, which shows that the new speed took effect.
  Bar.PauseAction()->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(W.Form->ReplayEnded(), 10000);
  QCOMPARE(W.Form->Frames().FrameCount(), size_t(3));
  QCOMPARE(Bar.StatusText(), QString("Wiedergabe beendet: 3 Rahmen"));
  QVERIFY(!Bar.PauseAction()->isEnabled());
}

void TestVelmarReplay::openFailureLeavesTheTraceRunning() {
  QTemporaryDir Dir;
  TLiveWindow W;
  // The open has to fail before the running trace is touched. The checks below confirm it: tracing
  // is still on, a delivered RR yields its five lines, and no replay bar appears.
  QVERIFY(!W.Form->OpenCapture(Dir.filePath("missing.pcap")));
  QCOMPARE(W.Prompts.Messages.size(), 1);
  QCOMPARE(W.Prompts.Messages[0].Icon, QMessageBox::Critical);
  QVERIFY(W.Prompts.Messages[0].Text.contains("missing.pcap"));
  QVERIFY(W.Capi->Model().TraceOn());
  QVERIFY(W.Deliver(0, Octets("02 01 01 02")));
  QTRY_COMPARE(W.Lines().size(), 5);
  QVERIFY(!W.Form->ReplayBar()->isVisible());
}

// Supplies main with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestVelmarReplay)
#include "tst_velmar_replay.moc"
