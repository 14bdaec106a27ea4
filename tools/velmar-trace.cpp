// velmar-trace: the trace lines of the window on standard output.
//
//   velmar-trace --replay FILE [--trace LIST] [--speed X] [--write FILE] [--quiet] [--details [text|json]]
//   velmar-trace [--trace LIST] [--write FILE] [--quiet] [--details [text|json]]   (live from CAPI until
//   SIGINT/SIGTERM/SIGHUP, or until standard output has gone) velmar-trace --calls [--replay FILE [--speed X]]
//
// --replay - reads the capture from standard input. --write FILE records
// every frame as pcapng as it arrives ("-": to standard output, which then
// carries no lines); --quiet prints no lines.
//
// It writes through the same frame router and line writer as the window.
// Live, the frames come from the CAPI of OpenLiveCapi through the trace
// component with its signal thread and message window; a replay reads the
// capture directly on one thread (FileReplay.h), each frame as the simulated
// driver would deliver it. The lines are those the display would hold with
// the chosen switches, each ended by LF.
// With --details each frame's complete decode follows its lines as an
// indented tree; with --details json one JSON object per frame (JSON Lines)
// stands instead of the lines.
// With --calls it prints no lines but the call table as CSV, once, at the
// end of the replay or when SIGINT or SIGTERM ends the live trace.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/CallTable.h"
#include "calls/CallTracker.h"
#include "capi/LiveCapi.h"
#include "capi/TraceDriverModel.h"
#include "capi/capi20comp.h"
#include "capture/CaptureReader.h"
#include "capture/PcapngWriter.h"
#include "decode/FrameDetails.h"
#include "protocol/Layer2.h"
#include "protocol/Layer3.h"
#include "trace/FileReplay.h"
#include "trace/TraceFrame.h"
#include "trace/TraceRouter.h"
#include "util/Options.h"
#include "util/StandardStreams.h"
#include "util/Version.h"

namespace {

using namespace velmar;

std::atomic<bool> gStop{false};

extern "C" void OnStopSignal(int) { gStop.store(true); }

// Lines go to standard output through one large buffer: no system call per line.
class StdoutSink final : public TraceLineSink {
 public:
  // On a terminal, C1 octets are escaped (see AppendForReader).
  explicit StdoutSink(TextReader Reader) : FReader(Reader) { FBuffer.reserve(FlushAt + 4096); }
  ~StdoutSink() override { Flush(); }
  // Lines are written, or with Discard set dropped (--quiet, --write -).
  bool Discard = false;
  void AddLine(uint8_t, std::string_view Line) override {
    if (Discard) return;
    AppendForReader(FBuffer, Line, FReader);
    FBuffer.push_back('\n');
    if (FBuffer.size() >= FlushAt) Flush();
  }
  // Text that is no trace line (the details of a frame, the call table).
  void Append(std::string_view Text) {
    if (StdoutTaken) return;
    FBuffer.append(Text);
    if (FBuffer.size() >= FlushAt) Flush();
  }
  void Flush() {
    if (!FBuffer.empty()) {
      if (std::fwrite(FBuffer.data(), 1, FBuffer.size(), stdout) != FBuffer.size()) FFailed = true;
      FBuffer.clear();
    }
    if (std::fflush(stdout) != 0) FFailed = true;
  }
  bool Failed() const { return FFailed; }
  // Standard output carries the frames as pcapng (--write -): nothing else goes there.
  bool StdoutTaken = false;

 private:
  static constexpr size_t FlushAt = 1 << 20;
  TextReader FReader;
  std::string FBuffer;
  bool FFailed = false;
};

int64_t NowUsec() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything can open a file: a closed standard descriptor would be
  // taken by it, and the lines written into that file.
  const unsigned Closed = EnsureStandardDescriptors();
  // A reader that went away shows as a failed write, not as death.
  std::signal(SIGPIPE, SIG_IGN);
  std::setlocale(LC_ALL, "");

  std::string ReplayPath;
  TraceSwitches Switches{true, true, true, true};
  double Speed = 0.0;
  std::optional<TDetailsWriter::Format> Details;
  bool Calls = false;

  std::string WritePath;
  bool Quiet = false;

  OptionParser Parser(
      "velmar-trace",
      {"--replay DATEI [--trace LISTE] [--speed X] [--write DATEI] [--quiet] [--details [FORM]]",
       "[--trace LISTE] [--write DATEI] [--quiet] [--details [FORM]]", "--calls [--replay DATEI [--speed X]]"},
      "Ohne --replay wird live von CAPI mitgeschnitten (einer Gegenstelle nach ~/.capi20rc oder "
      "libcapi20),\nbis SIGINT, SIGTERM oder SIGHUP kommt oder die Standardausgabe geschlossen ist.");
  Parser.Text("--replay", "DATEI",
              "eine Aufzeichnung (pcap/pcapng, LAPD) abspielen; "
              "- liest sie von der Standardeingabe",
              ReplayPath);
  Parser.Text("--write", "DATEI",
              "jeden Rahmen sofort als pcapng in DATEI schreiben; - schreibt auf die Standardausgabe "
              "(dann ohne Zeilen)",
              WritePath);
  Parser.Flag("--quiet", "keine Zeilen ausgeben", Quiet);
  Parser.Value("--trace", "LISTE", "Auswahl aus layer2,layer3,q921,q931 oder all (Vorgabe: alle vier)",
               [&Switches](std::string_view V, std::string& E) { return ParseTraceList(V, Switches, E); });
  Parser.Value("--speed", "X",
               "Tempo der Wiedergabe: 1 wie aufgezeichnet, 2 doppelt so schnell, 0 so schnell wie m\u00f6glich "
               "(Vorgabe: 0)",
               [&Speed](std::string_view V, std::string& E) { return ParseSpeed(V, Speed, E); });
  Parser.OptionalValue("--details", "FORM",
                       "nach den Zeilen jedes Rahmens seine vollst\u00e4ndige Decodierung als Baum (text, "
                       "Vorgabe)\noder statt der Zeilen ein JSON-Objekt je Rahmen (json)",
                       {"text", "json"}, [&Details](std::string_view V, std::string& E) {
                         if (V.empty() || V == "text") {
                           Details = TDetailsWriter::Format::Text;
                         } else if (V == "json") {
                           Details = TDetailsWriter::Format::Json;
                         } else {
                           E = "erwartet text oder json";
                           return false;
                         }
                         return true;
                       });
  Parser.Flag("--calls",
              "statt der Zeilen die Gespr\u00e4che als CSV ausgeben, eine Zeile je Gespr\u00e4ch (am Ende der "
              "Wiedergabe oder bei SIGINT/SIGTERM)",
              Calls);
  int ExitStatus = 0;
  if (!Parser.Parse(argc, argv, ExitStatus)) return ExitStatus;
  const bool Replay = Parser.Given("--replay");
  // Standard output carries the lines, or the recording with --write -.
  const bool UsesStdout = !Quiet || WritePath == "-";
  if (UsesStdout && (Closed & (1u << STDOUT_FILENO))) {
    // Nowhere to go: failed output, said before anything runs.
    std::fprintf(stderr, "velmar-trace: die Standardausgabe ist geschlossen\n");
    return 1;
  }
  if (!Replay && Parser.Given("--speed")) {
    std::fprintf(stderr,
                 "velmar-trace: --speed gilt nur zusammen mit --replay\nvelmar-trace --help zeigt die Optionen.\n");
    return 2;
  }
  // The call table is all that goes to standard output with --calls.
  if (Calls && Parser.Given("--trace")) {
    std::fprintf(stderr,
                 "velmar-trace: --calls gibt keine Zeilen aus und passt nicht zu --trace\n"
                 "velmar-trace --help zeigt die Optionen.\n");
    return 2;
  }
  if (Calls && WritePath == "-") {
    std::fprintf(stderr,
                 "velmar-trace: --calls passt nicht zu --write - (die Standardausgabe tr\u00e4gt die Gespr\u00e4che)\n"
                 "velmar-trace --help zeigt die Optionen.\n");
    return 2;
  }
  if (Calls && Details) {
    std::fprintf(stderr,
                 "velmar-trace: --calls passt nicht zu --details\n"
                 "velmar-trace --help zeigt die Optionen.\n");
    return 2;
  }
  // The call table or the JSON lines take the place of the lines: nothing is
  // decoded for them.
  if (Calls || Details == TDetailsWriter::Format::Json) Switches = TraceSwitches{false, false, false, false};

  // The recording is created before anything registers with CAPI, so that a
  // file that cannot be written stops the run at once. A reader of the
  // recording that goes away must end the run, not kill it: SIGPIPE is
  // ignored and the failed write reported.
  std::unique_ptr<PcapngWriter> Recording;
  if (Parser.Given("--write")) {
    struct sigaction Ignore {};
    Ignore.sa_handler = SIG_IGN;
    sigemptyset(&Ignore.sa_mask);
    sigaction(SIGPIPE, &Ignore, nullptr);
    PcapngWriter::Source From;
    From.Name = !Replay                           ? std::string("CAPI-Controller 1")
                : ReplayPath == StandardInputPath ? std::string("Standardeingabe")
                                                  : ReplayPath;
    From.Description = !Replay ? "ISDN-D-Kanal, live \u00fcber CAPI" : "Wiedergabe einer Aufzeichnung";
    From.Application = VersionLine("velmar-trace");
    std::string Error;
    Recording = PcapngWriter::Create(WritePath, From, Error);
    if (!Recording) {
      std::fprintf(stderr, "velmar-trace: %s\n", Error.c_str());
      return 1;
    }
  }

  // A replay reads the capture on this thread, frame by frame into the
  // router (FileReplay.h): the simplest and fastest path for a file. Live,
  // the frames come through the trace component and its signal thread.
  std::unique_ptr<CaptureReader> Reader;
  if (Replay) {
    std::string Error;
    Reader = CaptureReader::Open(ReplayPath, Error);
    if (!Reader) {
      std::fprintf(stderr, "velmar-trace: %s\n", Error.c_str());
      return 1;
    }
  }

  struct sigaction Action {};
  Action.sa_handler = OnStopSignal;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGINT, &Action, nullptr);
  sigaction(SIGTERM, &Action, nullptr);
  sigaction(SIGHUP, &Action, nullptr);  // the terminal closed

  StdoutSink Sink(::isatty(STDOUT_FILENO) ? TextReader::Terminal : TextReader::File);
  Sink.Discard = Quiet || (Recording && WritePath == "-");
  Sink.StdoutTaken = Recording && WritePath == "-";
  TLayer2 Layer2;
  TLayer3 Layer3;
  int64_t ReplayTimeUsec = 0;  // the capture time of the frame in hand
  std::function<int64_t()> Clock = NowUsec;
  if (Reader) Clock = [&ReplayTimeUsec] { return ReplayTimeUsec; };
  TTraceRouter Router(
      Layer2, Layer3, [&Switches] { return Switches; }, Clock, Sink);
  Router.BindDecoders();
  // What else takes each frame, after its lines.
  std::vector<FrameConsumer*> Consumers;
  if (Recording) Consumers.push_back(Recording.get());
  std::unique_ptr<TDetailsWriter> DetailsWriter;
  if (Details) {
    DetailsWriter = std::make_unique<TDetailsWriter>(*Details, [&Sink](std::string_view Text) { Sink.Append(Text); });
    Consumers.push_back(DetailsWriter.get());
    if (*Details == TDetailsWriter::Format::Json) Sink.Discard = true;
  }
  TCallTracker CallTracker;
  if (Calls) Consumers.push_back(&CallTracker);
  uint64_t FrameNumber = 0;
  // Each frame: its lines, then the consumers.
  const auto Deliver = [&](int32_t MessageDirection, ByteView Frame) {
    Router.TraceCapiLayer2Message(nullptr, MessageDirection, Frame);
    if (Consumers.empty()) return;
    const TraceFrame Record{++FrameNumber, Clock(), MessageDirection, Frame};
    for (FrameConsumer* Consumer : Consumers) Consumer->OnFrame(Record);
  };

  int ExitCode = 0;
  uint64_t DroppedMessages = 0;
  bool OutputLost = false;
  std::string ReplayWarning;
  if (Reader) {
    const FileReplayEnd End = ReplayFile(
        *Reader, Speed, [&] { return gStop.load() || (Recording && Recording->Failed()) || Sink.Failed(); },
        [&](const CapturedFrame& Frame) {
          ReplayTimeUsec = Frame.TimeUsec;
          Deliver(Frame.MessageDirection, Frame.Frame);
        });
    OutputLost = Sink.Failed();
    for (FrameConsumer* Consumer : Consumers) Consumer->OnEnd();
    if (Calls) Sink.Append(CallsToCsv(CallTracker.Calls()));
    Sink.Flush();
    if (End.Complete) ReplayWarning = TraceDriverModel::WithCutNote(Reader->Warning(), End.FramesCut);
  } else {
    std::unique_ptr<Capi20Api> Capi = OpenLiveCapi();
    TCapi20xs TraceCapi(*Capi);
    if (!TraceCapi.Registered()) {
      const std::string Reason = Capi->LostReason();
      std::fprintf(stderr,
                   "velmar-trace: Anmeldung bei CAPI fehlgeschlagen (%s): %s%s%s\n"
                   "Eine Aufzeichnung lässt sich ohne CAPI abspielen: velmar-trace --replay DATEI\n",
                   Capi->Name().c_str(), CapiErrorText(TraceCapi.RegisterError()).c_str(), Reason.empty() ? "" : ": ",
                   Reason.c_str());
      return 3;
    }
    if (const unsigned Code = TraceCapi.TraceOnError(); Code != CapiNoError) {
      // CAPI took the registration but refused to switch the trace on: no
      // frame would ever come.
      std::fprintf(stderr, "velmar-trace: CAPI hat den Trace nicht eingeschaltet: CAPI_PUT_MESSAGE %s\n",
                   CapiErrorText(Code).c_str());
      return 4;
    }
    bool Lost = false;
    TraceCapi.OnLayer2Message = [&](TCapi20xs*, int32_t MessageDirection, const ByteString& Frame) {
      Deliver(MessageDirection, Frame);
    };
    TraceCapi.OnCapiError = [&Lost](TCapi20xs*, unsigned, const std::string& What) {
      // What names the failed operation and its result code.
      std::fprintf(stderr, "velmar-trace: Verbindung zu CAPI verloren: %s\n", What.c_str());
      Lost = true;
    };
    TraceCapi.OnCapiNotice = [](TCapi20xs*, const std::string& What) {
      std::fprintf(stderr, "velmar-trace: CAPI: %s\n", What.c_str());
    };

    while (!gStop.load() && !Lost && !(Recording && Recording->Failed())) {
      TraceCapi.MessageWindow().WaitAndServe(std::chrono::milliseconds(100));
      // Each frame's lines go out as soon as they are written.
      Sink.Flush();
      // Output that has gone ends the trace at once (trace-off and release
      // follow), not at the next signal.
      if (Sink.Failed() || (UsesStdout && OutputGone(STDOUT_FILENO))) {
        OutputLost = true;
        break;
      }
    }
    if (Lost) ExitCode = 4;
    for (FrameConsumer* Consumer : Consumers) Consumer->OnEnd();
    if (Calls) Sink.Append(CallsToCsv(CallTracker.Calls()));
    Sink.Flush();
    DroppedMessages = TraceCapi.DroppedMessages();
  }  // the trace-off request goes out, the signal thread ends, CAPI is released

  if (DroppedMessages > 0)
    std::fprintf(stderr, "velmar-trace: %llu besch\u00e4digte Nachrichten von CAPI verworfen\n",
                 static_cast<unsigned long long>(DroppedMessages));
  if (!ReplayWarning.empty()) std::fprintf(stderr, "velmar-trace: %s\n", ReplayWarning.c_str());
  if (Reader && !Reader->Error().empty()) {
    std::fprintf(stderr, "velmar-trace: %s\n", Reader->Error().c_str());
    ExitCode = 1;
  }
  if (Recording) {
    Recording->Close();
    if (Recording->Failed()) {
      // The frames written before are a valid recording.
      std::fprintf(stderr, "velmar-trace: %s Die Aufzeichnung endet nach %llu Rahmen.\n", Recording->Error().c_str(),
                   static_cast<unsigned long long>(Recording->FramesWritten()));
      ExitCode = 1;
    } else if (Recording->FramesRefused() > 0) {
      std::fprintf(stderr, "velmar-trace: %llu Rahmen fehlen in der Aufzeichnung (zu lang oder vor 1970).\n",
                   static_cast<unsigned long long>(Recording->FramesRefused()));
    }
  }
  if (Sink.Failed() || (OutputLost && !(Recording && Recording->Failed()))) {
    std::fprintf(stderr, "velmar-trace: Schreiben auf die Standardausgabe fehlgeschlagen\n");
    ExitCode = 1;
  }
  return ExitCode;
}
