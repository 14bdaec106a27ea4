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
class QSplitter;
class QStatusBar;
class QDragEnterEvent;
class QDropEvent;
class TRecentFiles;
class TReplayBar;
class TDetailsPane;
class TTraceSearch;
class TCallWindow;
class TTraceView;

// The window's modal prompts. The window asks through this interface only,
// so that tests can answer the save dialog and read the message boxes.
class TVelmarPrompts {
 public:
  virtual ~TVelmarPrompts() = default;
  // Runs the save dialog modally; true when the user confirmed a file name.
  virtual bool ExecSaveDialog(QFileDialog& Dialog);
  // Runs the open dialog (Aufzeichnung öffnen) modally, the same way.
  virtual bool ExecOpenDialog(QFileDialog& Dialog);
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

// A replay as the window follows it: the capture time its frames carry,
// and, asked while the event loop has time, whether every frame has been
// delivered, what stopped the reading part way and what the user should
// know. Pausing and the speed go through here too.
class TReplayControl {
 public:
  virtual ~TReplayControl() = default;
  // Capture time of the frame being handled, microseconds since the epoch.
  virtual int64_t FrameTimeUsec() const = 0;
  // True once every frame of the capture has been delivered.
  virtual bool Complete() const = 0;
  // The capture's error, if reading it failed part way; empty if none.
  virtual std::string Error() const = 0;
  // What did not stop the replay (records skipped, frames cut at the
  // snapshot length); empty if nothing.
  virtual std::string Warning() const = 0;
  virtual void SetPaused(bool Paused) = 0;
  virtual bool Paused() const = 0;
  // 1 as recorded, 2 twice as fast, 0 as fast as possible; from the next frame on.
  virtual void SetSpeed(double Speed) = 0;
  virtual double Speed() const = 0;
  // Frames the window has taken so far.
  virtual size_t FramesDelivered() const = 0;
};

// A replay through the simulated driver. Capi must outlive it.
class TSimulatedReplay final : public TReplayControl {
 public:
  explicit TSimulatedReplay(velmar::SimulatedCapi& Capi) : FCapi(Capi) {}
  int64_t FrameTimeUsec() const override { return FCapi.LastFetchedTimeUsec(); }
  bool Complete() const override { return FCapi.ReplayComplete(); }
  std::string Error() const override { return FCapi.ReplayError(); }
  std::string Warning() const override { return FCapi.ReplayWarning(); }
  void SetPaused(bool Paused) override { FCapi.Model().SetPaused(Paused); }
  bool Paused() const override { return FCapi.Model().Paused(); }
  void SetSpeed(double Speed) override { FCapi.Model().SetSpeed(Speed); }
  double Speed() const override { return FCapi.Model().Speed(); }
  size_t FramesDelivered() const override { return FCapi.Model().FramesDelivered(); }

 private:
  velmar::SimulatedCapi& FCapi;
};

struct TVelmarOptions {
  // A replay (it must outlive the window); nullptr when live.
  TReplayControl* Replay = nullptr;
  // The replay's file as the user named it (octets), for "Erneut abspielen".
  std::string ReplayFile;
  // Live: the time of a frame's lines in microseconds since the epoch.
  // Empty: the moment it arrives. A replay's frames carry the capture time.
  std::function<int64_t()> Clock;
  // Switches turned on once the window is built (as if chosen in the menu).
  velmar::TraceSwitches Switches;
  // Close the window when the replay has ended and the display is idle,
  // and, replay or live, once a failed registration or CAPI lost has been
  // reported: nothing more can arrive then.
  bool QuitAtEnd = false;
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

class TVelmarForm : public QMainWindow {
  Q_OBJECT

 public:
  // Capi must outlive the window.
  explicit TVelmarForm(velmar::Capi20Api& Capi, TVelmarOptions Options = {}, QWidget* Parent = nullptr);
  ~TVelmarForm() override;

  // The window's parts (created in the order: status bar, display, menus,
  // save dialog, TraceCapi), for tests and for the features built on the
  // window. The window owns them; they live as long as it does.
  QMenuBar* MainMenu() const { return FMainMenu; }
  QMenu* DateiMenu() const { return FDateiMenu; }
  QMenu* TraceMenu() const { return FTraceMenu; }
  QAction* TraceLoeschenMenuItem() const { return FTraceLoeschenMenuItem; }
  QAction* TraceSpeichernMenuItem() const { return FTraceSpeichernMenuItem; }
  QAction* FramesSpeichernMenuItem() const { return FFramesSpeichernMenuItem; }
  QAction* BlankLine1() const { return FBlankLine1; }
  QAction* BeendenMenuItem() const { return FBeendenMenuItem; }
  QAction* TraceLayer2MenuItem() const { return FTraceLayer2MenuItem; }
  QAction* TraceLayer3MenuItem() const { return FTraceLayer3MenuItem; }
  QAction* BlankLine2() const { return FBlankLine2; }
  QAction* TraceQ921MenuItem() const { return FTraceQ921MenuItem; }
  QAction* TraceQ931MenuItem() const { return FTraceQ931MenuItem; }
  QAction* BlankLine3() const { return FBlankLine3; }
  QAction* NeuDarstellenMenuItem() const { return FNeuDarstellenMenuItem; }
  QAction* BlankLine4() const { return FBlankLine4; }
  QAction* SuchenMenuItem() const { return FSuchenMenuItem; }
  QAction* GeheZuZeitMenuItem() const { return FGeheZuZeitMenuItem; }
  QAction* AufzeichnungOeffnenMenuItem() const { return FAufzeichnungOeffnenMenuItem; }
  QMenu* ZuletztGeoeffnetMenu() const { return FZuletztGeoeffnetMenu; }
  QAction* BlankLine5() const { return FBlankLine5; }
  // Shows and hides DetailsPane (F6).
  QAction* DetailsMenuItem() const { return FDetailsMenuItem; }
  QAction* GespraecheMenuItem() const { return FGespraecheMenuItem; }
  QAction* InfoMenu() const { return FInfoMenu; }
  QStatusBar* TraceStatusBar() const { return FTraceStatusBar; }
  const TSaveDialog& TraceSaveDialog() const { return *FTraceSaveDialog; }
  const TSaveDialog& FramesSaveDialog() const { return *FFramesSaveDialog; }
  velmar::TCapi20xs* TraceCapi() const { return FTraceCapi.get(); }
  TTraceView* TraceRichEdit() const { return FTraceRichEdit; }
  // The bar over the display for Suchen (Ctrl+F) and Gehe zu Zeit (Ctrl+G).
  TTraceSearch* TraceSearch() const { return FTraceSearch; }
  // The tool bar of a replay: progress, end, pause, speed, replay again.
  TReplayBar* ReplayBar() const { return FReplayBar; }
  TRecentFiles* RecentFiles() const { return FRecentFiles; }
  // Beside the display and its search bar in DisplaySplitter: the complete
  // decode of the frame of the current line, hidden until "Details" is checked.
  QSplitter* DisplaySplitter() const { return FDisplaySplitter; }
  TDetailsPane* DetailsPane() const { return FDetailsPane; }

  // The save dialog's three filters, numbered from 1.
  static const QStringList& SaveFilters();
  // The frame save dialog's one filter.
  static const QStringList& FramesSaveFilters();
  // The twelve lines of the Info box.
  static QStringList InfoLines();
  // Which CAPI is traced, whether it is connected, the frames received: the
  // fifth panel's tooltip (the Info box keeps its twelve lines).
  QString TraceStatusText() const;

  // Replays the capture Path into the window (Aufzeichnung öffnen, a file
  // dropped on the window, a recent file, Erneut abspielen): what is traced
  // now is stopped first (trace-off request, release), as Exit does; the
  // frames held stay, the capture's frames follow them. False when the file
  // cannot be read as a capture (said in a message box; nothing stops then).
  bool OpenCapture(const QString& Path);

  // The text of status panel 0 to 4, and the panel itself.
  QString PanelText(int Panel) const;
  QLabel* Panel(int Panel) const;
  // The frames of the display, and so its lines. The store is shared by
  // everything that reads it (the display, the search, a save), so that it
  // outlives each of them, whatever the order they go in.
  const velmar::FrameStore& Frames() const { return *FTraceStore; }
  std::shared_ptr<const velmar::FrameStore> SharedFrames() const { return FTraceStore; }
  // The switches as the menu's check marks show them now.
  velmar::TraceSwitches Switches() const;
  // Consumer gets every frame from now on, in arrival order, after the
  // display took it, and OnEnd once no frame can follow. Not owned; it must
  // stay until the window is gone or it is removed.
  void AddFrameConsumer(velmar::FrameConsumer* Consumer);
  void RemoveFrameConsumer(velmar::FrameConsumer* Consumer);
  // The call list, once Trace > Gespräche opened it (nullptr before).
  TCallWindow* CallList() const { return FCallWindow; }
  // Makes the first line of the frame that arrived as Number the current
  // line of the display; false when the display no longer holds it.
  bool ShowFrameInTrace(uint64_t Number);
  // True while a save is being written.
  bool SaveRunning() const { return FSaveThread.joinable(); }
  // True once a replay has ended and its lines are all shown.
  bool ReplayEnded() const { return FReplayEnded; }
  // The replay being shown; nullptr when live.
  TReplayControl* Replay() const { return FOptions.Replay; }

  // Writes every line of the display as plain text to Path through the
  // core's atomic save, as the window closes. A save still being written
  // is waited for first, and the lines held back meanwhile join the
  // display. False with Error (naming the file) when the file could not be
  // written; an earlier file of that name is then left as it was.
  bool SaveLinesAtExit(const std::string& Path, std::string& Error);

  // The frame router, bound to TraceCapi's OnLayer2Message.
  void TraceCapiLayer2Message(velmar::TCapi20xs* Sender, int32_t MessageDirection,
                              const velmar::ByteString& Q921Message);

 signals:
  // The replay has ended and its lines are all shown (before the window
  // reports the capture's error or warning and, with QuitAtEnd, closes).
  void ReplayFinished();

 public slots:
  // The commands. The four switch commands run when their item is triggered;
  // Qt has then already given the item the opposite check mark.
  void TraceLoeschenMenuItemClick();
  void TraceSpeichernMenuItemClick();
  // Writes every frame the display holds (the whole store, whatever the
  // switches) as pcapng through the same atomic save as the trace.
  void FramesSpeichernMenuItemClick();
  void BeendenMenuItemClick();
  void TraceLayer2MenuItemClick();
  void TraceLayer3MenuItemClick();
  void TraceQ921MenuItemClick();
  void TraceQ931MenuItemClick();
  void NeuDarstellenMenuItemClick();
  void DetailsMenuItemClick();
  void GespraecheMenuItemClick();
  void InfoMenuClick();
  void AufzeichnungOeffnenMenuItemClick();

 protected:
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;

 private:
  void CreateStatusBar();
  void CreateDisplay();
  void CreateMenu();
  void CreateSaveDialog();
  void CreateTraceCapi();
  // Creates TraceCapi on FCapi and starts serving it (and following the replay).
  void StartTrace();
  void UpdateTraceStatus();
  void EndFrameConsumers();
  // Hands DetailsPane the frame of the current line, while it is shown.
  void ShowCurrentDetails();

  // Runs Save on the save thread while the display holds its appends.
  void StartSave(std::function<bool(std::string& Error)> Save);
  void FinishSave(unsigned Number, bool Saved, const std::string& Error);
  // Joins the save thread, if any, and gives the display and the menu back.
  void EndSaveThread();
  void ShowSwitch(QAction* Item, int PanelIndex, const char* OnText, const char* OffText);
  void ServeCapi();
  void ShowRegisterError();
  void ShowCapiLost(const QString& What);
  void CheckReplay();
  void Message(QMessageBox::Icon Icon, const QString& Text);

  QMenuBar* FMainMenu = nullptr;
  QMenu* FDateiMenu = nullptr;
  QMenu* FTraceMenu = nullptr;
  QAction* FTraceLoeschenMenuItem = nullptr;
  QAction* FTraceSpeichernMenuItem = nullptr;
  QAction* FFramesSpeichernMenuItem = nullptr;  // the frames of the display as pcapng
  QAction* FBlankLine1 = nullptr;
  QAction* FBeendenMenuItem = nullptr;
  QAction* FTraceLayer2MenuItem = nullptr;
  QAction* FTraceLayer3MenuItem = nullptr;
  QAction* FBlankLine2 = nullptr;
  QAction* FTraceQ921MenuItem = nullptr;
  QAction* FTraceQ931MenuItem = nullptr;
  QAction* FBlankLine3 = nullptr;
  QAction* FNeuDarstellenMenuItem = nullptr;
  QAction* FBlankLine4 = nullptr;
  QAction* FSuchenMenuItem = nullptr;
  QAction* FGeheZuZeitMenuItem = nullptr;
  QAction* FAufzeichnungOeffnenMenuItem = nullptr;
  QMenu* FZuletztGeoeffnetMenu = nullptr;
  QAction* FBlankLine5 = nullptr;
  QAction* FDetailsMenuItem = nullptr;
  QAction* FGespraecheMenuItem = nullptr;
  QAction* FInfoMenu = nullptr;
  QStatusBar* FTraceStatusBar = nullptr;
  std::unique_ptr<TSaveDialog> FTraceSaveDialog;
  std::unique_ptr<TSaveDialog> FFramesSaveDialog;  // its own: one filter, suffix pcapng
  std::unique_ptr<velmar::TCapi20xs> FTraceCapi;
  TTraceView* FTraceRichEdit = nullptr;
  TTraceSearch* FTraceSearch = nullptr;
  TReplayBar* FReplayBar = nullptr;
  TRecentFiles* FRecentFiles = nullptr;
  QSplitter* FDisplaySplitter = nullptr;
  TDetailsPane* FDetailsPane = nullptr;

  velmar::Capi20Api* FCapi;  // the one traced: the program's, or a capture opened in the window
  // A capture opened in the window, and its replay.
  std::unique_ptr<velmar::SimulatedCapi> FOpenedCapi;
  std::unique_ptr<TSimulatedReplay> FOpenedReplay;
  uint64_t FReplayFirstFrame = 0;  // FFrameNumber when the replay started
  QString FOpenFolder;             // where the open dialog starts
  QTimer FStatusTimer;
  TVelmarOptions FOptions;
  TVelmarPrompts FDefaultPrompts;
  TVelmarPrompts* FPrompts;
  std::shared_ptr<velmar::FrameStore> FTraceStore;
  std::function<int64_t()> FClock;
  uint64_t FFrameNumber = 0;  // frames received
  std::vector<velmar::FrameConsumer*> FConsumers;
  bool FConsumersEnded = false;
  TCallWindow* FCallWindow = nullptr;  // a child window, made when first opened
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
};
