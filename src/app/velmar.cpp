// velmar: the program entry. Chooses the frame source from the command line
// (the system's CAPI, or a capture replayed through the simulated driver),
// builds the main window and runs the event loop.
//
//   velmar                                   live, from CAPI
//   velmar FILE, velmar --replay FILE [--speed X]
//                                            a capture; X: 1 its own pacing
//                                            (default), 2 twice as fast, 0 as
//                                            fast as possible
//   --trace LIST                             start with these switches on
//                                            (layer2,layer3,q921,q931, all)
//   --quit-at-end                            close the window once a replay
//                                            has ended and the display is
//                                            idle, or once a failed
//                                            registration or CAPI lost has
//                                            been reported; messages go to
//                                            standard error, not into boxes
//   --save-at-exit FILE                      when the window closes, save the
//                                            display's lines as plain text to
//                                            FILE (a failure: a message on
//                                            standard error, exit status 1)
//   --timing                                 with --replay: at the end, one
//                                            line of figures on standard
//                                            error (for the benchmarks)
//
// SIGINT, SIGTERM and SIGHUP close the window as Exit does, so that the
// trace-off request is sent, CAPI released and --save-at-exit honoured; the
// exit status is then 128 plus the signal's number. SIGPIPE is ignored: a
// standard error that is a closed pipe does not end the program.
#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "NativeText.h"
#include "QtGermanTexts.h"
#include "TimingProbe.h"
#include "VelmarUnit.h"
#include "capi/LiveCapi.h"
#include "capi/SimulatedCapi.h"
#include "capture/CaptureReader.h"
#include "capture/PcapngWriter.h"
#include "trace/TraceRouter.h"
#include "util/Options.h"
#include "util/StandardStreams.h"

namespace {

struct Arguments {
  std::string File;  // the capture, as the octets given: empty when live
  double Speed = 1.0;
  velmar::TraceSwitches Switches;
  bool QuitAtEnd = false;
  std::string SaveAtExit;  // empty: no save at exit
  bool Timing = false;
  std::string Record;  // empty: no recording of the frames
};

// Qt's own options, which QApplication reads (and removes) itself: passed
// through by the parser, each with whether it takes a value.
constexpr std::pair<const char*, bool> QtOptions[] = {
    {"-platform", true},        {"-platformpluginpath", true},
    {"-platformtheme", true},   {"-plugin", true},
    {"-qwindowgeometry", true}, {"-qwindowicon", true},
    {"-qwindowtitle", true},    {"-style", true},
    {"-stylesheet", true},      {"-session", true},
    {"-display", true},         {"-geometry", true},
    {"-qmljsdebugger", true},   {"-reverse", false},
    {"-widgetcount", false},    {"-nograb", false},
    {"-dograb", false},         {"-sync", false},
};

// True to run; false when the program ends now with ExitStatus (after
// --help, --version or a usage error).
bool ParseArguments(int argc, char** argv, Arguments& Out, bool& HasPlatformOption, int& ExitStatus) {
  std::string Replay;
  std::vector<std::string> Operands;
  velmar::OptionParser Options(
      "velmar",
      {"[DATEI | --replay DATEI [--speed X]] [--trace LISTE] [--quit-at-end] [--save-at-exit DATEI] [--record DATEI]"},
      "Ohne Aufzeichnung zeigt Velmar den D-Kanal live von CAPI (einer Gegenstelle nach ~/.capi20rc oder libcapi20).\n"
      "DATEI als Argument ist dasselbe wie --replay DATEI. Qts eigene Optionen (-style, -platform, -reverse ...)\n"
      "werden angenommen.");
  Options.Text("--replay", "DATEI", "eine Aufzeichnung (pcap, pcapng) wiedergeben; - liest sie von der Standardeingabe",
               Replay);
  Options.Value("--speed", "X", "Tempo der Wiedergabe: 1 wie aufgezeichnet (Vorgabe), 0 so schnell wie m\u00f6glich",
                [&Out](std::string_view V, std::string& E) { return velmar::ParseSpeed(V, Out.Speed, E); });
  Options.Value("--trace", "LISTE", "mit diesen Schaltern beginnen: layer2,layer3,q921,q931 oder all",
                [&Out](std::string_view V, std::string& E) { return velmar::ParseTraceList(V, Out.Switches, E); });
  Options.Flag("--quit-at-end",
               "nach dem Ende der Wiedergabe schlie\u00dfen, live nach einer gescheiterten Anmeldung\n"
               "oder verlorener Verbindung zu CAPI; Meldungen auf die Standardfehlerausgabe",
               Out.QuitAtEnd);
  Options.Text("--save-at-exit", "DATEI", "beim Schlie\u00dfen die Zeilen der Anzeige als Text in DATEI speichern",
               Out.SaveAtExit);
  Options.Text("--record", "DATEI",
               "jeden Rahmen sofort bei seiner Ankunft als pcapng in DATEI schreiben, was immer die Schalter\n"
               "und die Kapazit\u00e4t der Anzeige sind",
               Out.Record);
  Options.Flag("--timing",
               "am Ende der Wiedergabe eine Zeile mit Messwerten auf die Standardfehlerausgabe (nur mit --replay)",
               Out.Timing);
  Options.Operands("DATEI", 1, Operands);
  for (const auto& [Name, TakesValue] : QtOptions) Options.PassThrough(Name, TakesValue);

  if (!Options.Parse(argc, argv, ExitStatus)) return false;
  const auto Refuse = [&ExitStatus](const std::string& Message) {
    std::fprintf(stderr, "velmar: %s\nvelmar --help zeigt die Optionen.\n", Message.c_str());
    ExitStatus = 2;
    return false;
  };
  if (!Replay.empty() && !Operands.empty()) return Refuse("eine Aufzeichnung als Argument und mit --replay");
  Out.File = !Replay.empty() ? Replay : Operands.empty() ? std::string() : Operands.front();
  if (Out.File.empty() && (Options.Given("--speed") || Out.Timing))
    return Refuse(std::string(Options.Given("--speed") ? "--speed" : "--timing") +
                  " gilt nur zusammen mit einer Aufzeichnung (--replay)");
  for (const std::string& Word : Options.PassedThrough())
    if (Word.rfind("-platform", 0) == 0 && Word.rfind("-platformt", 0) != 0 && Word.rfind("-platformp", 0) != 0)
      HasPlatformOption = true;
  return true;
}

// True when Qt can reach a display: an X or Wayland display named in the
// environment, or a platform chosen on the command line or in QT_QPA_PLATFORM.
bool DisplayReachable(bool HasPlatformOption) {
  for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* Value = std::getenv(Name);
    if (Value != nullptr && *Value != '\0') return true;
  }
  return HasPlatformOption;
}

// For unattended runs (--quit-at-end): messages go to standard error; with
// Boxes set they are shown in message boxes as well. A warning or an error
// makes the run end with 1; a note (a capture read to its end that the
// reader noted something about) does not, as in velmar-trace.
class TConsolePrompts final : public TVelmarPrompts {
 public:
  explicit TConsolePrompts(bool Boxes = false) : FBoxes(Boxes) {}
  void ShowMessage(QWidget* Parent, QMessageBox::Icon Icon, const QString& Text) override {
    std::fprintf(stderr, "velmar: %s\n", ToNativeText(Text).constData());
    if (Icon != QMessageBox::Information) Reported = true;
    if (FBoxes) TVelmarPrompts::ShowMessage(Parent, Icon, Text);
  }
  bool Reported = false;

 private:
  bool FBoxes;
};

// SIGINT, SIGTERM and SIGHUP reach the event loop through a pipe.
int SignalPipe[2] = {-1, -1};
volatile std::sig_atomic_t LastSignal = 0;

extern "C" void OnStopSignal(int Signal) {
  LastSignal = Signal;
  const char Byte = 1;
  [[maybe_unused]] const ssize_t Written = write(SignalPipe[1], &Byte, 1);
}

bool CatchStopSignals() {
  if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction Action {};
  Action.sa_handler = OnStopSignal;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = SA_RESTART;
  return sigaction(SIGINT, &Action, nullptr) == 0 && sigaction(SIGTERM, &Action, nullptr) == 0 &&
         sigaction(SIGHUP, &Action, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard descriptor would be
  // taken by it, and messages written into that file.
  velmar::EnsureStandardDescriptors();
  std::signal(SIGPIPE, SIG_IGN);
  // The arguments first: a usage error needs no display.
  Arguments Args;
  bool HasPlatformOption = false;
  int ExitStatus = 0;
  if (!ParseArguments(argc, argv, Args, HasPlatformOption, ExitStatus)) return ExitStatus;
  if (!DisplayReachable(HasPlatformOption)) {
    std::fprintf(stderr,
                 "velmar: keine grafische Anzeige gefunden (weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt).\n"
                 "Velmar ist ein Programm f\u00fcr den Desktop; die Zeilen eines Traces gibt velmar-trace ohne "
                 "Anzeige aus.\n");
    return 1;
  }

  QApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmar"));
  QApplication::setApplicationDisplayName(QStringLiteral("Velmar"));
  // The installed desktop entry and icon: the desktop shows them for the window.
  QGuiApplication::setDesktopFileName(QStringLiteral("velmar"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("velmar")));

  // The menus are German; so are Qt's own dialog texts where installed.
  InstallQtGermanTexts(App);

  // The recording is made before anything registers with CAPI: a file that
  // cannot be written ends the run at once.
  std::unique_ptr<velmar::PcapngWriter> Recording;
  if (!Args.Record.empty()) {
    velmar::PcapngWriter::Source From;
    From.Name = Args.File.empty()                        ? std::string("CAPI-Controller 1")
                : Args.File == velmar::StandardInputPath ? std::string("Standardeingabe")
                                                         : Args.File;
    From.Description = Args.File.empty() ? "ISDN-D-Kanal, live \u00fcber CAPI" : "Wiedergabe einer Aufzeichnung";
    From.Application = velmar::VersionLine("velmar");
    std::string Error;
    Recording = velmar::PcapngWriter::Create(Args.Record, From, Error);
    if (!Recording) {
      std::fprintf(stderr, "velmar: %s\n", Error.c_str());
      return 1;
    }
  }

  std::unique_ptr<velmar::Capi20Api> Capi;
  velmar::SimulatedCapi* Replay = nullptr;
  if (!Args.File.empty()) {
    velmar::TraceDriverModel::Options DriverOptions;
    DriverOptions.Speed = Args.Speed;
    // The reader's message names the file and the reason: on standard
    // error, and in a box unless the run is unattended.
    TConsolePrompts OpenPrompts(!Args.QuitAtEnd);
    auto Simulated = OpenReplay(Args.File, DriverOptions, OpenPrompts);
    if (!Simulated) return 1;
    Replay = Simulated.get();
    Capi = std::move(Simulated);
  } else {
    Capi = velmar::OpenLiveCapi();
  }

  TConsolePrompts Console;
  TVelmarOptions Options;
  Options.Switches = Args.Switches;
  Options.QuitAtEnd = Args.QuitAtEnd;
  if (Args.QuitAtEnd) Options.Prompts = &Console;
  std::unique_ptr<TSimulatedReplay> ReplayControl;
  if (Replay) {
    ReplayControl = std::make_unique<TSimulatedReplay>(*Replay);
    Options.Replay = ReplayControl.get();
    Options.ReplayFile = Args.File;
  }

  std::unique_ptr<QSocketNotifier> Stop;
  if (CatchStopSignals()) {
    Stop = std::make_unique<QSocketNotifier>(SignalPipe[0], QSocketNotifier::Read);
    QObject::connect(Stop.get(), &QSocketNotifier::activated, &App, [] {
      char Bytes[16];
      while (read(SignalPipe[0], Bytes, sizeof Bytes) > 0) {
      }
      // Ends every event loop, a modal dialog's too; the window and its
      // parts are then destroyed as after Exit.
      QApplication::quit();
    });
  } else {
    std::fprintf(stderr, "velmar: SIGINT, SIGTERM und SIGHUP beenden das Programm ohne Abmeldung bei CAPI\n");
  }

  int Result;
  bool SaveFailed = false;
  {
    TVelmarForm VelmarForm(*Capi, std::move(Options));
    if (Recording) VelmarForm.AddFrameConsumer(Recording.get());
    // The window shows maximised; where no window manager maximises it
    // (a bare X server), it still gets a size a trace can be read in.
    if (const QScreen* Screen = QGuiApplication::primaryScreen()) VelmarForm.resize(Screen->availableSize() * 3 / 4);
    VelmarForm.showMaximized();
    // For benchmarks: the replay's figures on standard error at its end.
    std::unique_ptr<TTimingProbe> Timing;
    if (Args.Timing) Timing = std::make_unique<TTimingProbe>(VelmarForm);
    Result = QApplication::exec();
    // The event loop has ended: no frame is served any more, so the store
    // holds every line the window will ever show.
    if (!Args.SaveAtExit.empty()) {
      std::string SaveError;
      if (!VelmarForm.SaveLinesAtExit(Args.SaveAtExit, SaveError)) {
        // As it is: the file's name in it is the octets given, UTF-8 or not.
        std::fprintf(stderr, "velmar: %s\n", SaveError.c_str());
        SaveFailed = true;
      }
    }
  }  // the window and its parts go before the CAPI they use
  if (Recording && !Recording->Close()) {
    // The frames written before the failure are a valid recording.
    std::fprintf(stderr, "velmar: %s Die Aufzeichnung endet nach %llu Rahmen.\n", Recording->Error().c_str(),
                 static_cast<unsigned long long>(Recording->FramesWritten()));
    SaveFailed = true;
  }
  if (LastSignal != 0) return 128 + LastSignal;
  if (Result == 0 && (Console.Reported || SaveFailed)) Result = 1;
  return Result;
}
