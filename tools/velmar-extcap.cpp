// velmar-extcap: Wireshark and tshark capture the ISDN D channel live
// through CAPI (OpenLiveCapi: a remote CAPI configured in ~/.capi20rc, or a
// local controller through libcapi20), as an extcap program.
//
//   velmar-extcap --extcap-interfaces [--extcap-version=X]
//   velmar-extcap --extcap-dlts --extcap-interface velmar-capi1
//   velmar-extcap --extcap-config --extcap-interface velmar-capi1
//   velmar-extcap --capture --extcap-interface velmar-capi1 --fifo PATH [--controller 1]
//
// The capture opens the FIFO, registers with CAPI through the trace
// component, switches the trace on and writes every frame to the FIFO as
// pcapng as it arrives (see capture/PcapngWriter.h). It ends when Wireshark
// stops it (SIGTERM, SIGINT) or the FIFO's reader has gone, and always with
// the trace-off request and the release of the registration. A CAPI that is
// missing, refuses the registration or is lost while tracing is reported
// the extcap way: a message on standard error and a non-zero exit status,
// which Wireshark shows to its user.
//
// The trace component switches on the trace of controller 1, so that is
// the one interface offered.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "capi/LiveCapi.h"
#include "capi/capi20comp.h"
#include "capture/CaptureReader.h"
#include "capture/PcapngWriter.h"
#include "util/ErrnoText.h"
#include "util/Options.h"
#include "util/StandardStreams.h"
#include "util/Version.h"

namespace {

using namespace velmar;

constexpr const char* Program = "velmar-extcap";
constexpr const char* InterfaceName = "velmar-capi1";
constexpr unsigned TracedController = 1;

// Exit statuses, as velmar-trace has them.
constexpr int ExitFailed = 1;    // arguments that do not fit, the FIFO
constexpr int ExitNoCapi = 3;    // CAPI missing or the registration refused
constexpr int ExitCapiLost = 4;  // the trace refused or CAPI lost while tracing

std::atomic<bool> gStop{false};

extern "C" void OnStopSignal(int) { gStop.store(true); }

int Fail(int Status, const std::string& Message) {
  std::fprintf(stderr, "%s: %s\n", Program, Message.c_str());
  return Status;
}

int64_t NowUsec() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The read end of a FIFO or pipe has been closed (poll reports POLLERR on
// the write end).
bool ReaderGone(int Fd) {
  pollfd P{Fd, 0, 0};
  return ::poll(&P, 1, 0) > 0 && (P.revents & (POLLERR | POLLHUP)) != 0;
}

int Capture(const std::string& Fifo) {
  // No SA_RESTART: a stop while the FIFO is being opened ends the open.
  struct sigaction Action {};
  Action.sa_handler = OnStopSignal;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGINT, &Action, nullptr);
  sigaction(SIGTERM, &Action, nullptr);
  sigaction(SIGHUP, &Action, nullptr);
  struct sigaction Ignore {};
  Ignore.sa_handler = SIG_IGN;
  sigemptyset(&Ignore.sa_mask);
  sigaction(SIGPIPE, &Ignore, nullptr);

  // Wireshark opens its end first or at the same time; the open waits for it.
  int Fd = -1;
  while (Fd < 0) {
    Fd = ::open(Fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (Fd >= 0) break;
    if (errno == EINTR && gStop.load()) return 0;  // stopped before the capture began
    if (errno != EINTR)
      return Fail(ExitFailed,
                  "Die FIFO \u00bb" + Fifo + "\u00ab kann nicht ge\u00f6ffnet werden: " + ErrnoText(errno) + ".");
  }

  const std::unique_ptr<Capi20Api> LiveCapi = OpenLiveCapi();
  Capi20Api& Capi = *LiveCapi;
  int Status = 0;
  {
    TCapi20xs TraceCapi(Capi);
    if (!TraceCapi.Registered()) {
      ::close(Fd);
      return Fail(ExitNoCapi, "Anmeldung bei CAPI fehlgeschlagen (" + Capi.Name() +
                                  "): " + CapiErrorText(TraceCapi.RegisterError()) +
                                  ". Ein entfernter CAPI-Dienst wird in ~/.capi20rc eingetragen.");
    }
    if (const unsigned Code = TraceCapi.TraceOnError(); Code != CapiNoError) {
      ::close(Fd);
      return Fail(ExitCapiLost, "CAPI hat den Trace nicht eingeschaltet: CAPI_PUT_MESSAGE " + CapiErrorText(Code));
    }
    PcapngWriter::Source From;
    From.Name = InterfaceName;
    From.Description = "ISDN-D-Kanal, CAPI-Controller " + std::to_string(TracedController) + " (" + Capi.Name() + ")";
    From.Application = VersionLine(Program);
    std::string Error;
    auto Writer = PcapngWriter::OnDescriptor(Fd, "Die FIFO \u00bb" + Fifo + "\u00ab", From, Error);
    if (!Writer) {
      ::close(Fd);
      // A reader that went before the first octet is a stop like any other.
      return Fail(ExitFailed, Error);
    }

    bool Lost = false;
    std::string LostWhat;
    uint64_t Number = 0;
    TraceCapi.OnLayer2Message = [&](TCapi20xs*, int32_t MessageDirection, const ByteString& Frame) {
      Writer->OnFrame(TraceFrame{++Number, NowUsec(), MessageDirection, Frame});
    };
    TraceCapi.OnCapiError = [&](TCapi20xs*, unsigned, const std::string& What) {
      Lost = true;
      LostWhat = What;
    };
    while (!gStop.load() && !Lost && !Writer->Failed() && !ReaderGone(Fd)) {
      TraceCapi.MessageWindow().WaitAndServe(std::chrono::milliseconds(100));
    }
    Writer->OnEnd();
    if (Lost)
      Status = Fail(ExitCapiLost, "Verbindung zu CAPI verloren: " + LostWhat);
    else if (Writer->Failed() && !Writer->ReaderGone())
      Status = Fail(ExitFailed, Writer->Error());
  }  // the trace-off request goes out, the signal thread ends, CAPI is released
  ::close(Fd);
  return Status;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything can open a file: a closed standard descriptor would be
  // taken by it.
  EnsureStandardDescriptors();
  std::setlocale(LC_ALL, "");
  bool Interfaces = false, Dlts = false, Config = false, DoCapture = false, Debug = false;
  std::string Interface, Fifo, Filter, DebugFile;
  unsigned long long Controller = TracedController;

  OptionParser Parser(
      Program,
      {"--extcap-interfaces [--extcap-version=X]", "--extcap-dlts --extcap-interface NAME",
       "--extcap-config --extcap-interface NAME", "--capture --extcap-interface NAME --fifo PFAD [--controller N]"},
      "Ein extcap-Programm f\u00fcr Wireshark und tshark: der ISDN-D-Kanal live \u00fcber CAPI\n"
      "(libcapi20, ein lokaler Controller oder ein entfernter CAPI-Dienst aus ~/.capi20rc).");
  Parser.Flag("--extcap-interfaces", "die Schnittstellen nennen", Interfaces);
  Parser.Value("--extcap-version", "X", "die Version von Wireshark (wird angenommen)",
               [](std::string_view, std::string&) { return true; });
  Parser.Flag("--extcap-dlts", "den Verbindungstyp der Schnittstelle nennen", Dlts);
  Parser.Flag("--extcap-config", "die Einstellungen der Schnittstelle nennen", Config);
  Parser.Text("--extcap-interface", "NAME", "die Schnittstelle (" + std::string(InterfaceName) + ")", Interface);
  Parser.Flag("--capture", "mitschneiden", DoCapture);
  Parser.Text("--fifo", "PFAD", "die FIFO, in die die Rahmen als pcapng geschrieben werden", Fifo);
  Parser.Value("--controller", "N", "der CAPI-Controller (nur 1)", [&Controller](std::string_view V, std::string& E) {
    return ParseUnsigned(V, TracedController, TracedController, Controller, E);
  });
  Parser.Text("--extcap-capture-filter", "FILTER", "ein Aufzeichnungsfilter (wird nicht unterst\u00fctzt)", Filter);
  Parser.Flag("--debug", "(wird angenommen)", Debug);
  Parser.Text("--debug-file", "DATEI", "(wird angenommen)", DebugFile);
  int ExitStatus = 0;
  if (!Parser.Parse(argc, argv, ExitStatus)) return ExitStatus;

  if (Interfaces) {
    std::printf("extcap {version=%s}{display=Velmar: ISDN-D-Kanal \u00fcber CAPI}\n", VelmarVersion);
    std::printf("interface {value=%s}{display=Velmar: ISDN-D-Kanal, CAPI-Controller %u}\n", InterfaceName,
                TracedController);
    return std::fflush(stdout) == 0 ? 0 : ExitFailed;
  }
  if (!Dlts && !Config && !DoCapture)
    return Parser.UsageError("--extcap-interfaces, --extcap-dlts, --extcap-config oder --capture fehlt");
  if (Interface.empty()) return Parser.UsageError("--extcap-interface fehlt");
  if (Interface != InterfaceName)
    return Fail(ExitFailed, "unbekannte Schnittstelle \u00bb" + Interface + "\u00ab; es gibt " + InterfaceName + ".");
  if (Dlts) {
    std::printf("dlt {number=%d}{name=LINUX_LAPD}{display=LAPD mit Linux-Pseudo-Header}\n", LinkTypeLinuxLapd);
    return std::fflush(stdout) == 0 ? 0 : ExitFailed;
  }
  if (Config) {
    // A remote CAPI needs nothing here: ~/.capi20rc names it.
    std::printf(
        "arg {number=0}{call=--controller}{display=CAPI-Controller}{type=unsigned}{range=%u,%u}{default=%u}"
        "{tooltip=Der Controller, dessen D-Kanal mitgeschnitten wird; ein entfernter CAPI-Dienst steht in "
        "~/.capi20rc}\n",
        TracedController, TracedController, TracedController);
    return std::fflush(stdout) == 0 ? 0 : ExitFailed;
  }
  if (Fifo.empty()) return Parser.UsageError("--capture braucht --fifo PFAD");
  if (!Filter.empty()) return Fail(ExitFailed, "Aufzeichnungsfilter werden nicht unterst\u00fctzt.");
  return Capture(Fifo);
}
