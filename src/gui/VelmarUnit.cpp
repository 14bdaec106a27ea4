#include "VelmarUnit.h"

#include <fcntl.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSplitter>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "CallWindow.h"
#include "DetailsPane.h"
#include "NativeText.h"
#include "RecentFiles.h"
#include "ReplayBar.h"
#include "TraceSearch.h"
#include "TraceView.h"
#include "capture/PcapngWriter.h"
#include "trace/TraceExport.h"
#include "util/SaveFile.h"
#include "util/Version.h"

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

// The lines of Store as a save reads them, drawn ahead on threads of the save's own.
velmar::TraceLineSource LinesOf(const velmar::FrameStore& Store) {
  return [&Store](const velmar::TraceLineVisitor& Visit) { velmar::VisitLinesDrawnAhead(Store, Visit); };
}

// The frames of Store as pcapng, in pieces of about a megabyte.
void WriteFramesAsPcapng(const velmar::FrameStore& Store, const velmar::PcapngWriter::Source& From,
                         const velmar::OctetSink& Put) {
  std::string Piece;
  velmar::PcapngWriter::AppendHead(Piece, From);
  Store.ForEachFrame(0, Store.FrameCount(), [&](const velmar::StoredFrame& F) {
    velmar::PcapngWriter::AppendFrame(Piece, F.Frame.TimeUsec, F.Frame.MessageDirection, F.Frame.Octets);
    if (Piece.size() >= (size_t{1} << 20)) {
      Put(Piece);
      Piece.clear();
    }
  });
  Put(Piece);
}

int64_t NowUsec() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// --- prompts ---------------------------------------------------------------

bool TVelmarPrompts::ExecSaveDialog(QFileDialog& Dialog) { return Dialog.exec() == QDialog::Accepted; }

bool TVelmarPrompts::ExecOpenDialog(QFileDialog& Dialog) { return Dialog.exec() == QDialog::Accepted; }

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

bool RunSaveDialog(TSaveDialog& Settings, QWidget* Parent, TVelmarPrompts& Prompts) {
  const QStringList& Filters = Settings.Filters;
  int& FilterIndex = Settings.FilterIndex;
  QString& FileName = Settings.FileName;
  std::string& NativeFileName = Settings.NativeFileName;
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
  Dialog.setDefaultSuffix(Settings.DefaultExt);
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

}  // namespace

bool TSaveDialog::Execute(QWidget* Parent, TVelmarPrompts& Prompts) {
  // A target the save would refuse for what it is (read-only, another
  // user's) is refused inside the dialog: the reason is shown and the dialog
  // opens again. A name refused and then cancelled is not remembered.
  const TSaveDialog Before = *this;
  for (;;) {
    if (!RunSaveDialog(*this, Parent, Prompts)) {
      *this = Before;
      return false;
    }
    const std::string Refusal = velmar::SaveFile::Refusal(NativeFileName);
    if (Refusal.empty()) return true;
    Prompts.ShowMessage(Parent, QMessageBox::Warning, FromNativeText(Refusal));
  }
}

// --- replays --------------------------------------------------------------

std::unique_ptr<velmar::SimulatedCapi> OpenReplay(const std::string& Path,
                                                  const velmar::TraceDriverModel::Options& Driver,
                                                  TVelmarPrompts& Prompts) {
  std::string Error;
  auto Reader = velmar::CaptureReader::Open(Path, Error);
  if (!Reader) {
    Prompts.ShowMessage(nullptr, QMessageBox::Critical, FromNativeText(Error));
    return nullptr;
  }
  return std::make_unique<velmar::SimulatedCapi>(std::move(Reader), Driver);
}

// --- the window ------------------------------------------------------------

const QStringList& TVelmarForm::FramesSaveFilters() {
  static const QStringList Filters = {QStringLiteral("pcapng (*.pcapng)")};
  return Filters;
}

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
    : QMainWindow(Parent),
      FCapi(&Capi),
      FOptions(std::move(Options)),
      FTraceStore(std::make_shared<velmar::FrameStore>()) {
  FPrompts = FOptions.Prompts ? FOptions.Prompts : &FDefaultPrompts;
  setWindowTitle(Caption);

  CreateStatusBar();
  CreateDisplay();
  CreateMenu();
  CreateSaveDialog();
  FReplayTimer.setInterval(50);
  connect(&FReplayTimer, &QTimer::timeout, this, &TVelmarForm::CheckReplay);
  StartTrace();
  if (FOptions.Replay)
    FReplayBar->Attach(FOptions.Replay, QFile::decodeName(QByteArray::fromStdString(FOptions.ReplayFile)));
  setAcceptDrops(true);
  FStatusTimer.setInterval(1000);
  connect(&FStatusTimer, &QTimer::timeout, this, &TVelmarForm::UpdateTraceStatus);
  FStatusTimer.start();
  UpdateTraceStatus();

  // Switches asked for on the command line, chosen as in the menu.
  if (FOptions.Switches.Layer2) FTraceLayer2MenuItem->trigger();
  if (FOptions.Switches.Layer3) FTraceLayer3MenuItem->trigger();
  if (FOptions.Switches.Q921) FTraceQ921MenuItem->trigger();
  if (FOptions.Switches.Q931) FTraceQ931MenuItem->trigger();

  setWindowState(windowState() | Qt::WindowMaximized);
  FTraceRichEdit->setFocus();
}

void TVelmarForm::StartTrace() {
  FServePosted.store(false);
  FReplayEnded = false;
  FCapiLostShown = false;
  FConsumersEnded = false;
  FReplayFirstFrame = FFrameNumber;
  CreateTraceCapi();
  if (TReplayControl* Replay = FOptions.Replay)
    FClock = [Replay] { return Replay->FrameTimeUsec(); };
  else
    FClock = FOptions.Clock ? FOptions.Clock : std::function<int64_t()>(NowUsec);

  // Frames are served on this thread's event loop from now on; a message
  // that is already waiting wakes it at once.
  FTraceCapi->MessageWindow().SetWakeUp([this] {
    if (!FServePosted.exchange(true))
      QMetaObject::invokeMethod(
          this, [this] { ServeCapi(); }, Qt::QueuedConnection);
  });

  if (!FTraceCapi->Registered()) {
    QTimer::singleShot(0, this, &TVelmarForm::ShowRegisterError);
  } else if (const unsigned Code = FTraceCapi->TraceOnError(); Code != velmar::CapiNoError) {
    // Registered, but the driver did not take the trace-on request: no
    // frame will come. Said so, instead of a display that just stays empty.
    const QString What = QStringLiteral("CAPI_PUT_MESSAGE (trace-on request) failed: %1")
                             .arg(QString::fromStdString(velmar::CapiErrorText(Code)));
    QTimer::singleShot(0, this, [this, What] { ShowCapiLost(What); });
  }

  if (FOptions.Replay) FReplayTimer.start();
}

bool TVelmarForm::OpenCapture(const QString& Path) {
  if (Path.isEmpty()) return false;
  velmar::TraceDriverModel::Options Driver;
  // The pace chosen in the replay bar, the capture's own at first.
  Driver.Speed = FReplayBar->isVisible() ? FReplayBar->SpeedBox()->currentData().toDouble() : 1.0;
  auto Capi = OpenReplay(QFile::encodeName(Path).toStdString(), Driver, *FPrompts);
  if (!Capi) return false;
  // What is traced now stops first: trace-off request and release, as Exit
  // does. The frames it brought stay in the display.
  FReplayTimer.stop();
  FReplayBar->Attach(nullptr, QString());
  FTraceCapi.reset();
  EndFrameConsumers();
  FOpenedReplay.reset();
  FOpenedCapi = std::move(Capi);
  FOpenedReplay = std::make_unique<TSimulatedReplay>(*FOpenedCapi);
  FCapi = FOpenedCapi.get();
  FOptions.Replay = FOpenedReplay.get();
  FOptions.ReplayFile = QFile::encodeName(Path).toStdString();
  FOpenFolder = QFileInfo(Path).absolutePath();
  FRecentFiles->Add(Path);
  StartTrace();
  FReplayBar->Attach(FOptions.Replay, Path);
  UpdateTraceStatus();
  return true;
}

void TVelmarForm::AufzeichnungOeffnenMenuItemClick() {
  QFileDialog Dialog(this);
  Dialog.setAcceptMode(QFileDialog::AcceptOpen);
  Dialog.setFileMode(QFileDialog::ExistingFile);
  Dialog.setNameFilters({QStringLiteral("Aufzeichnungen (*.pcap *.pcapng *.cap)"), QStringLiteral("Alle Dateien (*)")});
  // The folder of the capture opened last, or of the one replayed now.
  if (FOpenFolder.isEmpty() && !FOptions.ReplayFile.empty())
    FOpenFolder = QFileInfo(QFile::decodeName(QByteArray::fromStdString(FOptions.ReplayFile))).absolutePath();
  if (!FOpenFolder.isEmpty()) Dialog.setDirectory(FOpenFolder);
  if (!FPrompts->ExecOpenDialog(Dialog)) return;
  const QStringList Chosen = Dialog.selectedFiles();
  if (Chosen.isEmpty() || Chosen.first().isEmpty()) return;
  OpenCapture(Chosen.first());
}

void TVelmarForm::dragEnterEvent(QDragEnterEvent* Event) {
  for (const QUrl& Url : Event->mimeData()->urls()) {
    if (Url.isLocalFile()) {
      Event->acceptProposedAction();
      return;
    }
  }
}

void TVelmarForm::dropEvent(QDropEvent* Event) {
  for (const QUrl& Url : Event->mimeData()->urls()) {
    if (!Url.isLocalFile()) continue;
    Event->acceptProposedAction();
    // Opened once the drop has finished: the open may show a message box.
    const QString Path = Url.toLocalFile();
    QTimer::singleShot(0, this, [this, Path] { OpenCapture(Path); });
    return;
  }
}

QString TVelmarForm::TraceStatusText() const {
  QString Source;
  if (FOptions.Replay) {
    Source = QStringLiteral("Wiedergabe von %1").arg(QFile::decodeName(QByteArray::fromStdString(FOptions.ReplayFile)));
  } else {
    const std::string Name = FCapi->Name();
    Source = Name == "libcapi20" ? QStringLiteral("lokaler CAPI-Controller (libcapi20)")
                                 : QStringLiteral("CAPI: %1").arg(QString::fromStdString(Name));
  }
  QString State;
  if (FCapiLostShown) {
    State = QStringLiteral("Verbindung verloren");
  } else if (FTraceCapi && FTraceCapi->Registered()) {
    State = FOptions.Replay && FReplayEnded ? QStringLiteral("beendet") : QStringLiteral("verbunden");
  } else {
    State = QStringLiteral("nicht angemeldet");
  }
  return QStringLiteral("%1: %2, %3 Rahmen empfangen")
      .arg(Source, State, QLocale(QLocale::German).toString(static_cast<qulonglong>(FFrameNumber - FReplayFirstFrame)));
}

void TVelmarForm::UpdateTraceStatus() {
  if (FPanels[4]) FPanels[4]->setToolTip(TraceStatusText());
}

TVelmarForm::~TVelmarForm() {
  FReplayTimer.stop();
  // The trace component goes first: once it is gone no frame can reach the
  // display or the consumers.
  FTraceCapi.reset();
  EndFrameConsumers();
  // The call list is a consumer: it goes with the component.
  if (FCallWindow) RemoveFrameConsumer(&FCallWindow->Tracker());
  delete FCallWindow;
  FCallWindow = nullptr;
  // A save still running reads the store: it ends first. The child widgets
  // go after this, each holding its share of the store.
  EndSaveThread();
}

void TVelmarForm::CreateStatusBar() {
  FTraceStatusBar = statusBar();
  static const char* const StartTexts[5] = {Layer2Off, Layer3Off, Q921Off, Q931Off, Ready};
  // 75 pixels each, or wider where the font in use needs it for the texts.
  const QFontMetrics Metrics(FTraceStatusBar->font());
  int Width = SwitchPanelWidth;
  for (const char* Text : {Layer2On, Layer2Off, Layer3On, Layer3Off, Q921On, Q921Off, Q931On, Q931Off})
    Width = std::max(Width, Metrics.horizontalAdvance(QString::fromLatin1(Text)) + 10);
  for (int I = 0; I < 5; ++I) {
    auto* Label = new QLabel(QString::fromLatin1(StartTexts[I]), FTraceStatusBar);
    Label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    if (I < 4) {
      Label->setAlignment(Qt::AlignCenter);
      Label->setFixedWidth(Width);
      FTraceStatusBar->addWidget(Label);
    } else {
      Label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      Label->setMinimumWidth(50);
      FTraceStatusBar->addWidget(Label, 1);
    }
    FPanels[I] = Label;
  }
  // Narrower than its panels, the bar would draw them over each other.
  setMinimumWidth(4 * Width + 50 + 2 * FTraceStatusBar->layout()->contentsMargins().left() + 40);
}

void TVelmarForm::CreateDisplay() {
  // The display, with the search bar over it (hidden until asked for), and
  // the details pane beside them (hidden until asked for).
  FDisplaySplitter = new QSplitter(Qt::Horizontal, this);
  auto* Central = new QWidget(FDisplaySplitter);
  auto* Column = new QVBoxLayout(Central);
  Column->setContentsMargins(0, 0, 0, 0);
  Column->setSpacing(0);
  FTraceRichEdit = new TTraceView(FTraceStore, Central);
  FTraceSearch = new TTraceSearch(*FTraceRichEdit, Central);
  Column->addWidget(FTraceSearch);
  Column->addWidget(FTraceRichEdit, 1);
  FDetailsPane = new TDetailsPane(FDisplaySplitter);
  FDetailsPane->hide();
  FDisplaySplitter->setStretchFactor(0, 3);
  FDisplaySplitter->setStretchFactor(1, 2);
  FDisplaySplitter->setChildrenCollapsible(false);
  setCentralWidget(FDisplaySplitter);
  connect(FTraceRichEdit, &TTraceView::CurrentLineChanged, this, &TVelmarForm::ShowCurrentDetails);
  // The replay bar, shown while a replay is attached.
  FReplayBar = new TReplayBar(this);
  addToolBar(Qt::TopToolBarArea, FReplayBar);
  FReplayBar->hide();
  connect(FReplayBar, &TReplayBar::AgainRequested, this,
          [this] { OpenCapture(QFile::decodeName(QByteArray::fromStdString(FOptions.ReplayFile))); });
}

void TVelmarForm::CreateMenu() {
  FMainMenu = menuBar();
  FDateiMenu = FMainMenu->addMenu(QStringLiteral("&Datei"));
  FTraceMenu = FMainMenu->addMenu(QStringLiteral("&Trace"));
  FInfoMenu = FMainMenu->addAction(QStringLiteral("&Info"));
  connect(FInfoMenu, &QAction::triggered, this, &TVelmarForm::InfoMenuClick);

  FTraceLoeschenMenuItem = FDateiMenu->addAction(QStringLiteral("Trace &l\u00F6schen"));
  FTraceLoeschenMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  connect(FTraceLoeschenMenuItem, &QAction::triggered, this, &TVelmarForm::TraceLoeschenMenuItemClick);

  FTraceSpeichernMenuItem = FDateiMenu->addAction(QStringLiteral("Trace &speichern"));
  FTraceSpeichernMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  connect(FTraceSpeichernMenuItem, &QAction::triggered, this, &TVelmarForm::TraceSpeichernMenuItemClick);

  FFramesSpeichernMenuItem = FDateiMenu->addAction(QStringLiteral("Frames speichern (pcapng)..."));
  connect(FFramesSpeichernMenuItem, &QAction::triggered, this, &TVelmarForm::FramesSpeichernMenuItemClick);

  FBlankLine1 = FDateiMenu->addSeparator();

  // Above the separator, after the items for the trace (new items go in
  // before it, so that Beenden stays the last).
  FAufzeichnungOeffnenMenuItem = new QAction(QStringLiteral("Aufzeichnung \u00F6&ffnen..."), this);
  FAufzeichnungOeffnenMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  connect(FAufzeichnungOeffnenMenuItem, &QAction::triggered, this, &TVelmarForm::AufzeichnungOeffnenMenuItemClick);
  FDateiMenu->insertAction(FBlankLine1, FAufzeichnungOeffnenMenuItem);
  FZuletztGeoeffnetMenu = new QMenu(QStringLiteral("&Zuletzt ge\u00F6ffnet"), this);
  FDateiMenu->insertMenu(FBlankLine1, FZuletztGeoeffnetMenu);
  FRecentFiles = new TRecentFiles(*FZuletztGeoeffnetMenu, this);
  connect(FRecentFiles, &TRecentFiles::Chosen, this, [this](const QString& Path) { OpenCapture(Path); });

  FBeendenMenuItem = FDateiMenu->addAction(QStringLiteral("&Beenden"));
  FBeendenMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
  connect(FBeendenMenuItem, &QAction::triggered, this, &TVelmarForm::BeendenMenuItemClick);

  const auto AddSwitch = [this](const QString& Text, Qt::Key Key, void (TVelmarForm::*Click)()) {
    QAction* Item = FTraceMenu->addAction(Text);
    Item->setCheckable(true);
    Item->setChecked(false);
    Item->setShortcut(QKeySequence(Key));
    connect(Item, &QAction::triggered, this, Click);
    return Item;
  };
  FTraceLayer2MenuItem = AddSwitch(QStringLiteral("L&ayer 2"), Qt::Key_F2, &TVelmarForm::TraceLayer2MenuItemClick);
  FTraceLayer3MenuItem = AddSwitch(QStringLiteral("Lay&er 3"), Qt::Key_F3, &TVelmarForm::TraceLayer3MenuItemClick);
  FBlankLine2 = FTraceMenu->addSeparator();
  FTraceQ921MenuItem =
      AddSwitch(QStringLiteral("Q.921 Na&chrichten"), Qt::Key_F4, &TVelmarForm::TraceQ921MenuItemClick);
  FTraceQ931MenuItem =
      AddSwitch(QStringLiteral("Q.931 Nachrich&ten"), Qt::Key_F5, &TVelmarForm::TraceQ931MenuItemClick);
  FBlankLine3 = FTraceMenu->addSeparator();
  FNeuDarstellenMenuItem = FTraceMenu->addAction(QStringLiteral("&Neu darstellen"));
  FNeuDarstellenMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  connect(FNeuDarstellenMenuItem, &QAction::triggered, this, &TVelmarForm::NeuDarstellenMenuItemClick);
  FBlankLine4 = FTraceMenu->addSeparator();
  FSuchenMenuItem = FTraceMenu->addAction(QStringLiteral("&Suchen..."));
  FSuchenMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  connect(FSuchenMenuItem, &QAction::triggered, this, [this] { FTraceSearch->Open(TTraceSearch::TMode::Find); });
  FGeheZuZeitMenuItem = FTraceMenu->addAction(QStringLiteral("&Gehe zu Zeit..."));
  FGeheZuZeitMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  connect(FGeheZuZeitMenuItem, &QAction::triggered, this,
          [this] { FTraceSearch->Open(TTraceSearch::TMode::GoToTime); });
  FBlankLine5 = FTraceMenu->addSeparator();
  FDetailsMenuItem = FTraceMenu->addAction(QStringLiteral("&Details"));
  FDetailsMenuItem->setCheckable(true);
  FDetailsMenuItem->setChecked(false);
  FDetailsMenuItem->setShortcut(QKeySequence(Qt::Key_F6));
  connect(FDetailsMenuItem, &QAction::triggered, this, &TVelmarForm::DetailsMenuItemClick);
  FGespraecheMenuItem = FTraceMenu->addAction(QStringLiteral("Gesp&r\u00E4che..."));
  connect(FGespraecheMenuItem, &QAction::triggered, this, &TVelmarForm::GespraecheMenuItemClick);
}

void TVelmarForm::CreateSaveDialog() {
  FTraceSaveDialog = std::make_unique<TSaveDialog>();
  FTraceSaveDialog->Filters = SaveFilters();
  FTraceSaveDialog->FilterIndex = 1;
  FTraceSaveDialog->DefaultExt = QStringLiteral("log");
  FFramesSaveDialog = std::make_unique<TSaveDialog>();
  FFramesSaveDialog->Filters = FramesSaveFilters();
  FFramesSaveDialog->FilterIndex = 1;
  FFramesSaveDialog->DefaultExt = QStringLiteral("pcapng");
}

void TVelmarForm::CreateTraceCapi() {
  FTraceCapi = std::make_unique<velmar::TCapi20xs>(*FCapi, FOptions.CapiOptions);
  FTraceCapi->OnLayer2Message = [this](velmar::TCapi20xs* Sender, int32_t MessageDirection,
                                       const velmar::ByteString& Q921Message) {
    TraceCapiLayer2Message(Sender, MessageDirection, Q921Message);
  };
  // Reported inside the handling of a CAPI message: the box is shown from
  // the event loop, not from there.
  FTraceCapi->OnCapiError = [this](velmar::TCapi20xs*, unsigned, const std::string& What) {
    const QString Text = QString::fromStdString(What);
    QTimer::singleShot(0, this, [this, Text] { ShowCapiLost(Text); });
  };
  // A damaged message dropped (each kind said once); the trace goes on.
  FTraceCapi->OnCapiNotice = [](velmar::TCapi20xs*, const std::string& What) {
    std::fprintf(stderr, "velmar: CAPI: %s\n", What.c_str());
  };
}

QString TVelmarForm::PanelText(int Index) const { return Index >= 0 && Index < 5 ? FPanels[Index]->text() : QString(); }

QLabel* TVelmarForm::Panel(int Index) const { return Index >= 0 && Index < 5 ? FPanels[Index] : nullptr; }

void TVelmarForm::TraceCapiLayer2Message(velmar::TCapi20xs* Sender, int32_t MessageDirection,
                                         const velmar::ByteString& Q921Message) {
  (void)Sender;
  if (!FTraceRichEdit) return;
  const velmar::TraceFrame Frame{++FFrameNumber, FClock(), MessageDirection, Q921Message};
  FTraceRichEdit->AddFrame(Frame, Switches());
  for (velmar::FrameConsumer* Consumer : FConsumers) Consumer->OnFrame(Frame);
}

velmar::TraceSwitches TVelmarForm::Switches() const {
  velmar::TraceSwitches S;
  S.Layer2 = FTraceLayer2MenuItem->isChecked();
  S.Layer3 = FTraceLayer3MenuItem->isChecked();
  S.Q921 = FTraceQ921MenuItem->isChecked();
  S.Q931 = FTraceQ931MenuItem->isChecked();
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
  if (FTraceCapi) FTraceCapi->MessageWindow().ServeBurst(BurstBudget);
}

void TVelmarForm::Message(QMessageBox::Icon Icon, const QString& Text) { FPrompts->ShowMessage(this, Icon, Text); }

// --- commands --------------------------------------------------------------

void TVelmarForm::TraceLoeschenMenuItemClick() { FTraceRichEdit->Clear(); }

void TVelmarForm::NeuDarstellenMenuItemClick() {
  // While a save or a search reads the store, the display draws anew once
  // they are done.
  FTraceRichEdit->Redraw(Switches());
}

void TVelmarForm::DetailsMenuItemClick() {
  FDetailsPane->setVisible(FDetailsMenuItem->isChecked());
  ShowCurrentDetails();
}

void TVelmarForm::ShowCurrentDetails() {
  if (!FDetailsPane || FDetailsPane->isHidden()) return;
  size_t Line = 0;
  const velmar::FrameStore& Store = *FTraceStore;
  const size_t Frame = FTraceRichEdit->CurrentLine(Line) ? Store.FrameOfLine(Line) : Store.FrameCount();
  if (Frame >= Store.FrameCount()) {
    FDetailsPane->ShowFrame(nullptr);
    return;
  }
  const velmar::StoredFrame Stored = Store.Frame(Frame);
  FDetailsPane->ShowFrame(&Stored.Frame);
}

void TVelmarForm::GespraecheMenuItemClick() {
  if (!FCallWindow) {
    FCallWindow = new TCallWindow(
        FTraceStore, [this](uint64_t Number) { ShowFrameInTrace(Number); }, this);
    // The calls of the frames the display holds already, then every frame
    // as it arrives.
    FTraceStore->ForEachFrame(0, FTraceStore->FrameCount(),
                              [this](const velmar::StoredFrame& S) { FCallWindow->Tracker().OnFrame(S.Frame); });
    FCallWindow->CatchUp();
    AddFrameConsumer(&FCallWindow->Tracker());
  }
  FCallWindow->show();
  FCallWindow->raise();
  FCallWindow->activateWindow();
}

bool TVelmarForm::ShowFrameInTrace(uint64_t Number) {
  size_t Index = 0;
  if (!FTraceRichEdit || !velmar::FindStoredFrame(*FTraceStore, Number, Index)) return false;
  FTraceRichEdit->Refresh();
  const size_t Line = FTraceStore->Frame(Index).FirstLine;
  if (Line >= FTraceStore->LineCount()) return false;
  FTraceRichEdit->GoToLine(Line);
  raise();
  activateWindow();
  return true;
}

void TVelmarForm::TraceSpeichernMenuItemClick() {
  if (FSaveThread.joinable()) return;  // one save at a time
  if (!FTraceSaveDialog->Execute(this, *FPrompts)) return;
  const std::string Path = FTraceSaveDialog->NativeFileName;
  const bool Rtf = FTraceSaveDialog->FilterIndex == 2;
  velmar::RtfFont Font;
  if (Rtf) {
    const QFontInfo Info(FTraceRichEdit->font());
    Font.Name = Info.family().toStdString();
    Font.HalfPoints = Info.pointSizeF() > 0 ? static_cast<int>(std::lround(Info.pointSizeF() * 2)) : 20;
  }
  StartSave([this, Path, Rtf, Font](std::string& Error) {
    return Rtf ? velmar::SaveTraceAsRtf(LinesOf(*FTraceStore), Path, Font, Error)
               : velmar::SaveTraceAsText(LinesOf(*FTraceStore), Path, Error);
  });
}

void TVelmarForm::FramesSpeichernMenuItemClick() {
  if (FSaveThread.joinable()) return;  // one save at a time
  if (!FFramesSaveDialog->Execute(this, *FPrompts)) return;
  const std::string Path = FFramesSaveDialog->NativeFileName;
  velmar::PcapngWriter::Source From;
  // The interface names what the frames come from: the capture replayed, or CAPI.
  const bool Replay = FOptions.Replay != nullptr;
  From.Name = !Replay                                            ? std::string("CAPI-Controller 1")
              : FOptions.ReplayFile == velmar::StandardInputPath ? std::string("Standardeingabe")
                                                                 : FOptions.ReplayFile;
  From.Description = Replay ? "Wiedergabe einer Aufzeichnung" : "ISDN-D-Kanal, live \u00fcber CAPI";
  From.Application = "Velmar " + std::string(velmar::VelmarVersion);
  StartSave([this, Path, From](std::string& Error) {
    return velmar::SaveOctets(
        [this, &From](const velmar::OctetSink& Put) { WriteFramesAsPcapng(*FTraceStore, From, Put); }, Path, Error);
  });
}

void TVelmarForm::StartSave(std::function<bool(std::string& Error)> Save) {
  // The file gets what the display holds now. A save of millions of lines
  // takes seconds: it runs on a thread of its own while the store stays as
  // it is, and the lines of the frames that go on arriving wait in the
  // display until it is done. Save and Clear wait for it too.
  FTraceRichEdit->HoldAppends(true);
  FTraceSpeichernMenuItem->setEnabled(false);
  FFramesSpeichernMenuItem->setEnabled(false);
  FTraceLoeschenMenuItem->setEnabled(false);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  const unsigned Number = ++FSaveNumber;
  FSaveThread = std::thread([this, Save = std::move(Save), Number] {
    std::string Error;
    const bool Saved = Save(Error);
    QMetaObject::invokeMethod(
        this, [this, Number, Saved, Error] { FinishSave(Number, Saved, Error); }, Qt::QueuedConnection);
  });
}

void TVelmarForm::FinishSave(unsigned Number, bool Saved, const std::string& Error) {
  // The thread may have been ended already (SaveLinesAtExit), and a later
  // save may be running by now: only this save's own thread is ended here.
  if (Number == FSaveNumber) EndSaveThread();
  if (!Saved) Message(QMessageBox::Critical, FromNativeText(Error));
}

void TVelmarForm::EndSaveThread() {
  if (!FSaveThread.joinable()) return;
  FSaveThread.join();
  if (FTraceRichEdit) FTraceRichEdit->HoldAppends(false);
  FTraceSpeichernMenuItem->setEnabled(true);
  FFramesSpeichernMenuItem->setEnabled(true);
  FTraceLoeschenMenuItem->setEnabled(true);
  QApplication::restoreOverrideCursor();
}

bool TVelmarForm::SaveLinesAtExit(const std::string& Path, std::string& Error) {
  // A save the user started is finished first (its own result is still
  // reported by FinishSave if the event loop runs again).
  EndSaveThread();
  return velmar::SaveTraceAsText(LinesOf(*FTraceStore), Path, Error);
}

void TVelmarForm::BeendenMenuItemClick() { close(); }

void TVelmarForm::ShowSwitch(QAction* Item, int PanelIndex, const char* OnText, const char* OffText) {
  FPanels[PanelIndex]->setText(QString::fromLatin1(Item->isChecked() ? OnText : OffText));
  const bool Any = FTraceLayer2MenuItem->isChecked() || FTraceLayer3MenuItem->isChecked() ||
                   FTraceQ921MenuItem->isChecked() || FTraceQ931MenuItem->isChecked();
  FPanels[4]->setText(QString::fromLatin1(Any ? Tracing : Ready));
}

void TVelmarForm::TraceLayer2MenuItemClick() { ShowSwitch(FTraceLayer2MenuItem, 0, Layer2On, Layer2Off); }
void TVelmarForm::TraceLayer3MenuItemClick() { ShowSwitch(FTraceLayer3MenuItem, 1, Layer3On, Layer3Off); }
void TVelmarForm::TraceQ921MenuItemClick() { ShowSwitch(FTraceQ921MenuItem, 2, Q921On, Q921Off); }
void TVelmarForm::TraceQ931MenuItemClick() { ShowSwitch(FTraceQ931MenuItem, 3, Q931On, Q931Off); }

void TVelmarForm::InfoMenuClick() { Message(QMessageBox::NoIcon, InfoLines().join(QLatin1Char('\n'))); }

// --- reports ---------------------------------------------------------------

void TVelmarForm::ShowRegisterError() {
  const unsigned Code = FTraceCapi ? FTraceCapi->RegisterError() : 0;
  Message(QMessageBox::Warning,
          tr("Velmar konnte sich nicht als CAPI-Anwendung anmelden (%1).\n\n"
             "CAPI-Fehler: %2\n\n"
             "Ohne CAPI kommen keine D-Kanal-Rahmen an; die Anzeige bleibt leer.\n"
             "Eine Aufzeichnung geben Sie stattdessen so wieder:\n\n"
             "    velmar --replay DATEI")
              .arg(QString::fromStdString(FCapi->Name()), QString::fromStdString(velmar::CapiErrorText(Code))));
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
              .arg(QString::fromStdString(FCapi->Name()), What));
  if (FOptions.QuitAtEnd) close();
}

void TVelmarForm::CheckReplay() {
  if (FReplayEnded || !FOptions.Replay || !FOptions.Replay->Complete()) return;
  if (FTraceRichEdit->RefreshPending()) return;  // the last lines are not shown yet
  FReplayEnded = true;
  FReplayTimer.stop();
  EndFrameConsumers();
  const velmar::TraceSwitches On = Switches();
  FReplayBar->ShowEnded(FFrameNumber - FReplayFirstFrame, !On.Layer2 && !On.Layer3 && !On.Q921 && !On.Q931);
  UpdateTraceStatus();
  emit ReplayFinished();
  const QString Error = FromNativeText(FOptions.Replay->Error());
  const QString Warning = FromNativeText(FOptions.Replay->Warning());
  if (!Error.isEmpty()) {
    QString Text = tr("Die Aufzeichnung konnte nicht vollst\u00E4ndig gelesen werden:\n%1\n\n"
                      "Die bis dahin gelesenen Rahmen bleiben in der Anzeige.")
                       .arg(Error);
    if (!Warning.isEmpty()) Text += QStringLiteral("\n\n") + Warning;
    Message(QMessageBox::Warning, Text);
  } else if (!Warning.isEmpty()) {
    Message(QMessageBox::Information, tr("Hinweis zur Aufzeichnung:\n%1").arg(Warning));
  }
  if (FOptions.QuitAtEnd) close();
}
