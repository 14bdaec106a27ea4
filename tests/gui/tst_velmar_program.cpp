// The program as a user starts it: the command line, its exit codes and
// messages on standard error, the lines saved at exit, a live run that ends
// by itself after its report, and a clean end on SIGTERM and SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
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

// The lines of the capture of WriteCapture with Layer 2 and Q.921 on, as
// a plain-text save holds them.
QByteArray ShortCaptureText(int Frames) {
  QByteArray Out;
  for (int I = 0; I < Frames; ++I) {
    const QByteArray Head = QByteArray("[03/01/24]     [12:34:56]     [  ") + (I % 2 == 0 ? "-->" : "<--");
    Out += Head + "  Layer 2 ]     02 01 01 00 \r\n";
    Out += Head + "  Q.921   ]     RR\r\n";
    Out += Head + "  Q.921   ]     .... SAPI: 0\r\n";
    Out += Head + "  Q.921   ]     .... Command/Response: 1\r\n";
    Out += Head + "  Q.921   ]     .... TEI: 0\r\n";
  }
  return Out;
}

// A TCP port on 127.0.0.1 on which nothing listens (one the system just
// handed out and took back).
int FreeLoopbackPort() {
  const int Fd = socket(AF_INET, SOCK_STREAM, 0);
  if (Fd < 0) return -1;
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  int Port = -1;
  if (bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0 &&
      getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) == 0)
    Port = ntohs(Address.sin_port);
  close(Fd);
  return Port;
}

struct TRun {
  int ExitCode = -1;
  QProcess::ExitStatus Status = QProcess::CrashExit;
  QString Out, Err;
};

TRun Run(const QStringList& Arguments,
         const QProcessEnvironment& Environment = QProcessEnvironment::systemEnvironment()) {
  QProcess Program;
  Program.setProcessEnvironment(Environment);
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
  void saveAtExit_data();
  void saveAtExit();
  void quitAtEndLiveEndsAfterTheReport();
  void stopSignalEndsCleanly_data();
  void stopSignalEndsCleanly();
  void recordHoldsEveryFrameWhateverTheSwitches_data();
  void recordHoldsEveryFrameWhateverTheSwitches();
  void recordIntoAMissingFolderEndsAtOnce();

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

  QTest::newRow("help") << QStringList{"--help"} << 0 << "Aufruf: velmar"
                        << "";
  QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                  << "unbekannte Option \u00bb--bogus\u00ab";
  QTest::newRow("--speed without --replay") << QStringList{"--speed", "2"} << 2 << ""
                                            << "nur zusammen mit einer Aufzeichnung";
  QTest::newRow("--save-at-exit without a file") << QStringList{"--save-at-exit"} << 2 << ""
                                                 << "--save-at-exit";
  QTest::newRow("--save-at-exit with an empty name") << QStringList{"--save-at-exit="} << 2 << ""
                                                     << "nicht leer";
  QTest::newRow("negative speed") << QStringList{"--replay", "@short", "--speed", "-1"} << 2 << ""
                                  << "--speed";
  QTest::newRow("speed not a number") << QStringList{"--replay", "@short", "--speed=fast"} << 2 << ""
                                      << "fast";
  QTest::newRow("bad trace list") << QStringList{"--replay", "@short", "--trace", "layer2,foo"} << 2 << ""
                                  << "foo";
  QTest::newRow("--replay without a file") << QStringList{"--replay"} << 2 << ""
                                           << "--replay";
  QTest::newRow("capture missing") << QStringList{"--replay", "@missing", "--quit-at-end"} << 1 << ""
                                   << "missing.pcap";
  QTest::newRow("replay to the end") << QStringList{"--replay", "@short",      "--speed",      "0",
                                                    "--trace",  "layer2,q921", "--quit-at-end"}
                                     << 0 << ""
                                     << "";
  QTest::newRow("--timing without --replay") << QStringList{"--timing"} << 2 << ""
                                             << "--timing gilt nur zusammen mit einer Aufzeichnung";
  // The figures of the benchmarks: every frame counted, every line held
  // (20 frames of an RR each: its hex line and four Q.921 lines).
  QTest::newRow("timing line at the end")
      << QStringList{"--replay", "@short", "--speed", "0", "--trace", "layer2,q921", "--quit-at-end", "--timing"} << 0
      << ""
      << "velmar: timing: 20 frames, first to last frame ";
  QTest::newRow("timing line counts the lines")
      << QStringList{"--replay", "@short", "--speed", "0", "--trace", "layer2,q921", "--quit-at-end", "--timing"} << 0
      << ""
      << ", lines 100\n";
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

void TestVelmarProgram::saveAtExit_data() {
  QTest::addColumn<QString>("Capture");  // "@short" or "@cut"
  QTest::addColumn<QString>("Target");   // relative to a fresh folder
  QTest::addColumn<bool>("Earlier");     // a file of that name is there before
  QTest::addColumn<int>("ExitCode");
  QTest::addColumn<int>("SavedFrames");  // -1: the save fails
  QTest::addColumn<QString>("Stderr");   // a part of it; empty: no message at all

  QTest::newRow("new file: every line") << "@short"
                                        << "saved.txt" << false << 0 << 20 << "";
  QTest::newRow("replaces an earlier file") << "@short"
                                            << "saved.txt" << true << 0 << 20 << "";
  // The reader's report, and the lines of the frames before the cut.
  QTest::newRow("cut capture: the lines before the cut")
      << "@cut"
      << "saved.txt" << false << 1 << 19 << "nicht vollst\u00E4ndig gelesen";
  QTest::newRow("folder missing: reported, exit 1")
      << "@short"
      << "missing/saved.txt" << false << 1 << -1 << "kann nicht angelegt werden";
}

void TestVelmarProgram::saveAtExit() {
  QFETCH(QString, Capture);
  QFETCH(QString, Target);
  QFETCH(bool, Earlier);
  QFETCH(int, ExitCode);
  QFETCH(int, SavedFrames);
  QFETCH(QString, Stderr);
  QTemporaryDir Dir;
  QVERIFY(Dir.isValid());
  const QString Path = Dir.filePath(Target);
  if (Earlier) {
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write("earlier\r\n");
  }
  const TRun R = Run({"--replay", Capture == "@cut" ? FCut : FCapture, "--speed", "0", "--trace", "layer2,q921",
                      "--quit-at-end", "--save-at-exit", Path});
  QCOMPARE(R.Status, QProcess::NormalExit);
  QCOMPARE(R.ExitCode, ExitCode);
  if (Stderr.isEmpty())
    QVERIFY2(!R.Err.contains("velmar:"), qPrintable(R.Err));
  else
    QVERIFY2(R.Err.contains(Stderr), qPrintable(R.Err));
  if (SavedFrames < 0) {
    QVERIFY2(R.Err.contains(Path), qPrintable(R.Err));
    QVERIFY(!QFileInfo::exists(Path));
  } else {
    QCOMPARE(ReadAll(Path), ShortCaptureText(SavedFrames));
  }
  // Nothing but the file itself is left in its folder.
  QCOMPARE(QDir(QFileInfo(Path).path()).entryList(QDir::Files | QDir::Hidden),
           SavedFrames < 0 ? QStringList{} : QStringList{QFileInfo(Path).fileName()});
}

void TestVelmarProgram::quitAtEndLiveEndsAfterTheReport() {
  // Live through libcapi20, configured (in a home of its own) for a remote
  // CAPI on a loopback port where nothing listens: the registration fails
  // at once. With --quit-at-end the report goes to standard error and the
  // window closes by itself; the save at exit holds the empty display.
  QTemporaryDir Home;
  QVERIFY(Home.isValid());
  const int Port = FreeLoopbackPort();
  QVERIFY(Port > 0);
  {
    QFile Rc(Home.filePath(".capi20rc"));
    QVERIFY(Rc.open(QIODevice::WriteOnly));
    Rc.write(QStringLiteral("REMOTE fritzbox 127.0.0.1 %1\nTRACELEVEL 0\n").arg(Port).toLatin1());
  }
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.insert("HOME", Home.path());
  const QString Saved = Home.filePath("saved.txt");
  const TRun R = Run({"--quit-at-end", "--trace", "layer2", "--save-at-exit", Saved}, Environment);
  QCOMPARE(R.Status, QProcess::NormalExit);
  QCOMPARE(R.ExitCode, 1);
  QVERIFY2(R.Err.contains("nicht als CAPI-Anwendung anmelden (remote CAPI 127.0.0.1 port"), qPrintable(R.Err));
  QVERIFY2(R.Err.contains("0x1009"), qPrintable(R.Err));
  QVERIFY(QFileInfo(Saved).isFile());
  QCOMPARE(ReadAll(Saved), QByteArray());
}

void TestVelmarProgram::stopSignalEndsCleanly_data() {
  QTest::addColumn<int>("Signal");
  QTest::newRow("SIGTERM") << int(SIGTERM);
  QTest::newRow("SIGINT") << int(SIGINT);
}

void TestVelmarProgram::stopSignalEndsCleanly() {
  QFETCH(int, Signal);
  QTemporaryDir Dir;
  QVERIFY(Dir.isValid());
  const QString Saved = Dir.filePath("at-exit.txt");
  QProcess Program;
  Program.start(VELMAR_PROGRAM, {"--replay", FLong, "--trace", "layer2", "--save-at-exit", Saved});
  QVERIFY(Program.waitForStarted());
  // Still running a while later: the replay takes a minute.
  QVERIFY(!Program.waitForFinished(3000));
  QCOMPARE(::kill(static_cast<pid_t>(Program.processId()), Signal), 0);
  QVERIFY(Program.waitForFinished(20000));
  // It returned from main (the window and the trace component destroyed),
  // rather than being killed by the signal.
  QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(Program.exitCode(), 128 + Signal);
  // The lines shown so far were saved as the window closed: the first
  // frame's (paced a second apart, one or two frames had come).
  const QList<QByteArray> Lines = ReadAll(Saved).split('\n');
  QVERIFY2(Lines.size() >= 2, qPrintable(QString::number(Lines.size())));
  QVERIFY2(Lines[0].startsWith("[03/01/24]     [12:34:56]     [  -->  Layer 2 ]     02 01 01 00 \r"),
           Lines[0].constData());
  QVERIFY(Lines.last().isEmpty());  // every line ends with CR LF
}

void TestVelmarProgram::recordHoldsEveryFrameWhateverTheSwitches_data() {
  QTest::addColumn<QStringList>("Switches");
  QTest::newRow("no switch on") << QStringList{};
  QTest::newRow("all switches on") << QStringList{"--trace", "all"};
}

void TestVelmarProgram::recordHoldsEveryFrameWhateverTheSwitches() {
  QFETCH(QStringList, Switches);
  QTemporaryDir Dir;
  QVERIFY(Dir.isValid());
  const QString Recorded = Dir.filePath("run.pcapng");
  const TRun R =
      Run(QStringList{"--replay", FCapture, "--speed", "0", "--quit-at-end", "--record", Recorded} + Switches);
  QCOMPARE(R.Status, QProcess::NormalExit);
  QCOMPARE(R.ExitCode, 0);
  QVERIFY2(!R.Err.contains("velmar:"), qPrintable(R.Err));
  const QStringList Frames = FramesOf(Recorded);
  QCOMPARE(Frames.size(), 20);
  QCOMPARE(Frames, FramesOf(FCapture));
}

void TestVelmarProgram::recordIntoAMissingFolderEndsAtOnce() {
  QTemporaryDir Dir;
  const QString Recorded = Dir.filePath("missing/run.pcapng");
  const TRun R = Run({"--replay", FLong, "--record", Recorded});
  QCOMPARE(R.Status, QProcess::NormalExit);
  QCOMPARE(R.ExitCode, 1);
  QVERIFY2(R.Err.contains("velmar: Die Datei \u00bb" + Recorded + "\u00ab kann nicht angelegt werden"),
           qPrintable(R.Err));
}

QTEST_MAIN(TestVelmarProgram)
#include "tst_velmar_program.moc"
