// Save: the format follows the chosen filter alone, the default suffix,
// the remembered name and filter, a cancelled dialog, failed saves (the
// error box, the display and an earlier file left intact), and the real
// file dialog with its overwrite prompt.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "GuiTestSupport.h"
#include "TraceView.h"
#include "util/ErrnoText.h"

using namespace guitest;

namespace {

// The lines of one DISCONNECT frame with Layer 2 and Q.931 on.
const QStringList FrameLines = {
    "[03/01/24]     [12:34:56]     [  -->  Layer 2 ]     00 01 00 00 08 01 05 45 08 02 80 90 ",
    "[03/01/24]     [12:34:56]     [  -->  Q.931   ]     DISCONNECT",
    "[03/01/24]     [12:34:56]     [  -->  Q.931   ]     .... Call reference: 5",
    "[03/01/24]     [12:34:56]     [  -->  Q.931   ]     .... Cause: Normal call clearing",
};

QByteArray AsText(const QStringList& Lines) {
  QByteArray Out;
  for (const QString& Line : Lines) Out += Line.toLatin1() + "\r\n";
  return Out;
}

TVelmarOptions Layer2AndQ931() {
  TVelmarOptions Options;
  Options.Switches.Layer2 = true;
  Options.Switches.Q931 = true;
  return Options;
}

QString Reason(int Errno) { return QString::fromStdString(velmar::ErrnoText(Errno)); }

// Chooses Frames speichern and waits until the file is written (or the save failed).
bool SaveFrames(TWindow& W) {
  W.Form->FramesSpeichernMenuItem()->trigger();
  return QTest::qWaitFor([&] { return !W.Form->SaveRunning(); }, 20000);
}

bool IsRtf(const QByteArray& Content) { return Content.startsWith("{\\rtf1") && Content.trimmed().endsWith('}'); }

// Limits the size of any file this process writes, while it lives.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t Bytes) {
    getrlimit(RLIMIT_FSIZE, &FSaved);
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit Limit = FSaved;
    Limit.rlim_cur = Bytes;
    setrlimit(RLIMIT_FSIZE, &Limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FSaved);
    std::signal(SIGXFSZ, FOldHandler);
  }

 private:
  rlimit FSaved{};
  void (*FOldHandler)(int) = nullptr;
};

// Mounts made by this test program are its own: the first use moves it into
// a mount namespace of its own (this thread and the threads it starts from
// then on), so nothing is seen, or left behind, outside. Empty when that is
// impossible here (not root, no namespaces): the reason.
QString PrivateMountNamespace() {
  static const QString Reason = []() -> QString {
    if (unshare(CLONE_NEWNS) != 0) return QStringLiteral("no mount namespace of its own: %1").arg(strerror(errno));
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return QStringLiteral("mounts cannot be made private: %1").arg(strerror(errno));
    return QString();
  }();
  return Reason;
}

// A tmpfs mounted on a new folder Path for the life of the object.
class TTmpfs {
 public:
  TTmpfs(const QString& Path, const char* Options) : FPath(QFile::encodeName(Path)) {
    FError = PrivateMountNamespace();
    if (!FError.isEmpty()) return;
    if (!QDir().mkpath(Path)) {
      FError = "cannot make " + Path;
    } else if (mount("velmar-test", FPath.constData(), "tmpfs", 0, Options) != 0) {
      FError = QStringLiteral("cannot mount a tmpfs: %1").arg(strerror(errno));
    } else {
      FMounted = true;
    }
  }
  ~TTmpfs() {
    if (FMounted) umount2(FPath.constData(), MNT_DETACH);
  }
  // Makes the file system read-only (what is on it stays).
  bool MakeReadOnly() {
    if (mount(nullptr, FPath.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) return true;
    FError = QStringLiteral("cannot remount read-only: %1").arg(strerror(errno));
    return false;
  }
  const QString& Error() const { return FError; }

 private:
  QByteArray FPath;
  QString FError;
  bool FMounted = false;
};

}  // namespace

class TestVelmarSave : public QObject {
  Q_OBJECT

 private slots:
  void formatFollowsTheFilter_data();
  void formatFollowsTheFilter();
  void rtfCarriesTheDisplaysFont();
  void offersTheLastConfirmedNameAndFilter();
  void failedSaveReportsAndKeepsEverything_data();
  void failedSaveReportsAndKeepsEverything();
  void failedTextSaveThenRtfSave();
  void realDialogAppendsSuffixAndAsksBeforeReplacing();
  void framesAreTracedWhileTheDialogIsOpen();
  void tracingGoesOnWhileASaveIsWritten();
  void saveAtExitWaitsForARunningSaveAndKeepsItsHeldFrames();
  void saveToAnUnusableFolderOrDisk_data();
  void saveToAnUnusableFolderOrDisk();
  void dialogRefusesATargetThatMayNotBeReplaced_data();
  void dialogRefusesATargetThatMayNotBeReplaced();
  void namesThatAreNotUtf8AreKeptAsOctets();
  void framesSaveWritesEveryFrameAsPcapng();
};

void TestVelmarSave::formatFollowsTheFilter_data() {
  QTest::addColumn<int>("Filter");
  QTest::addColumn<QString>("Typed");
  QTest::addColumn<QString>("SavedAs");
  QTest::addColumn<bool>("Rtf");

  QTest::newRow("filter 1, no extension: .log appended, text") << 1 << "trace"
                                                               << "trace.log" << false;
  QTest::newRow("filter 1, .rtf name: text") << 1 << "trace.rtf"
                                             << "trace.rtf" << false;
  QTest::newRow("filter 1, .txt name: text") << 1 << "trace.txt"
                                             << "trace.txt" << false;
  QTest::newRow("filter 2, .log name: RTF") << 2 << "trace.log"
                                            << "trace.log" << true;
  QTest::newRow("filter 2, .rtf name: RTF") << 2 << "trace.rtf"
                                            << "trace.rtf" << true;
  QTest::newRow("filter 2, no extension: .log appended, RTF") << 2 << "trace"
                                                              << "trace.log" << true;
  QTest::newRow("filter 3, .rtf name: text") << 3 << "trace.rtf"
                                             << "trace.rtf" << false;
  QTest::newRow("filter 3, no extension: .log appended, text") << 3 << "notes"
                                                               << "notes.log" << false;
}

void TestVelmarSave::formatFollowsTheFilter() {
  QFETCH(int, Filter);
  QFETCH(QString, Typed);
  QFETCH(QString, SavedAs);
  QFETCH(bool, Rtf);
  QTemporaryDir Dir;
  TWindow W(Layer2AndQ931());
  QVERIFY(W.Deliver(0, Octets("00 01 00 00 08 01 05 45 08 02 80 90")));
  QCOMPARE(W.Lines(), FrameLines);

  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(Filter, Dir.filePath(Typed)));
  QVERIFY(W.Save());
  QCOMPARE(W.Prompts.OfferedSuffixes, QStringList{"log"});
  QVERIFY(W.Prompts.Messages.isEmpty());
  QCOMPARE(QDir(Dir.path()).entryList(QDir::Files), QStringList{SavedAs});
  const QByteArray Content = ReadAll(Dir.filePath(SavedAs));
  if (Rtf) {
    QVERIFY(IsRtf(Content));
    for (const QString& Line : FrameLines) QVERIFY2(Content.contains(Line.mid(52).toLatin1()), qPrintable(Line));
  } else {
    QCOMPARE(Content, AsText(FrameLines));
  }
  // The dialog remembers what was confirmed; the display is unchanged.
  QCOMPARE(W.Form->TraceSaveDialog().FileName, Dir.filePath(SavedAs));
  QCOMPARE(W.Form->TraceSaveDialog().FilterIndex, Filter);
  QCOMPARE(W.Lines(), FrameLines);
}

void TestVelmarSave::rtfCarriesTheDisplaysFont() {
  QTemporaryDir Dir;
  TWindow W(Layer2AndQ931());
  QVERIFY(W.Deliver(0, Octets("02 01 01 00")));
  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(2, Dir.filePath("font.rtf")));
  QVERIFY(W.Save());
  const QByteArray Content = ReadAll(Dir.filePath("font.rtf"));
  QVERIFY(IsRtf(Content));
  const QString Family = QFontInfo(W.Form->TraceRichEdit()->font()).family();
  QVERIFY2(Content.contains(Family.toLatin1()), qPrintable(Family));
}

void TestVelmarSave::offersTheLastConfirmedNameAndFilter() {
  QTemporaryDir Dir;
  TWindow W(Layer2AndQ931());
  QVERIFY(W.Deliver(0, Octets("02 01 01 00")));
  const QStringList& Filters = TVelmarForm::SaveFilters();
  QCOMPARE(Filters.size(), 3);

  // First run: filter 1 and no name.
  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(2, Dir.filePath("a.rtf")));
  QVERIFY(W.Save());
  QCOMPARE(W.Prompts.OfferedFilters[0], Filters[0]);
  QVERIFY(!QFileInfo(W.Prompts.OfferedFiles[0]).isFile());
  QVERIFY(!W.Prompts.OfferedFiles[0].endsWith(".log"));
  QVERIFY(IsRtf(ReadAll(Dir.filePath("a.rtf"))));

  // Second run offers the confirmed name and filter; it is cancelled after
  // the user changed both.
  W.Prompts.Answers.push_back(TRecordingPrompts::Cancel(1, Dir.filePath("b.log")));
  QVERIFY(W.Save());
  QCOMPARE(W.Prompts.OfferedFilters[1], Filters[1]);
  QCOMPARE(W.Prompts.OfferedFiles[1], Dir.filePath("a.rtf"));
  QVERIFY(!QFileInfo::exists(Dir.filePath("b.log")));

  // The cancelled run changed nothing.
  W.Prompts.Answers.push_back(TRecordingPrompts::Cancel());
  QVERIFY(W.Save());
  QCOMPARE(W.Prompts.OfferedFilters[2], Filters[1]);
  QCOMPARE(W.Prompts.OfferedFiles[2], Dir.filePath("a.rtf"));
  QCOMPARE(W.Form->TraceSaveDialog().FilterIndex, 2);
  QCOMPARE(QDir(Dir.path()).entryList(QDir::Files), QStringList{"a.rtf"});
  QVERIFY(W.Prompts.Messages.isEmpty());
}

void TestVelmarSave::failedSaveReportsAndKeepsEverything_data() {
  QTest::addColumn<int>("Filter");          // 0: Frames speichern (pcapng)
  QTest::addColumn<bool>("MissingFolder");  // else: writing fails part way
  QTest::addColumn<QString>("Reason");

  QTest::newRow("text, folder missing") << 1 << true << "kann nicht angelegt werden";
  QTest::newRow("RTF, folder missing") << 2 << true << "kann nicht angelegt werden";
  QTest::newRow("text, write fails over an earlier file") << 1 << false << "kann nicht geschrieben werden";
  QTest::newRow("RTF, write fails over an earlier file") << 2 << false << "kann nicht geschrieben werden";
  QTest::newRow("frames, folder missing") << 0 << true << "kann nicht angelegt werden";
  QTest::newRow("frames, write fails over an earlier file") << 0 << false << "kann nicht geschrieben werden";
}

void TestVelmarSave::failedSaveReportsAndKeepsEverything() {
  QFETCH(int, Filter);
  QFETCH(bool, MissingFolder);
  QFETCH(QString, Reason);
  QTemporaryDir Dir;
  TWindow W(Layer2AndQ931());
  for (int I = 0; I < 20; ++I) QVERIFY(W.Deliver(0, Octets("00 01 00 00 08 01 05 45 08 02 80 90")));
  const QStringList Before = W.Lines();
  QCOMPARE(Before.size(), 80);

  const QString Target = MissingFolder ? Dir.filePath("missing/trace.log") : Dir.filePath("trace.log");
  const QByteArray Earlier = "earlier trace\r\n";
  if (!MissingFolder) {
    QFile File(Target);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write(Earlier);
  }
  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(Filter == 0 ? 1 : Filter, Target));
  {
    // Root may write anywhere; a file size limit makes the write fail for anyone.
    std::unique_ptr<TFileSizeLimit> Limit;
    if (!MissingFolder) Limit = std::make_unique<TFileSizeLimit>(256);
    QVERIFY(Filter == 0 ? SaveFrames(W) : W.Save());
  }
  QCOMPARE(W.Prompts.Messages.size(), 1);
  QCOMPARE(W.Prompts.Messages[0].Icon, QMessageBox::Critical);
  QVERIFY2(W.Prompts.Messages[0].Text.contains(Reason), qPrintable(W.Prompts.Messages[0].Text));
  QVERIFY2(W.Prompts.Messages[0].Text.contains("trace.log"), qPrintable(W.Prompts.Messages[0].Text));
  QCOMPARE(W.Lines(), Before);
  if (MissingFolder)
    QVERIFY(!QFileInfo::exists(Target));
  else
    QCOMPARE(ReadAll(Target), Earlier);
  // No temporary file is left behind.
  QCOMPARE(QDir(Dir.path()).entryList(QDir::Files), MissingFolder ? QStringList{} : QStringList{"trace.log"});
  // Tracing goes on.
  QVERIFY(W.Deliver(0, Octets("02 01 01 00")));
  QCOMPARE(W.Lines().size(), 81);
}

void TestVelmarSave::failedTextSaveThenRtfSave() {
  QTemporaryDir Dir;
  TWindow W(Layer2AndQ931());
  QVERIFY(W.Deliver(0, Octets("00 01 00 00 08 01 05 45 08 02 80 90")));
  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(1, Dir.filePath("missing/first.log")));
  QVERIFY(W.Save());
  QCOMPARE(W.Prompts.Messages.size(), 1);
  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(2, Dir.filePath("second.log")));
  QVERIFY(W.Save());
  QCOMPARE(W.Prompts.Messages.size(), 1);
  QVERIFY(IsRtf(ReadAll(Dir.filePath("second.log"))));
}

void TestVelmarSave::realDialogAppendsSuffixAndAsksBeforeReplacing() {
  QTemporaryDir Dir;
  TWindow W(Layer2AndQ931(), {}, TWindow::Real);
  W.Form->show();
  QVERIFY(W.Deliver(0, Octets("02 01 01 00")));
  const QString Saved = Dir.filePath("typed.log");

  // A name typed without an extension gets "log".
  QStringList Filters;
  QString Suffix, Offered;
  bool SaveMode = false;
  WhenModal<QFileDialog>([&](QFileDialog* Dialog) {
    Filters = Dialog->nameFilters();
    Suffix = Dialog->defaultSuffix();
    Offered = Dialog->selectedNameFilter();
    SaveMode = Dialog->acceptMode() == QFileDialog::AcceptSave;
    Dialog->selectFile(Dir.filePath("typed"));
    QMetaObject::invokeMethod(Dialog, "accept", Qt::DirectConnection);
  });
  QVERIFY(W.Save());
  QCOMPARE(Filters, TVelmarForm::SaveFilters());
  QCOMPARE(Suffix, QString("log"));
  QCOMPARE(Offered, TVelmarForm::SaveFilters()[0]);
  QVERIFY(SaveMode);
  const QByteArray First = ReadAll(Saved);
  QCOMPARE(First, AsText(W.Lines()));

  // Over an existing file the dialog asks; "No" keeps the file and the dialog.
  QVERIFY(W.Deliver(0, Octets("02 01 01 02")));
  bool Asked = false;
  bool StillOpen = false;
  QString OfferedFile;
  WhenModal<QFileDialog>([&](QFileDialog* Dialog) {
    OfferedFile = Dialog->selectedFiles().value(0);
    WhenModal<QMessageBox>([&](QMessageBox* Box) {
      Asked = true;
      Box->button(QMessageBox::No)->click();
    });
    QMetaObject::invokeMethod(Dialog, "accept", Qt::DirectConnection);
    StillOpen = Dialog->isVisible();
    Dialog->reject();
  });
  QVERIFY(W.Save());
  QCOMPARE(OfferedFile, Saved);
  QVERIFY(Asked);
  QVERIFY(StillOpen);
  QCOMPARE(ReadAll(Saved), First);

  // "Yes" replaces it with the whole display.
  WhenModal<QFileDialog>([&](QFileDialog* Dialog) {
    WhenModal<QMessageBox>([](QMessageBox* Box) { Box->button(QMessageBox::Yes)->click(); });
    QMetaObject::invokeMethod(Dialog, "accept", Qt::DirectConnection);
  });
  QVERIFY(W.Save());
  QCOMPARE(ReadAll(Saved), AsText(W.Lines()));
  QCOMPARE(W.Lines().size(), 2);
}

void TestVelmarSave::framesAreTracedWhileTheDialogIsOpen() {
  QTemporaryDir Dir;
  TWindow W(Layer2AndQ931(), {}, TWindow::Real);
  W.Form->show();
  QVERIFY(W.Deliver(0, Octets("02 01 01 00")));
  bool Delivered = false;
  qsizetype LinesWhileOpen = 0;
  WhenModal<QFileDialog>([&](QFileDialog* Dialog) {
    Dialog->selectFile(Dir.filePath("open.log"));
    // The dialog's own event loop serves the frames.
    Delivered = W.Deliver(1, Octets("02 01 01 02"));
    LinesWhileOpen = W.Lines().size();
    QTimer::singleShot(0, Dialog, [Dialog] { QMetaObject::invokeMethod(Dialog, "accept", Qt::DirectConnection); });
  });
  QVERIFY(W.Save());
  QVERIFY(Delivered);
  QCOMPARE(LinesWhileOpen, qsizetype{2});
  QCOMPARE(ReadAll(Dir.filePath("open.log")),
           AsText({"[03/01/24]     [12:34:56]     [  -->  Layer 2 ]     02 01 01 00 ",
                   "[03/01/24]     [12:34:56]     [  <--  Layer 2 ]     02 01 01 02 "}));
}

void TestVelmarSave::tracingGoesOnWhileASaveIsWritten() {
  QTemporaryDir Dir;
  // A FIFO holds the save until the test reads it.
  const QString Fifo = Dir.filePath("slow.log");
  QCOMPARE(mkfifo(QFile::encodeName(Fifo).constData(), 0600), 0);
  TWindow W(Layer2AndQ931());
  const QString First = "[03/01/24]     [12:34:56]     [  -->  Layer 2 ]     02 01 01 00 ";
  QVERIFY(W.Deliver(0, Octets("02 01 01 00")));
  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(1, Fifo));
  W.Form->TraceSpeichernMenuItem()->trigger();
  QVERIFY(W.Form->SaveRunning());
  QVERIFY(!W.Form->TraceSpeichernMenuItem()->isEnabled());
  QVERIFY(!W.Form->TraceLoeschenMenuItem()->isEnabled());

  // Frames go on being traced; their lines wait while the store is written.
  QVERIFY(W.Deliver(1, Octets("02 01 01 02")));
  QVERIFY(W.Deliver(0, Octets("02 01 01 04")));
  QCOMPARE(W.Lines(), QStringList{First});
  QCOMPARE(W.Form->TraceRichEdit()->HeldFrames(), size_t{2});
  W.Form->TraceLoeschenMenuItem()->trigger();  // disabled: nothing happens
  W.Form->TraceSpeichernMenuItem()->trigger();
  QCOMPARE(W.Prompts.OfferedFiles.size(), 1);

  QFile Reader(Fifo);
  QVERIFY(Reader.open(QIODevice::ReadOnly));
  QCOMPARE(Reader.readAll(), AsText({First}));
  QTRY_VERIFY(!W.Form->SaveRunning());
  QCOMPARE(W.Lines(), (QStringList{First, "[03/01/24]     [12:34:56]     [  <--  Layer 2 ]     02 01 01 02 ",
                                   "[03/01/24]     [12:34:56]     [  -->  Layer 2 ]     02 01 01 04 "}));
  QCOMPARE(W.Form->TraceRichEdit()->HeldFrames(), size_t{0});
  QVERIFY(W.Form->TraceSpeichernMenuItem()->isEnabled());
  QVERIFY(W.Form->TraceLoeschenMenuItem()->isEnabled());
  QVERIFY(W.Prompts.Messages.isEmpty());
  QTRY_VERIFY(!W.Form->TraceRichEdit()->RefreshPending());
  QCOMPARE(W.Form->TraceRichEdit()->LineText(2), W.Lines()[2]);
}

void TestVelmarSave::saveAtExitWaitsForARunningSaveAndKeepsItsHeldFrames() {
  QTemporaryDir Dir;
  const QString Fifo = Dir.filePath("slow.log");
  QCOMPARE(mkfifo(QFile::encodeName(Fifo).constData(), 0600), 0);
  TWindow W(Layer2AndQ931());
  const QStringList Expected = {"[03/01/24]     [12:34:56]     [  -->  Layer 2 ]     02 01 01 00 ",
                                "[03/01/24]     [12:34:56]     [  <--  Layer 2 ]     02 01 01 02 "};
  QVERIFY(W.Deliver(0, Octets("02 01 01 00")));
  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(1, Fifo));
  W.Form->TraceSpeichernMenuItem()->trigger();
  QVERIFY(W.Form->SaveRunning());
  QVERIFY(W.Deliver(1, Octets("02 01 01 02")));  // its line is held while the save runs
  QCOMPARE(W.Form->TraceRichEdit()->HeldFrames(), size_t{1});

  // The window closes while the save still waits for its reader.
  QByteArray FromFifo;
  std::thread Reader([&] {
    QFile File(Fifo);
    if (File.open(QIODevice::ReadOnly)) FromFifo = File.readAll();
  });
  std::string Error;
  const QString AtExit = Dir.filePath("at-exit.txt");
  const bool Saved = W.Form->SaveLinesAtExit(QFile::encodeName(AtExit).toStdString(), Error);
  Reader.join();
  QVERIFY2(Saved, Error.c_str());
  QVERIFY(!W.Form->SaveRunning());
  QCOMPARE(FromFifo, AsText({Expected[0]}));
  QCOMPARE(ReadAll(AtExit), AsText(Expected));
  QCOMPARE(W.Lines(), Expected);
  QVERIFY(W.Form->TraceSpeichernMenuItem()->isEnabled());

  // The finished save's own notice, still queued, changes nothing.
  QTest::qWait(50);
  QVERIFY(W.Prompts.Messages.isEmpty());
  QCOMPARE(W.Lines(), Expected);

  // A failed save at exit names the file and leaves an earlier one as it was.
  const QString Earlier = Dir.filePath("earlier.txt");
  {
    QFile File(Earlier);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write("earlier\r\n");
  }
  {
    TFileSizeLimit Limit(16);
    QVERIFY(!W.Form->SaveLinesAtExit(QFile::encodeName(Earlier).toStdString(), Error));
  }
  QVERIFY2(QString::fromStdString(Error).contains("earlier.txt"), Error.c_str());
  QCOMPARE(ReadAll(Earlier), QByteArray("earlier\r\n"));
  QCOMPARE(W.Lines(), Expected);
}

// Saves that fail where they are written: the error box names the file, the
// display stays as it was, an earlier file of the name is byte-identical,
// no temporary file is left, and the next save elsewhere works.
void TestVelmarSave::saveToAnUnusableFolderOrDisk_data() {
  QTest::addColumn<QString>("Fault");
  QTest::addColumn<QString>("Reason");
  QTest::newRow("read-only folder") << "read-only" << QString("kann nicht angelegt werden: ") + Reason(EROFS);
  QTest::newRow("full disk (a small tmpfs)") << "full" << QString("kann nicht geschrieben werden: ") + Reason(ENOSPC);
  QTest::newRow("full disk (a link to /dev/full)")
      << "dev-full" << QString("kann nicht geschrieben werden: ") + Reason(ENOSPC);
  QTest::newRow("its folder moved away") << "vanished" << QString("kann nicht angelegt werden: ") + Reason(ENOENT);
}

void TestVelmarSave::saveToAnUnusableFolderOrDisk() {
  QFETCH(QString, Fault);
  QFETCH(QString, Reason);
  QTemporaryDir Dir;
  QVERIFY(Dir.isValid());
  TWindow W(Layer2AndQ931());
  for (int I = 0; I < 20; ++I) QVERIFY(W.Deliver(0, Octets("00 01 00 00 08 01 05 45 08 02 80 90")));
  const QStringList Before = W.Lines();
  QCOMPARE(Before.size(), 80);

  // The folder, and an earlier save of the display's first frame in it.
  const QString Folder = Dir.filePath("traces");
  QString Target = Folder + "/trace.log";
  QString EarlierAt = Target;  // where the earlier file is afterwards
  std::unique_ptr<TTmpfs> Mount;
  if (Fault == "read-only" || Fault == "full") {
    // One page of room for the earlier file, one for the new one: too
    // little for the display's 80 lines.
    Mount = std::make_unique<TTmpfs>(Folder, Fault == "full" ? "size=8k" : "size=1m");
    if (!Mount->Error().isEmpty()) QSKIP(qPrintable(Mount->Error()));
  } else {
    QVERIFY(QDir().mkpath(Folder));
  }
  const QByteArray Earlier = AsText(FrameLines);
  if (Fault == "dev-full") {
    // The dialog adds ".log" to a name without one: the name is a link to
    // the device, as a user may keep one.
    QVERIFY(QFile::link("/dev/full", Target));
    EarlierAt.clear();
  } else {
    QFile File(Target);
    QVERIFY(File.open(QIODevice::WriteOnly));
    QCOMPARE(File.write(Earlier), Earlier.size());
  }
  if (Fault == "read-only" && !Mount->MakeReadOnly()) QSKIP(qPrintable(Mount->Error()));

  // The name is confirmed in the dialog; then the folder goes.
  W.Prompts.Answers.push_back([&](QFileDialog& Dialog) {
    const bool Confirmed = TRecordingPrompts::Confirm(1, Target)(Dialog);
    if (Fault == "vanished") {
      EarlierAt = Dir.filePath("archived/trace.log");
      QDir().rename(Folder, Dir.filePath("archived"));
    }
    return Confirmed;
  });
  QVERIFY(W.Save());

  QCOMPARE(W.Prompts.Messages.size(), 1);
  QCOMPARE(W.Prompts.Messages[0].Icon, QMessageBox::Critical);
  const QString Text = W.Prompts.Messages[0].Text;
  QVERIFY2(Text.contains(QString::fromUtf8("Die Datei \u00BB") + Target + QString::fromUtf8("\u00AB")),
           qPrintable(Text));
  QVERIFY2(Text.contains(Reason), qPrintable(Text));
  QCOMPARE(W.Lines(), Before);
  if (!EarlierAt.isEmpty()) {
    QCOMPARE(ReadAll(EarlierAt), Earlier);
    QCOMPARE(QDir(QFileInfo(EarlierAt).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"trace.log"});
  }
  if (Fault == "vanished") QVERIFY(!QFileInfo::exists(Folder));
  if (Fault == "dev-full") QVERIFY(QFileInfo(Target).isSymLink());

  // Tracing goes on, and a save elsewhere holds everything.
  QVERIFY(W.Deliver(0, Octets("02 01 01 00")));
  QCOMPARE(W.Lines().size(), 81);
  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(1, Dir.filePath("elsewhere.log")));
  QVERIFY(W.Save());
  QCOMPARE(W.Prompts.Messages.size(), 1);
  QCOMPARE(ReadAll(Dir.filePath("elsewhere.log")), AsText(W.Lines()));
}

// A target the save would refuse for what it is: the dialog says why (a
// warning) and opens again with that name; the file stays as it was. A name
// chosen then is saved to; cancelled, the refused name is not remembered.
void TestVelmarSave::dialogRefusesATargetThatMayNotBeReplaced_data() {
  QTest::addColumn<QString>("Target");
  QTest::addColumn<QString>("Reason");
  QTest::newRow("a read-only file") << "read-only"
                                    << QString::fromUtf8("kann nicht angelegt werden: sie ist schreibgesch\u00fctzt");
  QTest::newRow("as root, another user's file")
      << "another user's" << QString::fromUtf8("kann nicht angelegt werden: sie geh\u00f6rt einem anderen Benutzer");
}

void TestVelmarSave::dialogRefusesATargetThatMayNotBeReplaced() {
  QFETCH(QString, Target);
  QFETCH(QString, Reason);
  QTemporaryDir Dir;
  QVERIFY(Dir.isValid());
  const QString Path = Dir.filePath("trace.log");
  const QByteArray Earlier = "earlier\r\n";
  {
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write(Earlier);
  }
  if (Target == "read-only") QVERIFY(QFile::setPermissions(Path, QFileDevice::ReadOwner | QFileDevice::ReadOther));
  if (Target == "another user's") {
    if (geteuid() != 0) QSKIP("needs root");
    QCOMPARE(chown(QFile::encodeName(Path).constData(), 65534, 65534), 0);
  }
  TWindow W(Layer2AndQ931());
  QVERIFY(W.Deliver(0, Octets("00 01 00 00 08 01 05 45 08 02 80 90")));

  // Refused, then cancelled: nothing saved, the name not remembered.
  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(2, Path));
  W.Prompts.Answers.push_back(TRecordingPrompts::Cancel());
  QVERIFY(W.Save());
  QCOMPARE(W.Prompts.Messages.size(), 1);
  QCOMPARE(W.Prompts.Messages[0].Icon, QMessageBox::Warning);
  QCOMPARE(W.Prompts.Messages[0].Text,
           QString::fromUtf8("Die Datei \u00bb") + Path + QString::fromUtf8("\u00ab ") + Reason);
  QCOMPARE(W.Prompts.OfferedFiles.size(), 2);
  QCOMPARE(W.Prompts.OfferedFiles[1], Path);  // the dialog opened again with that name
  QCOMPARE(W.Form->TraceSaveDialog().FileName, QString());
  QCOMPARE(W.Form->TraceSaveDialog().FilterIndex, 1);

  // Refused, then another name: saved there.
  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(1, Path));
  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(1, Dir.filePath("other.log")));
  QVERIFY(W.Save());
  QCOMPARE(W.Prompts.Messages.size(), 2);
  QCOMPARE(ReadAll(Dir.filePath("other.log")), AsText(W.Lines()));
  QCOMPARE(ReadAll(Path), Earlier);
  QCOMPARE(W.Form->TraceSaveDialog().FileName, Dir.filePath("other.log"));
}

// Names that are not UTF-8 (here Latin-1): Qt can show them only with a
// loss, yet the save lands in the folder the dialog started in, under its
// own octets, and so does the save at exit; a read-only file is refused
// there as in the dialog.
void TestVelmarSave::namesThatAreNotUtf8AreKeptAsOctets() {
  QTemporaryDir Dir;
  QVERIFY(Dir.isValid());
  const std::string Folder = QFile::encodeName(Dir.path()).toStdString() + "/caf\xE9";
  QCOMPARE(mkdir(Folder.c_str(), 0700), 0);
  const std::string Before = QFile::encodeName(QDir::currentPath()).toStdString();
  QCOMPARE(chdir(Folder.c_str()), 0);
  TWindow W(Layer2AndQ931());
  QVERIFY(W.Deliver(0, Octets("00 01 00 00 08 01 05 45 08 02 80 90")));
  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(1, "trace.log"));
  const bool Saved = W.Save();
  QCOMPARE(chdir(Before.c_str()), 0);
  QVERIFY(Saved);
  QVERIFY2(W.Prompts.Messages.isEmpty(), qPrintable(W.Prompts.Messages.value(0).Text));
  const auto Read = [](const std::string& Path) {
    QByteArray Content;
    if (std::FILE* F = std::fopen(Path.c_str(), "rb")) {
      char Buffer[4096];
      size_t n;
      while ((n = std::fread(Buffer, 1, sizeof Buffer, F)) > 0) Content.append(Buffer, static_cast<qsizetype>(n));
      std::fclose(F);
    }
    return Content;
  };
  QCOMPARE(Read(Folder + "/trace.log"), AsText(W.Lines()));
  const auto Entries = [](const std::string& Path) {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Path)) Names.push_back(Entry.path().filename());
    return Names;
  };
  QCOMPARE(Entries(QFile::encodeName(Dir.path()).toStdString()), std::vector<std::string>{"caf\xE9"});  // no twin
  QCOMPARE(Entries(Folder), std::vector<std::string>{"trace.log"});  // no temporary file left

  // The next save offers that name again; confirmed, it goes to the same file.
  QVERIFY(W.Deliver(0, Octets("02 01 01 00")));
  W.Prompts.Answers.push_back([](QFileDialog& Dialog) { return !Dialog.selectedFiles().value(0).isEmpty(); });
  QVERIFY(W.Save());
  QVERIFY(W.Prompts.Messages.isEmpty());
  QCOMPARE(Read(Folder + "/trace.log"), AsText(W.Lines()));

  // At exit: the octets as given.
  std::string Error;
  const std::string AtExit = Folder + "/exit-\xFF.log";
  QVERIFY2(W.Form->SaveLinesAtExit(AtExit, Error), Error.c_str());
  QCOMPARE(Read(AtExit), AsText(W.Lines()));
  QCOMPARE(chmod(AtExit.c_str(), 0444), 0);
  QVERIFY(W.Deliver(0, Octets("02 01 01 02")));
  QVERIFY(!W.Form->SaveLinesAtExit(AtExit, Error));
  QVERIFY2(Error == "Die Datei \u00bb" + AtExit + "\u00ab kann nicht angelegt werden: sie ist schreibgesch\u00fctzt",
           Error.c_str());
  QCOMPARE(Read(AtExit).count('\n'), 5);  // the earlier five lines
  std::filesystem::remove_all(Folder);    // QTemporaryDir cannot name it
}

void TestVelmarSave::framesSaveWritesEveryFrameAsPcapng() {
  QTemporaryDir Dir;
  // No switch on: the display shows no line, and still holds every frame.
  TWindow W;
  const QStringList Sent = {"02 01 01 00", "00 01 00 00 08 01 05 45 08 02 80 90", "fe ff 03 0f 12 34 01 ff"};
  for (int I = 0; I < Sent.size(); ++I) QVERIFY(W.Deliver(I % 2, Octets(Sent[I].toLatin1().constData())));
  QCOMPARE(W.Lines(), QStringList{});

  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(1, Dir.filePath("frames")));
  QVERIFY(SaveFrames(W));
  QCOMPARE(W.Prompts.OfferedFilters, QStringList{"pcapng (*.pcapng)"});
  QCOMPARE(W.Prompts.OfferedSuffixes, QStringList{"pcapng"});
  QVERIFY(W.Prompts.Messages.isEmpty());
  QCOMPARE(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"frames.pcapng"});
  QStringList Want;
  for (int I = 0; I < Sent.size(); ++I) Want << QStringLiteral("%1 %2 %3").arg(FixedTimeUsec).arg(I % 2).arg(Sent[I]);
  QCOMPARE(FramesOf(Dir.filePath("frames.pcapng")), Want);
  // Its dialog is its own: the trace save's settings are untouched.
  QCOMPARE(W.Form->FramesSaveDialog().FileName, Dir.filePath("frames.pcapng"));
  QCOMPARE(W.Form->TraceSaveDialog().FileName, QString());

  // A second save replaces the file with what the display holds then.
  QVERIFY(W.Deliver(1, Octets("02 01 01 02")));
  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(1, Dir.filePath("frames.pcapng")));
  QVERIFY(SaveFrames(W));
  QCOMPARE(W.Prompts.OfferedFiles.value(1), Dir.filePath("frames.pcapng"));
  QCOMPARE(FramesOf(Dir.filePath("frames.pcapng")), Want << QStringLiteral("%1 1 02 01 01 02").arg(FixedTimeUsec));
}

QTEST_MAIN(TestVelmarSave)
#include "tst_velmar_save.moc"
