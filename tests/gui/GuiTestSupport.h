#pragma once
// Fixtures shared by the window's tests: a frame source the test feeds, a
// prompts object that answers the save dialog and records message boxes, a
// window on the simulated driver, and small helpers for frames and files.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TraceView.h"
#include "VelmarUnit.h"
#include "capi/SimulatedCapi.h"
#include "capture/CaptureReader.h"
#include "testing/FrameSources.h"

namespace guitest {

// 2024-03-01 12:34:56 UTC; the tests run with TZ=UTC and LC_ALL=C.UTF-8, so
// a line written at this time begins "[03/01/24]     [12:34:56]     [ ".
inline constexpr int64_t FixedTimeUsec = int64_t{1709296496} * 1000000;

// Octets from text such as "02 01 01 00".
inline velmar::ByteString Octets(const char* Hex) {
  velmar::ByteString Out;
  const QByteArray Bytes = QByteArray::fromHex(QByteArray(Hex).replace(' ', ""));
  Out.assign(Bytes.constData(), static_cast<size_t>(Bytes.size()));
  return Out;
}

// A frame source fed by the test. Next blocks until a frame is pushed or the
// source is closed; closed and drained, it reports the end.
class TFeedSource final : public velmar::FrameSource {
 public:
  void Push(velmar::CapturedFrame Frame) {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      FFrames.push_back(std::move(Frame));
    }
    FCv.notify_all();
  }
  void Close() {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      FClosed = true;
    }
    FCv.notify_all();
  }
  bool Next(velmar::CapturedFrame& Out) override {
    std::unique_lock<std::mutex> Lock(FMutex);
    FCv.wait(Lock, [this] { return FClosed || !FFrames.empty(); });
    if (FFrames.empty()) return false;
    Out = std::move(FFrames.front());
    FFrames.pop_front();
    return true;
  }
  const std::string& Error() const override { return FError; }

 private:
  std::mutex FMutex;
  std::condition_variable FCv;
  std::deque<velmar::CapturedFrame> FFrames;
  bool FClosed = false;
  std::string FError;
};

// Answers the save dialog from a queue and records every message box.
class TRecordingPrompts final : public TVelmarPrompts {
 public:
  struct Shown {
    QMessageBox::Icon Icon;
    QString Text;
  };
  using Answer = std::function<bool(QFileDialog&)>;

  // Fills in the dialog as a user would and confirms it.
  static Answer Confirm(int FilterNumber, const QString& Name) {
    return [FilterNumber, Name](QFileDialog& Dialog) {
      Dialog.selectNameFilter(Dialog.nameFilters().value(FilterNumber - 1));
      Dialog.selectFile(Name);
      return true;
    };
  }
  // Changes the dialog as a user would, then cancels it.
  static Answer Cancel(int FilterNumber = 0, const QString& Name = {}) {
    return [FilterNumber, Name](QFileDialog& Dialog) {
      if (FilterNumber > 0) Dialog.selectNameFilter(Dialog.nameFilters().value(FilterNumber - 1));
      if (!Name.isEmpty()) Dialog.selectFile(Name);
      return false;
    };
  }

  bool ExecSaveDialog(QFileDialog& Dialog) override {
    OfferedFilters << Dialog.selectedNameFilter();
    OfferedFiles << Dialog.selectedFiles().value(0);
    OfferedSuffixes << Dialog.defaultSuffix();
    if (Answers.empty()) return false;
    Answer Next = std::move(Answers.front());
    Answers.pop_front();
    return Next(Dialog);
  }
  // The open dialog is answered from the same queue.
  bool ExecOpenDialog(QFileDialog& Dialog) override { return ExecSaveDialog(Dialog); }
  void ShowMessage(QWidget*, QMessageBox::Icon Icon, const QString& Text) override { Messages.push_back({Icon, Text}); }

  std::deque<Answer> Answers;
  QStringList OfferedFilters;
  QStringList OfferedFiles;
  QStringList OfferedSuffixes;
  QList<Shown> Messages;
};

// A window on the simulated driver, fed frame by frame through TFeedSource,
// with a fixed clock and recorded prompts.
struct TWindow {
  enum PromptsKind { Recorded, Real };
  explicit TWindow(TVelmarOptions Options = {}, velmar::TraceDriverModel::Options Driver = {},
                   PromptsKind Kind = Recorded) {
    auto Feed = std::make_unique<TFeedSource>();
    Source = Feed.get();
    // Paced, the driver reads one frame at a time (unpaced it reads ahead in
    // batches, which a source that waits for the test would hold back); at
    // this speed no gap between the frames' times is waited for.
    Driver.Speed = 1e9;
    Capi = std::make_unique<velmar::SimulatedCapi>(std::move(Feed), Driver);
    if (!Options.Clock) Options.Clock = [] { return FixedTimeUsec; };
    Options.Prompts = Kind == Recorded ? &Prompts : nullptr;
    Form = std::make_unique<TVelmarForm>(*Capi, std::move(Options));
  }
  ~TWindow() {
    Source->Close();
    Form.reset();
    Capi.reset();
  }

  // Sends one frame through the driver, the signal thread and the message
  // window, and waits until the window has handled it.
  bool Deliver(int32_t Direction, const velmar::ByteString& Frame) {
    const int64_t Time = FixedTimeUsec + (++FSent);
    Source->Push({Time, Direction, Frame, false});
    return QTest::qWaitFor([&] { return Capi->LastFetchedTimeUsec() == Time; }, 5000);
  }

  // Chooses Save and waits until the file is written (or the save failed).
  bool Save() {
    Form->TraceSpeichernMenuItem()->trigger();
    return QTest::qWaitFor([&] { return !Form->SaveRunning(); }, 20000);
  }

  QStringList Lines() const {
    QStringList Out;
    for (size_t I = 0; I < Form->TraceRichEdit()->LineCount(); ++I) {
      const std::string Text = Form->TraceRichEdit()->LineBytes(I);
      Out << QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size()));
    }
    return Out;
  }

  TFeedSource* Source = nullptr;
  std::unique_ptr<velmar::SimulatedCapi> Capi;
  TRecordingPrompts Prompts;
  std::unique_ptr<TVelmarForm> Form;

 private:
  int64_t FSent = 0;
};

// The window replaying a capture, as the program entry builds it. When the
// file cannot be opened, the message is recorded and there is no window.
struct TReplay {
  TReplay(const QString& Path, bool QuitAtEnd = false) {
    velmar::TraceDriverModel::Options Driver;
    Driver.Speed = 0;
    Capi = OpenReplay(QFile::encodeName(Path).toStdString(), Driver, Prompts);
    if (Capi) Start(QuitAtEnd);
  }
  // A replay of any frame source.
  explicit TReplay(std::unique_ptr<velmar::FrameSource> Source) {
    velmar::TraceDriverModel::Options Driver;
    Driver.Speed = 0;
    Capi = std::make_unique<velmar::SimulatedCapi>(std::move(Source), Driver);
    Start(false);
  }
  void Start(bool QuitAtEnd) {
    TVelmarOptions Options;
    Options.Switches = {true, true, true, true};
    Control = std::make_unique<TSimulatedReplay>(*Capi);
    Options.Replay = Control.get();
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
    for (size_t I = 0; I < Form->TraceRichEdit()->LineCount(); ++I) Out << Form->TraceRichEdit()->LineText(I);
    return Out;
  }
  std::unique_ptr<velmar::SimulatedCapi> Capi;
  std::unique_ptr<TSimulatedReplay> Control;
  TRecordingPrompts Prompts;
  std::unique_ptr<TVelmarForm> Form;
};

// Once a modal widget of type T is up (polled from the event loop), hands it
// to Do, which must close it. A loaded machine can be slow to show it, so the
// active modal widget and the visible top-level widgets are both looked at.
// After TimeoutMs the test is not left waiting on a dialog nobody answers:
// every modal dialog still open is rejected, and the test's own checks fail.
template <class T>
T* FindModal() {
  if (auto* Widget = qobject_cast<T*>(QApplication::activeModalWidget())) return Widget;
  for (QWidget* Top : QApplication::topLevelWidgets())
    if (auto* Widget = qobject_cast<T*>(Top); Widget && Widget->isVisible() && Widget->isModal()) return Widget;
  return nullptr;
}

template <class T>
void WhenModal(std::function<void(T*)> Do, int TimeoutMs = 60000) {
  auto* Poll = new QTimer;
  auto Started = std::make_shared<QElapsedTimer>();
  Started->start();
  QObject::connect(Poll, &QTimer::timeout, [Poll, Do, Started, TimeoutMs] {
    if (auto* Widget = FindModal<T>()) {
      Poll->stop();
      Poll->deleteLater();
      Do(Widget);
    } else if (Started->elapsed() > TimeoutMs) {
      Poll->stop();
      Poll->deleteLater();
      qWarning("no modal %s came up", T::staticMetaObject.className());
      for (QWidget* Top : QApplication::topLevelWidgets())
        if (auto* Dialog = qobject_cast<QDialog*>(Top); Dialog && Dialog->isVisible()) Dialog->reject();
    }
  });
  Poll->start(10);
}

// "time direction octets" of every frame of a capture, or the reader's error.
inline QStringList FramesOf(const QString& Path) {
  std::string Error;
  auto Reader = velmar::CaptureReader::Open(QFile::encodeName(Path).toStdString(), Error);
  if (!Reader) return {QString::fromStdString(Error)};
  QStringList Out;
  velmar::CapturedFrame F;
  while (Reader->Next(F))
    Out << QStringLiteral("%1 %2 %3")
               .arg(F.TimeUsec)
               .arg(F.MessageDirection)
               .arg(QString::fromLatin1(QByteArray(F.Frame.data(), static_cast<qsizetype>(F.Frame.size())).toHex(' ')));
  if (!Reader->Error().empty()) Out << QString::fromStdString(Reader->Error());
  return Out;
}

inline QByteArray ReadAll(const QString& Path) {
  QFile File(Path);
  if (!File.open(QIODevice::ReadOnly)) return {};
  return File.readAll();
}

}  // namespace guitest
