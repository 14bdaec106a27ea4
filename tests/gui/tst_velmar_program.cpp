// The program as a user starts it: the command line, its exit codes and
// messages on standard error, and a clean end on SIGTERM and SIGINT.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "GuiTestSupport.h"

using namespace guitest;

namespace {

QString WriteCapture(const QTemporaryDir& Dir, const QString& Name, int Frames, int64_t SpacingUsec) {
  const QString Path = Dir.filePath(Name);
  std::string Error;
  auto Writer = velmar::CaptureWriter::Create(Path.toStdString(), 177, Error);
  if (!Writer) qFatal("%s", Error.c_str());
  for (int I = 0; I < Frames; ++I)
    if (!Writer->Write({FixedTimeUsec + I * SpacingUsec, I % 2, Octets("02 01 01 00"), false}))
      qFatal("cannot write the capture");
  if (!Writer->Close()) qFatal("cannot close the capture");
  return Path;
}

struct TRun {
  int ExitCode = -1;
  QProcess::ExitStatus Status = QProcess::CrashExit;
  QString Out, Err;
};

TRun Run(const QStringList& Arguments) {
  QProcess Program;
  Program.start(VELMAR_PROGRAM, Arguments);
  TRun R;
  if (!Program.waitForFinished(60000)) {
    Program.kill();
    Program.waitForFinished();
    return R;
  }
  R.ExitCode = Program.exitCode();
  R.Status = Program.exitStatus();
  R.Out = QString::fromLocal8Bit(Program.readAllStandardOutput());
  R.Err = QString::fromLocal8Bit(Program.readAllStandardError());
  return R;
}

}  // namespace

class TestVelmarProgram : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void commandLine_data();
  void commandLine();
  void stopSignalEndsCleanly_data();
  void stopSignalEndsCleanly();

 private:
  QTemporaryDir FDir;
  QString FCapture;
  QString FCut;
  QString FLong;
};

void TestVelmarProgram::initTestCase() {
  QVERIFY(FDir.isValid());
  FCapture = WriteCapture(FDir, "short.pcap", 20, 1000);
  FCut = WriteCapture(FDir, "cut.pcap", 20, 1000);
  QFile Cut(FCut);
  QVERIFY(Cut.resize(Cut.size() - 2));
  // Paced, a minute long.
  FLong = WriteCapture(FDir, "long.pcap", 60, 1000000);
}

void TestVelmarProgram::commandLine_data() {
  QTest::addColumn<QStringList>("Arguments");  // "@short", "@cut", "@missing" stand for files
  QTest::addColumn<int>("ExitCode");
  QTest::addColumn<QString>("Stdout");  // a part of it
  QTest::addColumn<QString>("Stderr");  // a part of it; empty: no message at all

  QTest::newRow("help") << QStringList{"--help"} << 0 << "Aufruf: velmar" << "";
  QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "" << "unbekanntes Argument \"--bogus\"";
  QTest::newRow("--speed without --replay") << QStringList{"--speed", "2"} << 2 << "" << "nur zusammen mit --replay";
  QTest::newRow("--quit-at-end without --replay") << QStringList{"--quit-at-end"} << 2 << "" << "nur zusammen mit --replay";
  QTest::newRow("negative speed") << QStringList{"--replay", "@short", "--speed", "-1"} << 2 << "" << "--speed";
  QTest::newRow("speed not a number") << QStringList{"--replay", "@short", "--speed=fast"} << 2 << "" << "fast";
  QTest::newRow("bad trace list") << QStringList{"--replay", "@short", "--trace", "layer2,foo"} << 2 << "" << "foo";
  QTest::newRow("--replay without a file") << QStringList{"--replay"} << 2 << "" << "--replay";
  QTest::newRow("capture missing") << QStringList{"--replay", "@missing", "--quit-at-end"} << 1 << "" << "missing.pcap";
  QTest::newRow("replay to the end") << QStringList{"--replay", "@short", "--speed", "0", "--trace", "layer2,q921",
                                                    "--quit-at-end"}
                                     << 0 << "" << "";
  QTest::newRow("--timing without --replay") << QStringList{"--timing"} << 2 << "" << "--timing gilt nur zusammen mit --replay";
  // The figures of the benchmarks: every frame counted, every line held
  // (20 frames of an RR each: its hex line and four Q.921 lines).
  QTest::newRow("timing line at the end")
      << QStringList{"--replay", "@short", "--speed", "0", "--trace", "layer2,q921", "--quit-at-end", "--timing"} << 0
      << "" << "velmar: timing: 20 frames, first to last frame ";
  QTest::newRow("timing line counts the lines")
      << QStringList{"--replay", "@short", "--speed", "0", "--trace", "layer2,q921", "--quit-at-end", "--timing"} << 0
      << "" << ", lines 100\n";
  QTest::newRow("cut capture: reported, exit 1")
      << QStringList{"--replay=@cut", "--speed=0", "--trace=layer2", "--quit-at-end"} << 1 << ""
      << "nicht vollst\u00E4ndig gelesen";
}

void TestVelmarProgram::commandLine() {
  QFETCH(QStringList, Arguments);
  QFETCH(int, ExitCode);
  QFETCH(QString, Stdout);
  QFETCH(QString, Stderr);
  for (QString& A : Arguments) {
    A.replace("@short", FCapture);
    A.replace("@cut", FCut);
    A.replace("@missing", FDir.filePath("missing.pcap"));
  }
  const TRun R = Run(Arguments);
  QCOMPARE(R.Status, QProcess::NormalExit);
  QCOMPARE(R.ExitCode, ExitCode);
  QVERIFY2(R.Out.contains(Stdout), qPrintable(R.Out));
  if (Stderr.isEmpty())
    QVERIFY2(!R.Err.contains("velmar:"), qPrintable(R.Err));
  else
    QVERIFY2(R.Err.contains(Stderr), qPrintable(R.Err));
}

void TestVelmarProgram::stopSignalEndsCleanly_data() {
  QTest::addColumn<int>("Signal");
  QTest::newRow("SIGTERM") << int(SIGTERM);
  QTest::newRow("SIGINT") << int(SIGINT);
}

void TestVelmarProgram::stopSignalEndsCleanly() {
  QFETCH(int, Signal);
  QProcess Program;
  Program.start(VELMAR_PROGRAM, {"--replay", FLong, "--trace", "layer2"});
  QVERIFY(Program.waitForStarted());
  // Still running a while later: the replay takes a minute.
  QVERIFY(!Program.waitForFinished(1500));
  QCOMPARE(::kill(static_cast<pid_t>(Program.processId()), Signal), 0);
  QVERIFY(Program.waitForFinished(20000));
  // It returned from main (the window and the trace component destroyed),
  // rather than being killed by the signal.
  QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(Program.exitCode(), 128 + Signal);
}

QTEST_MAIN(TestVelmarProgram)
#include "tst_velmar_program.moc"
