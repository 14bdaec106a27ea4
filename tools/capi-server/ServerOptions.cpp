/*
 * Turns the command line of the server into a ServerOptions. Each option is registered with a
 * handler that writes straight into the caller's struct while the parser runs, so fields not named
 * keep the defaults from the header. The --fault option goes through TakeFault, which looks the
 * name up in two tables: faults tied to a frame number, and plain on/off faults. Only after
 * parsing is the one mandatory option, --capture, checked.
 */
#include "ServerOptions.h"

#include <string_view>

#include "util/Options.h"

namespace velmar::server {

namespace {

// Used when the fault is named without a number: close-mid-trace alone closes after three frames.
constexpr size_t DefaultCloseAfterFrames = 3;
// Frames count from 1, so by default frame 1 still goes out before the fault strikes.
constexpr size_t DefaultFaultFrame = 2;
constexpr unsigned MaxApplID = 1023;

// One fault: NAME or NAME=N.
bool TakeFault(std::string_view Text, ServerOptions& O, std::string& Error) {
  // Without a '=' the Value stays empty, which below means no number was given; "oversize=5"
  // splits into "oversize" and "5".
  std::string_view Name = Text, Value;
  if (const auto Eq = Text.find('='); Eq != std::string_view::npos) {
    Name = Text.substr(0, Eq);
    Value = Text.substr(Eq + 1);
  }
  // Target points into O, so one loop serves all numbered faults; an optional that stays unset
  // means the fault is not committed.
  struct Numbered {
    const char* Name;
    std::optional<size_t>* Target;
    size_t Default;
  };
  const Numbered WithFrame[] = {
      {"close-mid-trace", &O.CloseMidTraceAfter, DefaultCloseAfterFrames},
      {"split-header", &O.SplitHeaderOfFrame, DefaultFaultFrame},
      {"oversize", &O.OversizeBefore, DefaultFaultFrame},
      {"wrong-framing", &O.WrongFramingBefore, DefaultFaultFrame},
      {"malformed-run", &O.MalformedRunBefore, DefaultFaultFrame},
      {"close-mid-message", &O.CloseMidMessageAt, DefaultFaultFrame},
      {"stall-mid-message", &O.StallMidMessageAt, DefaultFaultFrame},
  };
  for (const Numbered& F : WithFrame) {
    if (Name != F.Name) continue;
    unsigned long long N = F.Default;
    // N already holds the default and is replaced only when a number was given. Zero is refused
    // because frames count from 1. Naming the same fault again overwrites its number, while
    // different faults add up.
    if (!Value.empty() && !ParseUnsigned(Value, 1, 1000000000, N, Error)) return false;
    *F.Target = static_cast<size_t>(N);
    return true;
  }
  const struct {
    const char* Name;
    bool* Target;
  } Flags[] = {
      {"never-answer-register", &O.NeverAnswerRegister},
      {"refuse-register", &O.RefuseRegister},
      {"never-confirm-trace-off", &O.NeverConfirmTraceOff},
      {"conf-and-ind-one-write", &O.ConfAndIndOneWrite},
      {"long-record", &O.LongRecord},
  };
  for (const auto& F : Flags) {
    if (Name != F.Name) continue;
    // A number here is an error instead of being silently dropped.
    if (!Value.empty()) {
      Error = "der Fehler " + std::string(Name) + " nimmt keine Zahl";
      return false;
    }
    *F.Target = true;
    return true;
  }
  Error = "unbekannter Fehler";
  return false;
}

}  // namespace

bool ParseServerOptions(int argc, char** argv, ServerOptions& O, int& ExitStatus) {
  OptionParser Parser(
      "velmar-capi-server",
      {"--capture DATEI [--speed X] [--port N] [--lifetime S] [--log DATEI]\n"
       "                          [--first-applid N] [--served-capture DATEI] [--fault FEHLER]..."},
      "Ein CAPI-2.0-Server (REMOTE fritzbox oder rcapi) auf 127.0.0.1, der nach dem Einschalten des\n"
      "D-Kanal-Trace die Rahmen der Aufzeichnung als MANUFACTURER_IND liefert. Die erste Zeile der\n"
      "Standardausgabe nennt den Port.\n"
      "FEHLER: never-answer-register | refuse-register | never-confirm-trace-off | conf-and-ind-one-write\n"
      "  | long-record | close-mid-trace[=N] (nach N Rahmen schlie\u00dfen) | split-header[=N]\n"
      "  | oversize[=N] (vor Rahmen N eine Nachricht von 5000 Oktetten)\n"
      "  | wrong-framing[=N] (vor Rahmen N eine Kopie in der anderen Rahmung)\n"
      "  | malformed-run[=N] (vor Rahmen N 64 Nachrichten mit falscher Gesamtl\u00e4nge)\n"
      "  | close-mid-message[=N] | stall-mid-message[=N] (die erste H\u00e4lfte von Rahmen N, dann schlie\u00dfen\n"
      "    oder schweigen)");
  Parser.Text("--capture", "DATEI", "die Aufzeichnung (pcap/pcapng, LAPD)", O.CapturePath);
  Parser.Value("--speed", "X", "1 wie aufgezeichnet (Vorgabe), 2 doppelt so schnell, 0 so schnell wie m\u00f6glich",
               [&O](std::string_view V, std::string& E) { return ParseSpeed(V, O.Speed, E); });
  // Builds a handler for one unsigned field. Target refers to the field in O and so outlives this
  // call, while Min and Max are parameters and must be copied. The range check precedes the cast,
  // so nothing is cut off, and a rejected value leaves the field as it was.
  const auto Number = [](unsigned& Target, unsigned long long Min, unsigned long long Max) {
    return [&Target, Min, Max](std::string_view V, std::string& E) {
      unsigned long long N = 0;
      if (!ParseUnsigned(V, Min, Max, N, E)) return false;
      Target = static_cast<unsigned>(N);
      return true;
    };
  };
  Parser.Value("--port", "N", "TCP-Port auf 127.0.0.1; 0 (Vorgabe): frei gew\u00e4hlt", Number(O.Port, 0, 65535));
  Parser.Value("--lifetime", "S", "endet nach S Sekunden (Vorgabe: 60)", Number(O.LifetimeSeconds, 1, 86400));
  Parser.Text("--log", "DATEI", "Protokoll dessen, was der Server sah und tat (Vorgabe: Standardfehler)", O.LogPath);
  Parser.Value("--first-applid", "N", "erste vergebene ApplID, 1 bis 1023 (Vorgabe: 1)",
               Number(O.FirstApplID, 1, MaxApplID));
  Parser.Text("--served-capture", "DATEI", "schreibt die gelieferten Rahmen als pcap (LINUX_LAPD)",
              O.ServedCapturePath);
  Parser.Value("--fault", "FEHLER", "ein Fehler, den der Server begeht (mehrfach m\u00f6glich, siehe unten)",
               [&O](std::string_view V, std::string& E) { return TakeFault(V, O, E); });
  if (!Parser.Parse(argc, argv, ExitStatus)) return false;
  // Checked after parsing, so that --help works without a capture.
  if (O.CapturePath.empty()) {
    std::fprintf(stderr, "velmar-capi-server: --capture DATEI fehlt\nvelmar-capi-server --help zeigt die Optionen.\n");
    ExitStatus = 2;
    return false;
  }
  return true;
}

}  // namespace velmar::server
