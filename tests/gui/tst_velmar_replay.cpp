// End to end: a capture file replayed through the simulated driver, the
// signal thread and the message window into the real window, with the
// capture's times on the lines; a capture cut off part way (reported once,
// the lines kept); and closing at the end of a replay.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "GuiTestSupport.h"
#include "TraceView.h"

using namespace guitest;

namespace {

constexpr int64_t Second = 1000000;

std::vector<velmar::CapturedFrame> Session() {
  return {
      {FixedTimeUsec, 0, Octets("00 01 7F"), false},                // SABME from the terminal
      {FixedTimeUsec + Second / 10, 1, Octets("00 01 73"), false},  // UA from the network
      {FixedTimeUsec + Second, 1, Octets("02 01 00 00 08 01 01 05 6C 04 01 80 31 32 70 03 81 33 34"), false},
      {FixedTimeUsec + 3 * Second / 2, 0, Octets("02 01 01 02"), false},  // RR
  };
}

const QString T56 = "[03/01/24]     [12:34:56]     [  ";
const QString T57 = "[03/01/24]     [12:34:57]     [  ";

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

QString WriteCapture(const QTemporaryDir& Dir, const std::vector<velmar::CapturedFrame>& Frames) {
  const QString Path = Dir.filePath("session.pcap");
  std::string Error;
  auto Writer = velmar::CaptureWriter::Create(Path.toStdString(), 177, Error);
  if (!Writer) qFatal("%s", Error.c_str());
  for (const velmar::CapturedFrame& Frame : Frames)
    if (!Writer->Write(Frame)) qFatal("cannot write the capture");
  if (!Writer->Close()) qFatal("cannot close the capture");
  return Path;
}

// The window replaying a capture, as the program entry builds it.
struct TReplay {
  TReplay(const QString& Path, bool QuitAtEnd = false) {
    std::string Error;
    auto Reader = velmar::CaptureReader::Open(Path.toStdString(), Error);
    if (!Reader) qFatal("%s", Error.c_str());
    velmar::TraceDriverModel::Options Driver;
    Driver.Speed = 0;
    Capi = std::make_unique<velmar::SimulatedCapi>(std::move(Reader), Driver);
    velmar::SimulatedCapi* Sim = Capi.get();
    TVelmarOptions Options;
    Options.Switches = {true, true, true, true};
    Options.Clock = [Sim] { return Sim->LastFetchedTimeUsec(); };
    Options.ReplayComplete = [Sim] { return Sim->ReplayComplete(); };
    Options.ReplayError = [Sim] { return Sim->ReplayError(); };
    Options.ReplayWarning = [Sim] { return Sim->ReplayWarning(); };
    Options.QuitAtEnd = QuitAtEnd;
    Options.Prompts = &Prompts;
    Form = std::make_unique<TVelmarForm>(*Capi, std::move(Options));
    Form->show();
  }
  ~TReplay() {
    Form.reset();
    Capi.reset();
  }
  QStringList Lines() const {
    QStringList Out;
    for (size_t I = 0; I < Form->Lines().Size(); ++I) Out << Form->TraceRichEdit->LineText(I);
    return Out;
  }
  std::unique_ptr<velmar::SimulatedCapi> Capi;
  TRecordingPrompts Prompts;
  std::unique_ptr<TVelmarForm> Form;
};

}  // namespace

class TestVelmarReplay : public QObject {
  Q_OBJECT

 private slots:
  void replaysACaptureIntoTheWindow();
  void quitAtEndClosesOnceAllIsShown();
  void cutCaptureReportedOnceLinesKept_data();
  void cutCaptureReportedOnceLinesKept();
  void skippedRecordNotedOnce();
};

void TestVelmarReplay::replaysACaptureIntoTheWindow() {
  QTemporaryDir Dir;
  TReplay R(WriteCapture(Dir, Session()));
  QTRY_VERIFY_WITH_TIMEOUT(R.Form->ReplayEnded(), 10000);
  QCOMPARE(R.Lines(), SessionLines);
  QVERIFY(R.Prompts.Messages.isEmpty());
  QVERIFY(R.Form->isVisible());
  QVERIFY(!R.Form->TraceRichEdit->RefreshPending());

  // A plain-text save holds the same lines.
  R.Prompts.Answers.push_back(TRecordingPrompts::Confirm(1, Dir.filePath("saved")));
  R.Form->TraceSpeichernMenuItem->trigger();
  QTRY_VERIFY(!R.Form->SaveRunning());
  QCOMPARE(ReadAll(Dir.filePath("saved.log")), (SessionLines.join("\r\n") + "\r\n").toLatin1());
}

void TestVelmarReplay::quitAtEndClosesOnceAllIsShown() {
  QTemporaryDir Dir;
  TReplay R(WriteCapture(Dir, Session()), true);
  QVERIFY(R.Form->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(!R.Form->isVisible(), 10000);
  QVERIFY(R.Form->ReplayEnded());
  QCOMPARE(R.Lines(), SessionLines);
  QVERIFY(!R.Form->TraceRichEdit->RefreshPending());
  QVERIFY(R.Prompts.Messages.isEmpty());
}

void TestVelmarReplay::cutCaptureReportedOnceLinesKept_data() {
  QTest::addColumn<bool>("QuitAtEnd");
  QTest::newRow("window stays") << false;
  QTest::newRow("quit at end") << true;
}

void TestVelmarReplay::cutCaptureReportedOnceLinesKept() {
  QFETCH(bool, QuitAtEnd);
  QTemporaryDir Dir;
  const QString Path = WriteCapture(Dir, Session());
  {
    // Cut into the last record.
    QFile File(Path);
    QVERIFY(File.resize(File.size() - 3));
  }
  TReplay R(Path, QuitAtEnd);
  QTRY_VERIFY_WITH_TIMEOUT(R.Form->ReplayEnded(), 10000);
  QCOMPARE(R.Lines(), SessionLines.mid(0, 20));
  QCOMPARE(R.Prompts.Messages.size(), 1);
  QCOMPARE(R.Prompts.Messages[0].Icon, QMessageBox::Warning);
  const QString Error = QString::fromStdString(R.Capi->ReplayError());
  QVERIFY(!Error.isEmpty());
  QVERIFY2(R.Prompts.Messages[0].Text.contains(Error), qPrintable(R.Prompts.Messages[0].Text));
  QVERIFY2(R.Prompts.Messages[0].Text.contains("bleiben in der Anzeige"), qPrintable(R.Prompts.Messages[0].Text));
  QTRY_COMPARE(R.Form->isVisible(), !QuitAtEnd);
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
    const char Record[16] = {0x70, 0x3E, 0x12, 0x66, 0, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0};
    File.write(Record, sizeof Record);
    File.write(QByteArray(10, '\0'));
  }
  TReplay R(Path);
  QTRY_VERIFY_WITH_TIMEOUT(R.Form->ReplayEnded(), 10000);
  QCOMPARE(R.Lines(), SessionLines);
  const QString Warning = QString::fromStdString(R.Capi->ReplayWarning());
  QVERIFY(!Warning.isEmpty());
  QVERIFY(R.Capi->ReplayError().empty());
  QCOMPARE(R.Prompts.Messages.size(), 1);
  QCOMPARE(R.Prompts.Messages[0].Icon, QMessageBox::Information);
  QVERIFY2(R.Prompts.Messages[0].Text.contains(Warning), qPrintable(R.Prompts.Messages[0].Text));
  QTest::qWait(200);
  QCOMPARE(R.Prompts.Messages.size(), 1);
}

QTEST_MAIN(TestVelmarReplay)
#include "tst_velmar_replay.moc"
