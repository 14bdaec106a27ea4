#include "VelmarUnit.h"

#include <fcntl.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "TraceSearch.h"
#include "TraceView.h"
#include "trace/TraceExport.h"

#ifndef VELMAR_SUPPORT_EMAIL
#define VELMAR_SUPPORT_EMAIL "support@example.invalid"
#endif
#ifndef VELMAR_UPDATES_URL
#define VELMAR_UPDATES_URL "https://updates.example.invalid/velmar"
#endif

namespace {

const QString Caption = QStringLiteral("Velmar");

// Panel texts of the four switches: on, off.
constexpr const char* Layer2On = "Layer 2: ON";
constexpr const char* Layer2Off = "Layer 2: OFF";
constexpr const char* Layer3On = "Layer 3: ON";
constexpr const char* Layer3Off = "Layer 3: OFF";
constexpr const char* Q921On = "Q.921: ON";
constexpr const char* Q921Off = "Q.921: OFF";
constexpr const char* Q931On = "Q.931: ON";
constexpr const char* Q931Off = "Q.931: OFF";
constexpr const char* Tracing = "Tracing...";
constexpr const char* Ready = "Bereit";

constexpr int SwitchPanelWidth = 75;

// The lines of Store as a save reads them, drawn by a drawer of the save's own.
velmar::TraceLineSource LinesOf(const velmar::FrameStore& Store) {
  return [&Store](const velmar::TraceLineVisitor& Visit) {
    velmar::TraceLineDrawer Drawer(Store);
    Drawer.ForEachLine(Visit);
  };
}

int64_t NowUsec() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// --- prompts ---------------------------------------------------------------

bool TVelmarPrompts::ExecSaveDialog(QFileDialog& Dialog) { return Dialog.exec() == QDialog::Accepted; }

void TVelmarPrompts::ShowMessage(QWidget* Parent, QMessageBox::Icon Icon, const QString& Text) {
  QMessageBox Box(Icon, Caption, Text, QMessageBox::Ok, Parent);
  Box.setTextFormat(Qt::PlainText);
  Box.exec();
}

// --- save dialog -----------------------------------------------------------

namespace {

std::string WorkingFolder() {
  std::unique_ptr<char, decltype(&std::free)> Folder(getcwd(nullptr, 0), &std::free);
  return Folder ? std::string(Folder.get()) : std::string();
}

std::string FolderOf(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash == 0 ? 1 : Slash);
}

// Qt decodes a name that is not UTF-8 with a loss and cannot give its octets
// back. The folder the dialog starts in is known as octets; where Qt could
// not name it, the dialog gets it as /proc/self/fd/N of a descriptor opened
// on it. A name chosen in that folder keeps the folder's octets; the rest of
// the name is what the user typed.
bool Representable(const std::string& Name) {
  return QFile::encodeName(QFile::decodeName(QByteArray::fromStdString(Name))).toStdString() == Name;
}

std::string NativeName(const QString& Chosen, const QString& Shown, const std::string& Folder) {
  if (!Folder.empty() && !Shown.isEmpty()) {
    const QString Prefix = Shown.endsWith('/') ? Shown : Shown + '/';
    if (Chosen.startsWith(Prefix))
      return (Folder.back() == '/' ? Folder : Folder + "/") +
             QFile::encodeName(Chosen.mid(Prefix.size())).toStdString();
  }
  return QFile::encodeName(Chosen).toStdString();
}

}  // namespace

bool TSaveDialog::Execute(QWidget* Parent, TVelmarPrompts& Prompts) {
  // The working folder first, then the folder of the last confirmed name.
  const std::string Start = NativeFileName.empty() ? WorkingFolder() : FolderOf(NativeFileName);
  QString Shown = QFile::decodeName(QByteArray::fromStdString(Start));
  int Alias = -1;
  if (!Start.empty() && !Representable(Start)) {
    Alias = ::open(Start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Alias >= 0) Shown = QStringLiteral("/proc/self/fd/%1").arg(Alias);
  }
  const std::unique_ptr<int, void (*)(int*)> CloseAlias(&Alias, [](int* Fd) {
    if (*Fd >= 0) ::close(*Fd);
  });
  QFileDialog Dialog(Parent);
  if (!Shown.isEmpty()) Dialog.setDirectory(Shown);
  // The name last confirmed, in the folder as the dialog knows it.
  const QString Offered = FileName.isEmpty() || Alias < 0 ? FileName : Shown + '/' + QFileInfo(FileName).fileName();
  Dialog.setAcceptMode(QFileDialog::AcceptSave);
  Dialog.setFileMode(QFileDialog::AnyFile);
  Dialog.setNameFilters(Filters);
  Dialog.setDefaultSuffix(DefaultExt);
  if (!Filters.isEmpty()) Dialog.selectNameFilter(Filters.value(FilterIndex - 1, Filters.first()));
  if (!Offered.isEmpty()) Dialog.selectFile(Offered);
  if (!Prompts.ExecSaveDialog(Dialog)) return false;
  const QStringList Chosen = Dialog.selectedFiles();
  if (Chosen.isEmpty() || Chosen.first().isEmpty()) return false;
  FileName = Chosen.first();
  NativeFileName = NativeName(FileName, Shown, Start);
  const qsizetype Filter = Filters.indexOf(Dialog.selectedNameFilter());
  if (Filter >= 0) FilterIndex = static_cast<int>(Filter) + 1;
  return true;
}

// --- replays --------------------------------------------------------------

std::unique_ptr<velmar::SimulatedCapi> OpenReplay(const std::string& Path,
                                                  const velmar::TraceDriverModel::Options& Driver,
                                                  TVelmarPrompts& Prompts) {
  std::string Error;
  auto Reader = velmar::CaptureReader::Open(Path, Error);
  if (!Reader) {
    Prompts.ShowMessage(nullptr, QMessageBox::Critical, QString::fromStdString(Error));
    return nullptr;
  }
  return std::make_unique<velmar::SimulatedCapi>(std::move(Reader), Driver);
}

void BindReplay(velmar::SimulatedCapi& Replay, TVelmarOptions& Options) {
  velmar::SimulatedCapi* R = &Replay;
  Options.Clock = [R] { return R->LastFetchedTimeUsec(); };
  Options.ReplayComplete = [R] { return R->ReplayComplete(); };
  Options.ReplayError = [R] { return R->ReplayError(); };
  Options.ReplayWarning = [R] { return R->ReplayWarning(); };
}

// --- the window ------------------------------------------------------------

const QStringList& TVelmarForm::SaveFilters() {
  // Qt separates the patterns of a filter by blanks; "*" lists every file.
  static const QStringList Filters = {
      QStringLiteral("Log Dateien (*.log *.txt)"),
      QStringLiteral("RTF Log Dateien (*.rtf)"),
      QStringLiteral("Alle Dateien (*)"),
  };
  return Filters;
}

QStringList TVelmarForm::InfoLines() {
  return {
      QStringLiteral("Orvendel Velmar (Build 11)"),
      QStringLiteral("AVM Version"),
      QString(),
      QString(),
      QStringLiteral("Bei Fragen oder Anregungen wenden Sie sich bitte an:"),
      QStringLiteral(VELMAR_SUPPORT_EMAIL),
      QString(),
      QStringLiteral("Programm Updates finden Sie im Internet unter:"),
      QStringLiteral(VELMAR_UPDATES_URL),
      QString(),
      QString(),
      QStringLiteral("Ein besonderer Dank geht an der Support von AVM!"),
  };
}

TVelmarForm::TVelmarForm(velmar::Capi20Api& Capi, TVelmarOptions Options, QWidget* Parent)
    : QMainWindow(Parent), FCapi(Capi), FOptions(std::move(Options)) {
  FPrompts = FOptions.Prompts ? FOptions.Prompts : &FDefaultPrompts;
  setWindowTitle(Caption);

  CreateStatusBar();
  CreateDisplay();
  CreateMenu();
  CreateSaveDialog();
  CreateTraceCapi();
  FClock = FOptions.Clock ? FOptions.Clock : std::function<int64_t()>(NowUsec);

  // Frames are served on this thread's event loop from now on; a message
  // that is already waiting wakes it at once.
  TraceCapi->MessageWindow().SetWakeUp([this] {
    if (!FServePosted.exchange(true))
      QMetaObject::invokeMethod(
          this, [this] { ServeCapi(); }, Qt::QueuedConnection);
  });

  if (!TraceCapi->Registered()) {
    QTimer::singleShot(0, this, &TVelmarForm::ShowRegisterError);
  } else if (const unsigned Code = TraceCapi->TraceOnError(); Code != velmar::CapiNoError) {
    // Registered, but the driver did not take the trace-on request: no
    // frame will come. Said so, instead of a display that just stays empty.
    const QString What = QStringLiteral("CAPI_PUT_MESSAGE (trace-on request) failed: %1")
                             .arg(QString::fromStdString(velmar::CapiErrorText(Code)));
    QTimer::singleShot(0, this, [this, What] { ShowCapiLost(What); });
  }

  if (FOptions.Timing) {
    TraceRichEdit->viewport()->installEventFilter(this);
    FProbe.setInterval(ProbeIntervalMs);
    FProbe.setTimerType(Qt::PreciseTimer);
    connect(&FProbe, &QTimer::timeout, this, &TVelmarForm::ProbeEventLoop);
    FLastProbe = SteadyClock::now();
    FProbe.start();
  }

  if (FOptions.ReplayComplete) {
    FReplayTimer.setInterval(50);
    connect(&FReplayTimer, &QTimer::timeout, this, &TVelmarForm::CheckReplay);
    FReplayTimer.start();
  }

  // Switches asked for on the command line, chosen as in the menu.
  if (FOptions.Switches.Layer2) TraceLayer2MenuItem->trigger();
  if (FOptions.Switches.Layer3) TraceLayer3MenuItem->trigger();
  if (FOptions.Switches.Q921) TraceQ921MenuItem->trigger();
  if (FOptions.Switches.Q931) TraceQ931MenuItem->trigger();

  setWindowState(windowState() | Qt::WindowMaximized);
  TraceRichEdit->setFocus();
}

TVelmarForm::~TVelmarForm() {
  FReplayTimer.stop();
  // The trace component goes first: once it is gone no frame can reach the
  // display or the consumers. The display goes before the store it paints from.
  TraceCapi.reset();
  EndFrameConsumers();
  // A save still running reads the store: it ends first.
  EndSaveThread();
  delete TraceRichEdit;
  TraceRichEdit = nullptr;
}

void TVelmarForm::CreateStatusBar() {
  TraceStatusBar = statusBar();
  static const char* const StartTexts[5] = {Layer2Off, Layer3Off, Q921Off, Q931Off, Ready};
  // 75 pixels each, or wider where the font in use needs it for the texts.
  const QFontMetrics Metrics(TraceStatusBar->font());
  int Width = SwitchPanelWidth;
  for (const char* Text : {Layer2On, Layer2Off, Layer3On, Layer3Off, Q921On, Q921Off, Q931On, Q931Off})
    Width = std::max(Width, Metrics.horizontalAdvance(QString::fromLatin1(Text)) + 10);
  for (int I = 0; I < 5; ++I) {
    auto* Label = new QLabel(QString::fromLatin1(StartTexts[I]), TraceStatusBar);
    Label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    if (I < 4) {
      Label->setAlignment(Qt::AlignCenter);
      Label->setFixedWidth(Width);
      TraceStatusBar->addWidget(Label);
    } else {
      Label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      Label->setMinimumWidth(50);
      TraceStatusBar->addWidget(Label, 1);
    }
    FPanels[I] = Label;
  }
  // Narrower than its panels, the bar would draw them over each other.
  setMinimumWidth(4 * Width + 50 + 2 * TraceStatusBar->layout()->contentsMargins().left() + 40);
}

void TVelmarForm::CreateDisplay() {
  // The display, with the search bar over it (hidden until asked for).
  auto* Central = new QWidget(this);
  auto* Column = new QVBoxLayout(Central);
  Column->setContentsMargins(0, 0, 0, 0);
  Column->setSpacing(0);
  TraceRichEdit = new TTraceView(FTraceStore, Central);
  TraceSearch = new TTraceSearch(*TraceRichEdit, Central);
  Column->addWidget(TraceSearch);
  Column->addWidget(TraceRichEdit, 1);
  setCentralWidget(Central);
}

void TVelmarForm::CreateMenu() {
  MainMenu = menuBar();
  DateiMenu = MainMenu->addMenu(QStringLiteral("&Datei"));
  TraceMenu = MainMenu->addMenu(QStringLiteral("&Trace"));
  InfoMenu = MainMenu->addAction(QStringLiteral("&Info"));
  connect(InfoMenu, &QAction::triggered, this, &TVelmarForm::InfoMenuClick);

  TraceLoeschenMenuItem = DateiMenu->addAction(QStringLiteral("Trace &l\u00F6schen"));
  TraceLoeschenMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  connect(TraceLoeschenMenuItem, &QAction::triggered, this, &TVelmarForm::TraceLoeschenMenuItemClick);

  TraceSpeichernMenuItem = DateiMenu->addAction(QStringLiteral("Trace &speichern"));
  TraceSpeichernMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  connect(TraceSpeichernMenuItem, &QAction::triggered, this, &TVelmarForm::TraceSpeichernMenuItemClick);

  BlankLine1 = DateiMenu->addSeparator();

  BeendenMenuItem = DateiMenu->addAction(QStringLiteral("&Beenden"));
  BeendenMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
  connect(BeendenMenuItem, &QAction::triggered, this, &TVelmarForm::BeendenMenuItemClick);

  const auto AddSwitch = [this](const QString& Text, Qt::Key Key, void (TVelmarForm::*Click)()) {
    QAction* Item = TraceMenu->addAction(Text);
    Item->setCheckable(true);
    Item->setChecked(false);
    Item->setShortcut(QKeySequence(Key));
    connect(Item, &QAction::triggered, this, Click);
    return Item;
  };
  TraceLayer2MenuItem = AddSwitch(QStringLiteral("L&ayer 2"), Qt::Key_F2, &TVelmarForm::TraceLayer2MenuItemClick);
  TraceLayer3MenuItem = AddSwitch(QStringLiteral("Lay&er 3"), Qt::Key_F3, &TVelmarForm::TraceLayer3MenuItemClick);
  BlankLine2 = TraceMenu->addSeparator();
  TraceQ921MenuItem = AddSwitch(QStringLiteral("Q.921 Na&chrichten"), Qt::Key_F4, &TVelmarForm::TraceQ921MenuItemClick);
  TraceQ931MenuItem = AddSwitch(QStringLiteral("Q.931 Nachrich&ten"), Qt::Key_F5, &TVelmarForm::TraceQ931MenuItemClick);
  BlankLine3 = TraceMenu->addSeparator();
  NeuDarstellenMenuItem = TraceMenu->addAction(QStringLiteral("&Neu darstellen"));
  NeuDarstellenMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  connect(NeuDarstellenMenuItem, &QAction::triggered, this, &TVelmarForm::NeuDarstellenMenuItemClick);
  BlankLine4 = TraceMenu->addSeparator();
  SuchenMenuItem = TraceMenu->addAction(QStringLiteral("&Suchen..."));
  SuchenMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  connect(SuchenMenuItem, &QAction::triggered, this, [this] { TraceSearch->Open(TTraceSearch::TMode::Find); });
  GeheZuZeitMenuItem = TraceMenu->addAction(QStringLiteral("&Gehe zu Zeit..."));
  GeheZuZeitMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  connect(GeheZuZeitMenuItem, &QAction::triggered, this, [this] { TraceSearch->Open(TTraceSearch::TMode::GoToTime); });
}

void TVelmarForm::CreateSaveDialog() {
  TraceSaveDialog = std::make_unique<TSaveDialog>();
  TraceSaveDialog->Filters = SaveFilters();
  TraceSaveDialog->FilterIndex = 1;
  TraceSaveDialog->DefaultExt = QStringLiteral("log");
}

void TVelmarForm::CreateTraceCapi() {
  TraceCapi = std::make_unique<velmar::TCapi20xs>(FCapi, FOptions.CapiOptions);
  TraceCapi->OnLayer2Message = [this](velmar::TCapi20xs* Sender, int32_t MessageDirection,
                                      const velmar::ByteString& Q921Message) {
    TraceCapiLayer2Message(Sender, MessageDirection, Q921Message);
  };
  // Reported inside the handling of a CAPI message: the box is shown from
  // the event loop, not from there.
  TraceCapi->OnCapiError = [this](velmar::TCapi20xs*, unsigned, const std::string& What) {
    const QString Text = QString::fromStdString(What);
    QTimer::singleShot(0, this, [this, Text] { ShowCapiLost(Text); });
  };
  // A damaged message dropped (each kind said once); the trace goes on.
  TraceCapi->OnCapiNotice = [](velmar::TCapi20xs*, const std::string& What) {
    std::fprintf(stderr, "velmar: CAPI: %s\n", What.c_str());
  };
}

QString TVelmarForm::PanelText(int Index) const { return Index >= 0 && Index < 5 ? FPanels[Index]->text() : QString(); }

QLabel* TVelmarForm::Panel(int Index) const { return Index >= 0 && Index < 5 ? FPanels[Index] : nullptr; }

void TVelmarForm::TraceCapiLayer2Message(velmar::TCapi20xs* Sender, int32_t MessageDirection,
                                         const velmar::ByteString& Q921Message) {
  if (FOptions.Timing) {
    FLastFrame = SteadyClock::now();
    if (FTimedFrames++ == 0) FFirstFrame = FLastFrame;
  }
  (void)Sender;
  if (!TraceRichEdit) return;
  const velmar::TraceFrame Frame{++FFrameNumber, FClock(), MessageDirection, Q921Message};
  TraceRichEdit->AddFrame(Frame, Switches());
  for (velmar::FrameConsumer* Consumer : FConsumers) Consumer->OnFrame(Frame);
}

velmar::TraceSwitches TVelmarForm::Switches() const {
  velmar::TraceSwitches S;
  S.Layer2 = TraceLayer2MenuItem->isChecked();
  S.Layer3 = TraceLayer3MenuItem->isChecked();
  S.Q921 = TraceQ921MenuItem->isChecked();
  S.Q931 = TraceQ931MenuItem->isChecked();
  return S;
}

void TVelmarForm::AddFrameConsumer(velmar::FrameConsumer* Consumer) {
  if (Consumer != nullptr && std::find(FConsumers.begin(), FConsumers.end(), Consumer) == FConsumers.end())
    FConsumers.push_back(Consumer);
}

void TVelmarForm::RemoveFrameConsumer(velmar::FrameConsumer* Consumer) {
  FConsumers.erase(std::remove(FConsumers.begin(), FConsumers.end(), Consumer), FConsumers.end());
}

void TVelmarForm::EndFrameConsumers() {
  if (FConsumersEnded) return;
  FConsumersEnded = true;
  for (velmar::FrameConsumer* Consumer : FConsumers) Consumer->OnEnd();
}

void TVelmarForm::ServeCapi() {
  // Cleared before serving, so that a message queued meanwhile posts anew.
  FServePosted.store(false);
  // One wake-up serves the whole burst of frames that come back to back (a
  // fast replay, a busy line), for at most BurstBudget, so that input and
  // repaints still get their turn.
  if (TraceCapi) TraceCapi->MessageWindow().ServeBurst(BurstBudget);
}

void TVelmarForm::Message(QMessageBox::Icon Icon, const QString& Text) { FPrompts->ShowMessage(this, Icon, Text); }

// --- commands --------------------------------------------------------------

void TVelmarForm::TraceLoeschenMenuItemClick() { TraceRichEdit->Clear(); }

void TVelmarForm::NeuDarstellenMenuItemClick() {
  // The store is read by a running save: the item is off meanwhile.
  if (FSaveThread.joinable()) return;
  TraceRichEdit->Redraw(Switches());
}

void TVelmarForm::TraceSpeichernMenuItemClick() {
  if (FSaveThread.joinable()) return;  // one save at a time
  if (!TraceSaveDialog->Execute(this, *FPrompts)) return;
  const std::string Path = TraceSaveDialog->NativeFileName;
  const bool Rtf = TraceSaveDialog->FilterIndex == 2;
  velmar::RtfFont Font;
  if (Rtf) {
    const QFontInfo Info(TraceRichEdit->font());
    Font.Name = Info.family().toStdString();
    Font.HalfPoints = Info.pointSizeF() > 0 ? static_cast<int>(std::lround(Info.pointSizeF() * 2)) : 20;
  }
  // The file gets what the display holds now. A save of millions of lines
  // takes seconds: it runs on a thread of its own while the store stays as
  // it is, and the lines of the frames that go on arriving wait in the
  // display until it is done. Save and Clear wait for it too.
  TraceRichEdit->HoldAppends(true);
  TraceSpeichernMenuItem->setEnabled(false);
  TraceLoeschenMenuItem->setEnabled(false);
  NeuDarstellenMenuItem->setEnabled(false);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  const unsigned Number = ++FSaveNumber;
  FSaveThread = std::thread([this, Path, Rtf, Font, Number] {
    std::string Error;
    const bool Saved = Rtf ? velmar::SaveTraceAsRtf(LinesOf(FTraceStore), Path, Font, Error)
                           : velmar::SaveTraceAsText(LinesOf(FTraceStore), Path, Error);
    QMetaObject::invokeMethod(
        this, [this, Number, Saved, Error] { FinishSave(Number, Saved, Error); }, Qt::QueuedConnection);
  });
}

void TVelmarForm::FinishSave(unsigned Number, bool Saved, const std::string& Error) {
  // The thread may have been ended already (SaveLinesAtExit), and a later
  // save may be running by now: only this save's own thread is ended here.
  if (Number == FSaveNumber) EndSaveThread();
  if (!Saved) Message(QMessageBox::Critical, QString::fromStdString(Error));
}

void TVelmarForm::EndSaveThread() {
  if (!FSaveThread.joinable()) return;
  FSaveThread.join();
  if (TraceRichEdit) TraceRichEdit->HoldAppends(false);
  TraceSpeichernMenuItem->setEnabled(true);
  TraceLoeschenMenuItem->setEnabled(true);
  NeuDarstellenMenuItem->setEnabled(true);
  QApplication::restoreOverrideCursor();
}

bool TVelmarForm::SaveLinesAtExit(const std::string& Path, std::string& Error) {
  // A save the user started is finished first (its own result is still
  // reported by FinishSave if the event loop runs again).
  EndSaveThread();
  return velmar::SaveTraceAsText(LinesOf(FTraceStore), Path, Error);
}

void TVelmarForm::BeendenMenuItemClick() { close(); }

void TVelmarForm::ShowSwitch(QAction* Item, int PanelIndex, const char* OnText, const char* OffText) {
  FPanels[PanelIndex]->setText(QString::fromLatin1(Item->isChecked() ? OnText : OffText));
  const bool Any = TraceLayer2MenuItem->isChecked() || TraceLayer3MenuItem->isChecked() ||
                   TraceQ921MenuItem->isChecked() || TraceQ931MenuItem->isChecked();
  FPanels[4]->setText(QString::fromLatin1(Any ? Tracing : Ready));
}

void TVelmarForm::TraceLayer2MenuItemClick() { ShowSwitch(TraceLayer2MenuItem, 0, Layer2On, Layer2Off); }
void TVelmarForm::TraceLayer3MenuItemClick() { ShowSwitch(TraceLayer3MenuItem, 1, Layer3On, Layer3Off); }
void TVelmarForm::TraceQ921MenuItemClick() { ShowSwitch(TraceQ921MenuItem, 2, Q921On, Q921Off); }
void TVelmarForm::TraceQ931MenuItemClick() { ShowSwitch(TraceQ931MenuItem, 3, Q931On, Q931Off); }

void TVelmarForm::InfoMenuClick() { Message(QMessageBox::NoIcon, InfoLines().join(QLatin1Char('\n'))); }

// --- reports ---------------------------------------------------------------

void TVelmarForm::ShowRegisterError() {
  const unsigned Code = TraceCapi ? TraceCapi->RegisterError() : 0;
  Message(QMessageBox::Warning,
          tr("Velmar konnte sich nicht als CAPI-Anwendung anmelden (%1).\n\n"
             "CAPI-Fehler: %2\n\n"
             "Ohne CAPI kommen keine D-Kanal-Rahmen an; die Anzeige bleibt leer.\n"
             "Eine Aufzeichnung geben Sie stattdessen so wieder:\n\n"
             "    velmar --replay DATEI")
              .arg(QString::fromStdString(FCapi.Name()), QString::fromStdString(velmar::CapiErrorText(Code))));
  // Nothing can arrive without a registration.
  if (FOptions.QuitAtEnd) close();
}

void TVelmarForm::ShowCapiLost(const QString& What) {
  if (FCapiLostShown) return;
  FCapiLostShown = true;
  EndFrameConsumers();
  // What names the failed call and carries the error's text and code.
  Message(QMessageBox::Warning,
          tr("Die Verbindung zu CAPI (%1) ist verloren gegangen.\n\n"
             "CAPI-Fehler: %2\n\n"
             "Es kommen keine weiteren D-Kanal-Rahmen an. Die angezeigten Zeilen bleiben erhalten "
             "und k\u00F6nnen gespeichert werden.")
              .arg(QString::fromStdString(FCapi.Name()), What));
  if (FOptions.QuitAtEnd) close();
}

void TVelmarForm::CheckReplay() {
  if (FReplayEnded || !FOptions.ReplayComplete || !FOptions.ReplayComplete()) return;
  if (TraceRichEdit->RefreshPending()) return;  // the last lines are not shown yet
  FReplayEnded = true;
  FReplayTimer.stop();
  EndFrameConsumers();
  const QString Error = QString::fromStdString(FOptions.ReplayError ? FOptions.ReplayError() : std::string());
  const QString Warning = QString::fromStdString(FOptions.ReplayWarning ? FOptions.ReplayWarning() : std::string());
  if (!Error.isEmpty()) {
    QString Text = tr("Die Aufzeichnung konnte nicht vollst\u00E4ndig gelesen werden:\n%1\n\n"
                      "Die bis dahin gelesenen Rahmen bleiben in der Anzeige.")
                       .arg(Error);
    if (!Warning.isEmpty()) Text += QStringLiteral("\n\n") + Warning;
    Message(QMessageBox::Warning, Text);
  } else if (!Warning.isEmpty()) {
    Message(QMessageBox::Information, tr("Hinweis zur Aufzeichnung:\n%1").arg(Warning));
  }
  if (FOptions.Timing) ReportTiming();
  if (FOptions.QuitAtEnd) close();
}

// --- timing ----------------------------------------------------------------

bool TVelmarForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (FOptions.Timing && Event->type() == QEvent::Paint && TraceRichEdit && Watched == TraceRichEdit->viewport())
    ++FRepaints;
  return QMainWindow::eventFilter(Watched, Event);
}

void TVelmarForm::ProbeEventLoop() {
  const auto Now = SteadyClock::now();
  const double Late = std::chrono::duration<double, std::milli>(Now - FLastProbe).count() - ProbeIntervalMs;
  if (!FReplayEnded) FLongestStallMs = std::max(FLongestStallMs, Late);
  FLastProbe = Now;
}

void TVelmarForm::ReportTiming() {
  // The display is idle now: the replay has ended and its last lines are shown.
  const auto Idle = SteadyClock::now();
  const double Span = std::chrono::duration<double>(FLastFrame - FFirstFrame).count();
  const double Rate = Span > 0 ? static_cast<double>(FTimedFrames - 1) / Span : 0;
  const double ToIdleMs = FTimedFrames > 0 ? std::chrono::duration<double, std::milli>(Idle - FLastFrame).count() : 0;
  std::fprintf(stderr,
               "velmar: timing: %llu frames, first to last frame %.3f s, frames/s %.0f, last frame to idle %.1f ms, "
               "repaints %llu, longest event-loop stall %.1f ms, lines %zu\n",
               static_cast<unsigned long long>(FTimedFrames), Span, Rate, ToIdleMs,
               static_cast<unsigned long long>(FRepaints), FLongestStallMs, FTraceStore.LineCount());
  std::fflush(stderr);
}
