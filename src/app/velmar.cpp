// velmar: the program entry. Chooses the frame source from the command line
// (the system's CAPI, or a capture replayed through the simulated driver),
// builds the main window and runs the event loop.
//
//   velmar                                   live, from CAPI
//   velmar --replay FILE [--speed X]         a capture; X: 1 its own pacing
//                                            (default), 2 twice as fast, 0 as
//                                            fast as possible
//   --trace LIST                             start with these switches on
//                                            (layer2,layer3,q921,q931)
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
// SIGINT and SIGTERM close the window as Exit does, so that the trace-off
// request is sent and CAPI released; the exit status is then 128 plus the
// signal's number.
#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QStringList>
#include <QTranslator>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "VelmarUnit.h"
#include "capi/LibCapi20.h"
#include "capi/SimulatedCapi.h"
#include "capture/CaptureReader.h"
#include "trace/TraceRouter.h"

namespace {

const char* const Usage =
    "Aufruf: velmar [--replay DATEI [--speed X]] [--trace LISTE] [--quit-at-end] [--save-at-exit DATEI] [--timing]\n"
    "  ohne --replay        D-Kanal-Trace live von CAPI\n"
    "  --replay DATEI       eine Aufzeichnung (pcap, pcapng) wiedergeben\n"
    "  --speed X            Tempo der Wiedergabe: 1 wie aufgezeichnet (Vorgabe), 0 so schnell wie m\xC3\xB6glich\n"
    "  --trace LISTE        mit diesen Schaltern beginnen: layer2,layer3,q921,q931\n"
    "  --quit-at-end        nach dem Ende der Wiedergabe schlie\xC3\x9F"
    "en, live nach einer gescheiterten Anmeldung\n"
    "                       oder verlorener Verbindung zu CAPI; Meldungen auf die Standardfehlerausgabe\n"
    "  --save-at-exit DATEI beim Schlie\xC3\x9F"
    "en die Zeilen der Anzeige als Text in DATEI speichern\n"
    "  --timing             am Ende der Wiedergabe eine Zeile mit Messwerten auf die Standardfehlerausgabe (nur mit "
    "--replay)\n";

struct Arguments {
  bool Help = false;
  bool Replay = false;
  QString File;
  double Speed = 1.0;
  velmar::TraceSwitches Switches;
  bool QuitAtEnd = false;
  QString SaveAtExit;  // empty: no save at exit
  bool Timing = false;
};

bool ParseArguments(const QStringList& Args, Arguments& Out, QString& Error) {
  bool SpeedGiven = false;
  for (qsizetype I = 1; I < Args.size(); ++I) {
    QString Name = Args[I];
    QString Value;
    bool HasValue = false;
    if (Name.startsWith(QLatin1String("--")) && Name.contains(QLatin1Char('='))) {
      Value = Name.section(QLatin1Char('='), 1);
      Name = Name.section(QLatin1Char('='), 0, 0);
      HasValue = true;
    }
    const auto TakeValue = [&]() -> bool {
      if (HasValue) return true;
      if (I + 1 >= Args.size()) {
        Error = QStringLiteral("%1 braucht einen Wert").arg(Name);
        return false;
      }
      Value = Args[++I];
      return true;
    };
    if (Name == QLatin1String("-h") || Name == QLatin1String("--help")) {
      Out.Help = true;
    } else if (Name == QLatin1String("--replay")) {
      if (!TakeValue()) return false;
      Out.Replay = true;
      Out.File = Value;
    } else if (Name == QLatin1String("--speed")) {
      if (!TakeValue()) return false;
      bool Ok = false;
      Out.Speed = Value.toDouble(&Ok);
      if (!Ok || !(Out.Speed >= 0) || Out.Speed > 1e9) {
        Error = QStringLiteral("--speed erwartet eine Zahl ab 0, nicht \"%1\"").arg(Value);
        return false;
      }
      SpeedGiven = true;
    } else if (Name == QLatin1String("--trace")) {
      if (!TakeValue()) return false;
      std::string ListError;
      if (!velmar::ParseTraceList(Value.toStdString(), Out.Switches, ListError)) {
        Error = QStringLiteral("--trace: %1").arg(QString::fromStdString(ListError));
        return false;
      }
    } else if (Name == QLatin1String("--quit-at-end") && !HasValue) {
      Out.QuitAtEnd = true;
    } else if (Name == QLatin1String("--save-at-exit")) {
      if (!TakeValue()) return false;
      if (Value.isEmpty()) {
        Error = QStringLiteral("--save-at-exit braucht einen Dateinamen");
        return false;
      }
      Out.SaveAtExit = Value;
    } else if (Name == QLatin1String("--timing") && !HasValue) {
      Out.Timing = true;
    } else {
      Error = QStringLiteral("unbekanntes Argument \"%1\"").arg(Args[I]);
      return false;
    }
  }
  if (!Out.Replay && (SpeedGiven || Out.Timing)) {
    Error = QStringLiteral("%1 gilt nur zusammen mit --replay").arg(SpeedGiven ? "--speed" : "--timing");
    return false;
  }
  return true;
}

// For unattended runs (--quit-at-end): messages go to standard error; with
// Boxes set they are shown in message boxes as well.
class TConsolePrompts final : public TVelmarPrompts {
 public:
  explicit TConsolePrompts(bool Boxes = false) : FBoxes(Boxes) {}
  void ShowMessage(QWidget* Parent, QMessageBox::Icon Icon, const QString& Text) override {
    std::fprintf(stderr, "velmar: %s\n", Text.toLocal8Bit().constData());
    Reported = true;
    if (FBoxes) TVelmarPrompts::ShowMessage(Parent, Icon, Text);
  }
  bool Reported = false;

 private:
  bool FBoxes;
};

// SIGINT and SIGTERM reach the event loop through a pipe.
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
  return sigaction(SIGINT, &Action, nullptr) == 0 && sigaction(SIGTERM, &Action, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments first: a usage error needs no display.
  QStringList ArgList;
  for (int I = 0; I < argc; ++I) ArgList << QString::fromLocal8Bit(argv[I]);
  Arguments Args;
  QString ArgError;
  if (!ParseArguments(ArgList, Args, ArgError)) {
    std::fprintf(stderr, "velmar: %s\n%s", ArgError.toLocal8Bit().constData(), Usage);
    return 2;
  }
  if (Args.Help) {
    std::fputs(Usage, stdout);
    return 0;
  }

  QApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmar"));
  QApplication::setApplicationDisplayName(QStringLiteral("Velmar"));

  // The menus are German; so are Qt's own dialog texts where installed.
  QTranslator QtTexts;
  if (QtTexts.load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&QtTexts);

  std::unique_ptr<velmar::Capi20Api> Capi;
  velmar::SimulatedCapi* Replay = nullptr;
  if (Args.Replay) {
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
    Capi = std::make_unique<velmar::LibCapi20>();
  }

  TConsolePrompts Console;
  TVelmarOptions Options;
  Options.Switches = Args.Switches;
  Options.QuitAtEnd = Args.QuitAtEnd;
  Options.Timing = Args.Timing;
  if (Args.QuitAtEnd) Options.Prompts = &Console;
  if (Replay) BindReplay(*Replay, Options);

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
    std::fprintf(stderr, "velmar: SIGINT und SIGTERM beenden das Programm ohne Abmeldung bei CAPI\n");
  }

  int Result;
  bool SaveFailed = false;
  {
    TVelmarForm VelmarForm(*Capi, std::move(Options));
    // The window shows maximised; where no window manager maximises it
    // (a bare X server), it still gets a size a trace can be read in.
    if (const QScreen* Screen = QGuiApplication::primaryScreen()) VelmarForm.resize(Screen->availableSize() * 3 / 4);
    VelmarForm.showMaximized();
    Result = QApplication::exec();
    // The event loop has ended: no frame is served any more, so the store
    // holds every line the window will ever show.
    if (!Args.SaveAtExit.isEmpty()) {
      std::string SaveError;
      if (!VelmarForm.SaveLinesAtExit(QFile::encodeName(Args.SaveAtExit).toStdString(), SaveError)) {
        std::fprintf(stderr, "velmar: %s\n", QString::fromStdString(SaveError).toLocal8Bit().constData());
        SaveFailed = true;
      }
    }
  }  // the window and its parts go before the CAPI they use
  if (LastSignal != 0) return 128 + LastSignal;
  if (Result == 0 && (Console.Reported || SaveFailed)) Result = 1;
  return Result;
}
