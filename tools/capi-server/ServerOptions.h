#pragma once
// velmar-capi-server's options, and the faults it can be told to commit.
#include <cstddef>
#include <optional>
#include <string>

namespace velmar::server {

struct ServerOptions {
  std::string CapturePath;
  std::string LogPath;
  std::string ServedCapturePath;
  double Speed = 1.0;
  unsigned Port = 0;
  unsigned LifetimeSeconds = 60;
  unsigned FirstApplID = 1;
  // Faults of the registration and the trace requests.
  bool NeverAnswerRegister = false;
  bool RefuseRegister = false;
  bool NeverConfirmTraceOff = false;
  bool ConfAndIndOneWrite = false;
  bool LongRecord = false;
  // Faults of the frames; each names the frame (counted from 1) it happens
  // before, at, or after.
  std::optional<size_t> CloseMidTraceAfter;  // frames sent before the close
  std::optional<size_t> SplitHeaderOfFrame;  // the frame whose header is sent in two parts
  std::optional<size_t> OversizeBefore;      // an indication longer than the client takes
  std::optional<size_t> WrongFramingBefore;  // a copy of the frame in the other framing
  std::optional<size_t> MalformedRunBefore;  // MalformedRunLength messages with a wrong Total length
  size_t MalformedRunLength = 64;
  std::optional<size_t> CloseMidMessageAt;  // the first half of the frame, then the close
  std::optional<size_t> StallMidMessageAt;  // the first half of the frame, then nothing
};

// Reads the command line; false when the program ends now with ExitStatus
// (after --help, --version or an error).
bool ParseServerOptions(int argc, char** argv, ServerOptions& Out, int& ExitStatus);

}  // namespace velmar::server
