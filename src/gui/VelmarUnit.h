#pragma once
// TVelmarForm: the main window. It owns every part of the system: the status
// bar, the trace display, the menus, the save dialog and the CAPI trace
// component TraceCapi, created in that order. Every frame that arrives goes
// into the core's FrameStore with the switches that apply to it; the display
// paints its lines and the saves write them, drawn from the frames by the
// core's router and line writer (TraceLineDrawer). The four trace switches
// are the check marks of the Trace menu's items and nothing else. Whatever
// else wants each frame as it arrives is added with AddFrameConsumer.
#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <vector>
#include "capi/Capi20.h"
#include "capi/SimulatedCapi.h"
#include "capi/capi20comp.h"

#include "protocol/ByteString.h"
#include "trace/FrameStore.h"
#include "trace/TraceFrame.h"
#include "trace/TraceRouter.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class TTraceSearch;
class TTraceView;

// The window's modal prompts. The window asks through this interface only,
// so that tests can answer the save dialog and read the message boxes.
class TVelmarPrompts {
 public:
  virtual ~TVelmarPrompts() = default;
  // Runs the save dialog modally; true when the user confirmed a file name.
  virtual bool ExecSaveDialog(QFileDialog& Dialog);
  // A modal message box captioned "Velmar" with one OK button.
  virtual void ShowMessage(QWidget* Parent, QMessageBox::Icon Icon, const QString& Text);
};

// The save dialog: its settings, kept for the run. Execute shows a fresh
// QFileDialog built from them; only a confirmed dialog changes them.
class TSaveDialog {
 public:
  QStringList Filters;  // numbered from 1
  int FilterIndex = 1;  // the filter offered, then the one last confirmed
  QString FileName;     // empty, then the name last confirmed
  QString DefaultExt;   // appended to a name typed without an extension
  // The name last confirmed as the file system's octets, which a QString
  // cannot always hold (names that are not UTF-8): the save writes there.
  std::string NativeFileName;

  bool Execute(QWidget* Parent, TVelmarPrompts& Prompts);
};

struct TVelmarOptions {
  // The time of a line in microseconds since the epoch. Empty: the moment
  // the line is written (live). A replay passes the capture time.
  std::function<int64_t()> Clock;
  // Switches turned on once the window is built (as if chosen in the menu).
  velmar::TraceSwitches Switches;
  // A replay: true once every frame of the capture has been delivered, and
  // the capture's error, if reading it failed part way. Empty when live.
  std::function<bool()> ReplayComplete;
  std::function<std::string()> ReplayError;
  // What the user should know of a capture that did not stop the replay
  // (records skipped, frames cut at the snapshot length). May be empty.
  std::function<std::string()> ReplayWarning;
  // Close the window when the replay has ended and the display is idle,
  // and, replay or live, once a failed registration or CAPI lost has been
  // reported: nothing more can arrive then.
  bool QuitAtEnd = false;
  // For benchmarks: when the replay has ended, write one line to standard
  // error with the frames handled, the time from the first frame to the
  // last, the time from the last frame to the display being idle, the
  // repaints of the display and the longest the event loop was held up.
  bool Timing = false;
  // Prompts; nullptr: the real dialogs and message boxes.
  TVelmarPrompts* Prompts = nullptr;
  velmar::TCapi20xsOptions CapiOptions;
};

// A replay as the program runs one: the capture opened and read through the
// simulated driver. When the file cannot be read as a capture of LAPD
// frames, the message (it names the file and the reason) goes to Prompts,
// captioned Velmar with the Critical icon, and nullptr is returned.
std::unique_ptr<velmar::SimulatedCapi> OpenReplay(const std::string& Path,
                                                  const velmar::TraceDriverModel::Options& Driver,
                                                  TVelmarPrompts& Prompts);
// Binds a window's options to a replay: the capture's times on the lines,
// and its end, error and warning. Replay must outlive the window.
void BindReplay(velmar::SimulatedCapi& Replay, TVelmarOptions& Options);

class TVelmarForm : public QMainWindow {
  Q_OBJECT

 public:
  // Capi must outlive the window.
  explicit TVelmarForm(velmar::Capi20Api& Capi, TVelmarOptions Options = {}, QWidget* Parent = nullptr);
  ~TVelmarForm() override;

  // The window's parts, in the order of their declaration (the parts are
  // created in the order: status bar, display, menus, save dialog, TraceCapi).
  QMenuBar* MainMenu = nullptr;
  QMenu* DateiMenu = nullptr;
  QMenu* TraceMenu = nullptr;
  QAction* TraceLoeschenMenuItem = nullptr;
  QAction* TraceSpeichernMenuItem = nullptr;
  QAction* BlankLine1 = nullptr;
  QAction* BeendenMenuItem = nullptr;
  QAction* TraceLayer2MenuItem = nullptr;
  QAction* TraceLayer3MenuItem = nullptr;
  QAction* BlankLine2 = nullptr;
  QAction* TraceQ921MenuItem = nullptr;
  QAction* TraceQ931MenuItem = nullptr;
  QAction* BlankLine3 = nullptr;
  QAction* NeuDarstellenMenuItem = nullptr;
  QAction* BlankLine4 = nullptr;
  QAction* SuchenMenuItem = nullptr;
  QAction* GeheZuZeitMenuItem = nullptr;
  QAction* InfoMenu = nullptr;
  QStatusBar* TraceStatusBar = nullptr;
  std::unique_ptr<TSaveDialog> TraceSaveDialog;
  std::unique_ptr<velmar::TCapi20xs> TraceCapi;
  TTraceView* TraceRichEdit = nullptr;
  // The bar over the display for Suchen (Ctrl+F) and Gehe zu Zeit (Ctrl+G).
  TTraceSearch* TraceSearch = nullptr;

  // The save dialog's three filters, numbered from 1.
  static const QStringList& SaveFilters();
  // The twelve lines of the Info box.
  static QStringList InfoLines();

  // The text of status panel 0 to 4, and the panel itself.
  QString PanelText(int Panel) const;
  QLabel* Panel(int Panel) const;
  // The frames of the display, and so its lines.
  const velmar::FrameStore& Frames() const { return FTraceStore; }
  // The switches as the menu's check marks show them now.
  velmar::TraceSwitches Switches() const;
  // Consumer gets every frame from now on, in arrival order, after the
  // display took it, and OnEnd once no frame can follow. Not owned; it must
  // stay until the window is gone or it is removed.
  void AddFrameConsumer(velmar::FrameConsumer* Consumer);
  void RemoveFrameConsumer(velmar::FrameConsumer* Consumer);
  // True while a save is being written.
  bool SaveRunning() const { return FSaveThread.joinable(); }
  // True once a replay has ended and its lines are all shown.
  bool ReplayEnded() const { return FReplayEnded; }

  // Writes every line of the display as plain text to Path through the
  // core's atomic save, as the window closes. A save still being written
  // is waited for first, and the lines held back meanwhile join the
  // display. False with Error (naming the file) when the file could not be
  // written; an earlier file of that name is then left as it was.
  bool SaveLinesAtExit(const std::string& Path, std::string& Error);

  // The frame router, bound to TraceCapi's OnLayer2Message.
  void TraceCapiLayer2Message(velmar::TCapi20xs* Sender, int32_t MessageDirection,
                              const velmar::ByteString& Q921Message);

 public slots:
  // The commands. The four switch commands run when their item is triggered;
  // Qt has then already given the item the opposite check mark.
  void TraceLoeschenMenuItemClick();
  void TraceSpeichernMenuItemClick();
  void BeendenMenuItemClick();
  void TraceLayer2MenuItemClick();
  void TraceLayer3MenuItemClick();
  void TraceQ921MenuItemClick();
  void TraceQ931MenuItemClick();
  void NeuDarstellenMenuItemClick();
  void InfoMenuClick();

 private:
  void CreateStatusBar();
  void CreateDisplay();
  void CreateMenu();
  void CreateSaveDialog();
  void CreateTraceCapi();
  void EndFrameConsumers();

  void FinishSave(unsigned Number, bool Saved, const std::string& Error);
  // Joins the save thread, if any, and gives the display and the menu back.
  void EndSaveThread();
  void ShowSwitch(QAction* Item, int PanelIndex, const char* OnText, const char* OffText);
  void ServeCapi();
  void ShowRegisterError();
  void ShowCapiLost(const QString& What);
  void CheckReplay();
  void Message(QMessageBox::Icon Icon, const QString& Text);

  velmar::Capi20Api& FCapi;
  TVelmarOptions FOptions;
  TVelmarPrompts FDefaultPrompts;
  TVelmarPrompts* FPrompts;
  velmar::FrameStore FTraceStore;
  std::function<int64_t()> FClock;
  uint64_t FFrameNumber = 0;  // frames received
  std::vector<velmar::FrameConsumer*> FConsumers;
  bool FConsumersEnded = false;
  QLabel* FPanels[5] = {};
  std::atomic<bool> FServePosted{false};
  // The longest the window serves frames in one go before the event loop
  // gets control back.
  static constexpr std::chrono::microseconds BurstBudget{8000};
  bool FCapiLostShown = false;
  std::thread FSaveThread;   // the save being written, if any
  unsigned FSaveNumber = 0;  // counts the saves started
  QTimer FReplayTimer;
  bool FReplayEnded = false;

  // --- Timing (see TVelmarOptions::Timing) ---
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void ProbeEventLoop();
  void ReportTiming();
  using SteadyClock = std::chrono::steady_clock;
  uint64_t FTimedFrames = 0;
  SteadyClock::time_point FFirstFrame;
  SteadyClock::time_point FLastFrame;
  uint64_t FRepaints = 0;
  // A timer of ProbeIntervalMs: the longest it came late is the longest the
  // event loop was held up (no input, no repaint meanwhile).
  static constexpr int ProbeIntervalMs = 5;
  QTimer FProbe;
  SteadyClock::time_point FLastProbe;
  double FLongestStallMs = 0;
};
