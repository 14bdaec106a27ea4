#include "trace/TraceExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "trace/TraceLine.h"

namespace velmar {

namespace {

constexpr char kHexLower[] = "0123456789abcdef";

// Collects output in one large buffer and hands it on in big pieces.
class BufferedOut {
 public:
  using SinkFn = std::function<bool(const char* Data, size_t Size)>;

  BufferedOut(size_t Capacity, SinkFn Sink)
      : FBuffer(std::make_unique_for_overwrite<char[]>(Capacity)), FCapacity(Capacity), FSink(std::move(Sink)) {}

  void Put(const char* Data, size_t Size) {
    if (Size > FCapacity - FUsed) {
      Flush();
      if (Size > FCapacity) {
        Deliver(Data, Size);
        return;
      }
    }
    std::memcpy(FBuffer.get() + FUsed, Data, Size);
    FUsed += Size;
  }
  void Put(std::string_view Text) { Put(Text.data(), Text.size()); }

  void Flush() {
    if (FUsed == 0) return;
    Deliver(FBuffer.get(), FUsed);
    FUsed = 0;
  }
  bool Failed() const { return FFailed; }

 private:
  void Deliver(const char* Data, size_t Size) {
    if (!FFailed && !FSink(Data, Size)) FFailed = true;
  }

  std::unique_ptr<char[]> FBuffer;
  size_t FCapacity;
  size_t FUsed = 0;
  SinkFn FSink;
  bool FFailed = false;
};

void WriteText(const TraceLineSource& Lines, BufferedOut& Out) {
  Lines([&Out](uint8_t, std::string_view Text) {
    Out.Put(Text);
    Out.Put("\r\n", 2);
  });
}

// Octets that RTF must not see as they are: its three special characters,
// and everything outside printable ASCII, written as \'hh so that the
// document's structure and its code page are never in question.
constexpr std::array<bool, 256> MakeRtfSpecial() {
  std::array<bool, 256> Table{};
  for (int c = 0; c < 0x20; ++c) Table[c] = true;
  for (int c = 0x80; c < 0x100; ++c) Table[c] = true;
  Table['\\'] = Table['{'] = Table['}'] = true;
  return Table;
}
constexpr std::array<bool, 256> kRtfSpecial = MakeRtfSpecial();

void PutRtfEscaped(BufferedOut& Out, std::string_view Text) {
  size_t Run = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const auto Octet = static_cast<unsigned char>(Text[i]);
    if (!kRtfSpecial[Octet]) continue;
    Out.Put(Text.data() + Run, i - Run);
    if (Octet == '\\' || Octet == '{' || Octet == '}') {
      const char Escaped[2] = {'\\', static_cast<char>(Octet)};
      Out.Put(Escaped, 2);
    } else {
      const char Escaped[4] = {'\\', '\'', kHexLower[Octet >> 4], kHexLower[Octet & 0x0F]};
      Out.Put(Escaped, 4);
    }
    Run = i + 1;
  }
  Out.Put(Text.data() + Run, Text.size() - Run);
}

// The font name (UTF-8, as the window's toolkit gives it) is written in
// Windows-1252, the document's code page, and stands in the font table up
// to its ';'. Only printable
// ASCII other than \ { } ; is kept as it is; octets of 0x80 and above are
// written as \'hh; everything else is dropped.
std::string RtfFontName(std::string_view Utf8Name) {
  const std::string Name = Utf8ToWindows1252(Utf8Name);
  std::string Out;
  for (char c : Name) {
    const auto Octet = static_cast<unsigned char>(c);
    if (Octet >= 0x80) {
      Out += "\\'";
      Out += kHexLower[Octet >> 4];
      Out += kHexLower[Octet & 0x0F];
    } else if (Octet >= 0x20 && Octet < 0x7F && c != '\\' && c != '{' && c != '}' && c != ';') {
      Out += c;
    }
  }
  const auto First = Out.find_first_not_of(' ');
  if (First == std::string::npos) return "Courier New";
  Out.erase(0, First);
  Out.erase(Out.find_last_not_of(' ') + 1);
  return Out;
}

void WriteRtf(const TraceLineSource& Lines, const RtfFont& Font, BufferedOut& Out) {
  Out.Put("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fmodern ");
  Out.Put(RtfFontName(Font.Name));
  Out.Put(";}}{\\colortbl;");
  for (uint8_t Kind = 0; Kind < 4; ++Kind) {
    const TraceKindStyle& Style = KindStyle(Kind);
    char Entry[48];
    const int n = std::snprintf(Entry, sizeof Entry, "\\red%u\\green%u\\blue%u;", unsigned{Style.Red},
                                unsigned{Style.Green}, unsigned{Style.Blue});
    Out.Put(Entry, static_cast<size_t>(n));
  }
  Out.Put("}\r\n");
  {
    const int HalfPoints = std::clamp(Font.HalfPoints, 2, 32767);
    char Size[32];
    const int n = std::snprintf(Size, sizeof Size, "\\f0\\fs%d\r\n", HalfPoints);
    Out.Put(Size, static_cast<size_t>(n));
  }
  // Colour K + 1 of the table is the colour of kind K.
  static constexpr std::string_view kColour[4] = {"\\cf1 ", "\\cf2 ", "\\cf3 ", "\\cf4 "};
  Lines([&Out](uint8_t Kind, std::string_view Text) {
    Out.Put(kColour[Kind < 4 ? Kind : 0]);
    PutRtfEscaped(Out, Text);
    Out.Put("\\par\r\n", 6);
  });
  Out.Put("}\r\n");
}

std::string ToString(const std::function<void(BufferedOut&)>& Write) {
  std::string Result;
  BufferedOut Out(size_t{1} << 16, [&Result](const char* Data, size_t Size) {
    Result.append(Data, Size);
    return true;
  });
  Write(Out);
  Out.Flush();
  return Result;
}

// ---- Saving -----------------------------------------------------------------

std::string ErrnoText(int Error) {
  char Buffer[256];
  // The GNU and the POSIX strerror_r differ in their result; cover both.
  auto Result = strerror_r(Error, Buffer, sizeof Buffer);
  if constexpr (std::is_same_v<decltype(Result), char*>) {
    return Result != nullptr ? std::string(Result) : std::string("Fehler ") + std::to_string(Error);
  } else {
    return Result == 0 ? std::string(Buffer) : std::string("Fehler ") + std::to_string(Error);
  }
}

std::string CannotCreate(const std::string& Path, int Error) {
  return "Die Datei \u00bb" + Path + "\u00ab kann nicht angelegt werden: " + ErrnoText(Error);
}

std::string CannotWrite(const std::string& Path, int Error) {
  return "Die Datei \u00bb" + Path + "\u00ab kann nicht geschrieben werden: " + ErrnoText(Error);
}

// The permissions a newly created file gets: 0666 less the umask.
mode_t NewFileMode() {
  mode_t Mask = 022;
  bool Known = false;
  if (std::FILE* Status = std::fopen("/proc/self/status", "re")) {
    char Line[256];
    while (std::fgets(Line, sizeof Line, Status) != nullptr) {
      unsigned Value = 0;
      if (std::sscanf(Line, "Umask: %o", &Value) == 1) {
        Mask = static_cast<mode_t>(Value);
        Known = true;
        break;
      }
    }
    std::fclose(Status);
  }
  if (!Known) {
    Mask = ::umask(022);
    ::umask(Mask);
  }
  return static_cast<mode_t>(0666 & ~Mask);
}

bool WriteAll(int Fd, const char* Data, size_t Size, int& Error) {
  while (Size > 0) {
    const ssize_t n = ::write(Fd, Data, Size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error = errno;
      return false;
    }
    if (n == 0) {
      Error = ENOSPC;
      return false;
    }
    Data += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

constexpr size_t kFileBuffer = size_t{4} << 20;

// Writes the body into Fd; false with Error set on the first failure.
bool WriteBody(int Fd, const std::function<void(BufferedOut&)>& Write, int& Error) {
  BufferedOut Out(kFileBuffer, [Fd, &Error](const char* Data, size_t Size) { return WriteAll(Fd, Data, Size, Error); });
  Write(Out);
  Out.Flush();
  return !Out.Failed();
}

// Targets that are not regular files (a terminal, a pipe, /dev/null) cannot
// be replaced by a rename; they are written in place.
bool SaveInPlace(const std::string& Path, const std::string& Target, const std::function<void(BufferedOut&)>& Write,
                 std::string& Error) {
  const int Fd = ::open(Target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (Fd < 0) {
    Error = CannotCreate(Path, errno);
    return false;
  }
  int WriteError = 0;
  bool Ok = WriteBody(Fd, Write, WriteError);
  if (::close(Fd) != 0 && Ok) {
    Ok = false;
    WriteError = errno;
  }
  if (!Ok) Error = CannotWrite(Path, WriteError);
  return Ok;
}

bool SaveAtomically(const std::string& Path, const std::function<void(BufferedOut&)>& Write, std::string& Error) {
  Error.clear();
  if (Path.empty()) {
    Error = CannotCreate(Path, ENOENT);
    return false;
  }

  // A symbolic link is followed, so that the file it names is replaced and
  // the link stays, as when the file is written through it.
  std::string Target = Path;
  struct stat Existing {};
  bool Exists = ::lstat(Path.c_str(), &Existing) == 0;
  if (Exists && S_ISLNK(Existing.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> Resolved(::realpath(Path.c_str(), nullptr), &std::free);
    if (!Resolved) {
      Error = CannotCreate(Path, errno);
      return false;
    }
    Target = Resolved.get();
    Exists = ::stat(Target.c_str(), &Existing) == 0;
  }
  if (Exists && S_ISDIR(Existing.st_mode)) {
    Error = CannotCreate(Path, EISDIR);
    return false;
  }
  if (Exists && !S_ISREG(Existing.st_mode)) return SaveInPlace(Path, Target, Write, Error);

  const size_t Slash = Target.rfind('/');
  const std::string Folder = Slash == std::string::npos ? std::string(".") : Target.substr(0, Slash == 0 ? 1 : Slash);
  std::string Base = Slash == std::string::npos ? Target : Target.substr(Slash + 1);
  if (Base.empty()) {
    Error = CannotCreate(Path, EISDIR);
    return false;
  }
  if (Base.size() > 200) Base.resize(200);  // the temporary name must stay within NAME_MAX

  std::string Temporary = Folder + (Folder.back() == '/' ? "." : "/.") + Base + ".XXXXXX";
  const int Fd = ::mkostemp(Temporary.data(), O_CLOEXEC);
  if (Fd < 0) {
    Error = CannotCreate(Path, errno);
    return false;
  }

  // mkstemp gives 0600; the file gets the permissions of the file it
  // replaces, or those of a file newly created.
  if (Exists) {
    (void)::fchown(Fd, Existing.st_uid, Existing.st_gid);  // kept where allowed
    (void)::fchmod(Fd, Existing.st_mode & 07777);
  } else {
    (void)::fchmod(Fd, NewFileMode());
  }

  int WriteError = 0;
  bool Ok = WriteBody(Fd, Write, WriteError);
  if (Ok && ::fsync(Fd) != 0) {
    Ok = false;
    WriteError = errno;
  }
  if (::close(Fd) != 0 && Ok) {
    Ok = false;
    WriteError = errno;
  }
  if (Ok && ::rename(Temporary.c_str(), Target.c_str()) != 0) {
    Ok = false;
    WriteError = errno;
  }
  if (!Ok) {
    ::unlink(Temporary.c_str());
    Error = CannotWrite(Path, WriteError);
    return false;
  }

  // Make the rename itself durable; the new file is in place whatever this gives.
  const int FolderFd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FolderFd >= 0) {
    (void)::fsync(FolderFd);
    ::close(FolderFd);
  }
  return true;
}

}  // namespace

std::string TraceToText(const TraceLineSource& Lines) {
  return ToString([&Lines](BufferedOut& Out) { WriteText(Lines, Out); });
}

std::string TraceToRtf(const TraceLineSource& Lines, const RtfFont& Font) {
  return ToString([&](BufferedOut& Out) { WriteRtf(Lines, Font, Out); });
}

bool SaveTraceAsText(const TraceLineSource& Lines, const std::string& Path, std::string& Error) {
  return SaveAtomically(
      Path, [&Lines](BufferedOut& Out) { WriteText(Lines, Out); }, Error);
}

bool SaveTraceAsRtf(const TraceLineSource& Lines, const std::string& Path, const RtfFont& Font, std::string& Error) {
  return SaveAtomically(
      Path, [&](BufferedOut& Out) { WriteRtf(Lines, Font, Out); }, Error);
}

}  // namespace velmar

namespace velmar {

bool SaveOctets(const OctetSource& Octets, const std::string& Path, std::string& Error) {
  return SaveAtomically(
      Path, [&Octets](BufferedOut& Out) { Octets([&Out](std::string_view Piece) { Out.Put(Piece); }); }, Error);
}

}  // namespace velmar
