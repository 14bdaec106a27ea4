#include "util/SaveFile.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <string_view>
#include <thread>

#include "util/ErrnoText.h"

namespace velmar {

namespace {

constexpr int MaxLinks = 40;  // as the kernel: more links on one path are a loop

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

void SplitInto(std::deque<std::string>& Names, std::string_view Path, bool AtFront) {
  std::deque<std::string> Parts;
  size_t Begin = 0;
  while (Begin <= Path.size()) {
    const size_t End = std::min(Path.find('/', Begin), Path.size());
    if (End > Begin) Parts.emplace_back(Path.substr(Begin, End - Begin));
    Begin = End + 1;
  }
  if (AtFront) {
    Names.insert(Names.begin(), Parts.begin(), Parts.end());
  } else {
    Names.insert(Names.end(), Parts.begin(), Parts.end());
  }
}

std::string ReadLink(int Folder, const std::string& Name) {
  std::string Target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(Folder, Name.c_str(), Target.data(), Target.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < Target.size()) {
      Target.resize(static_cast<size_t>(n));
      return Target;
    }
    Target.resize(Target.size() * 2);
  }
}

void CloseFd(int& Fd) {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

// Where a path leads: the folder (a descriptor) and the name in it, or why
// it cannot be followed.
struct Walk {
  int Folder = -1;
  std::string Name;
  bool Exists = false;
  bool Magic = false;  // a link of /proc (/proc/self/fd/N): opened through the kernel
  struct stat Info {};
  int Errno = 0;
  const char* Reason = nullptr;  // a refusal, instead of Errno
};

Walk WalkPath(const std::string& Path) {
  Walk W;
  W.Folder = ::open(Path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (W.Folder < 0) {
    W.Errno = errno;
    return W;
  }
  std::deque<std::string> Names;
  SplitInto(Names, Path, false);
  // A name ending in "/" must be a folder, and a folder is no file to save to.
  if (Path.back() == '/') Names.emplace_back(".");
  int Links = 0;
  while (!Names.empty()) {
    const std::string Name = std::move(Names.front());
    Names.pop_front();
    if (Name == ".") {
      if (Names.empty()) W.Errno = EISDIR;
      if (Names.empty()) return W;
      continue;
    }
    const bool Last = Names.empty();
    struct stat Info {};
    if (::fstatat(W.Folder, Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && Last) {
        W.Name = Name;
        return W;  // a new file
      }
      W.Errno = errno;
      return W;
    }
    if (S_ISLNK(Info.st_mode)) {
      if (++Links > MaxLinks) {
        W.Errno = ELOOP;
        return W;
      }
      struct stat Folder {};
      if (::fstat(W.Folder, &Folder) != 0) {
        W.Errno = errno;
        return W;
      }
      if ((Folder.st_mode & S_ISVTX) != 0 && (Folder.st_mode & S_IWOTH) != 0 && Info.st_uid != ::geteuid() &&
          Info.st_uid != Folder.st_uid) {
        W.Reason = "sie ist eine symbolische Verkn\u00fcpfung eines anderen Benutzers in einem Ordner mit Sticky-Bit";
        return W;
      }
      struct statfs Fs {};
      if (Last && ::fstatfs(W.Folder, &Fs) == 0 && Fs.f_type == PROC_SUPER_MAGIC) {
        W.Name = Name;
        W.Exists = true;
        W.Magic = true;
        return W;
      }
      const std::string Target = ReadLink(W.Folder, Name);
      if (Target.empty()) {
        W.Errno = errno != 0 ? errno : ENOENT;
        return W;
      }
      if (Target.front() == '/') {
        CloseFd(W.Folder);
        W.Folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (W.Folder < 0) {
          W.Errno = errno;
          return W;
        }
      }
      // A link to a folder, given with a "/" at its end, still names that folder.
      if (Target.back() == '/' && Last) Names.emplace_front(".");
      SplitInto(Names, Target, true);
      continue;
    }
    if (Last) {
      W.Name = Name;
      W.Exists = true;
      W.Info = Info;
      if (S_ISDIR(Info.st_mode)) W.Errno = EISDIR;
      return W;
    }
    if (!S_ISDIR(Info.st_mode)) {
      W.Errno = ENOTDIR;
      return W;
    }
    const int Next = ::openat(W.Folder, Name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Next < 0) {
      W.Errno = errno;
      return W;
    }
    CloseFd(W.Folder);
    W.Folder = Next;
  }
  W.Errno = EISDIR;  // "/" or "."
  return W;
}

// Why a save refuses the regular file Info describes; nullptr when it does not.
const char* RefusalOfFile(const struct stat& Info) {
  if ((Info.st_mode & 0222) == 0) return "sie ist schreibgesch\u00fctzt";
  if (Info.st_uid != ::geteuid() && ::geteuid() == 0) return "sie geh\u00f6rt einem anderen Benutzer";
  return nullptr;
}

std::string RefusalText(const std::string& Path, const char* Reason) {
  return "Die Datei \u00bb" + Path + "\u00ab kann nicht angelegt werden: " + Reason;
}

// Writes everything; a pipe whose reader has gone gives EPIPE, never SIGPIPE.
bool WriteAll(int Fd, const char* Data, size_t Size, bool MayBePipe, int& Error) {
  sigset_t Pipe, Old;
  if (MayBePipe) {
    sigemptyset(&Pipe);
    sigaddset(&Pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &Pipe, &Old);
  }
  bool Ok = true;
  while (Size > 0) {
    const ssize_t n = ::write(Fd, Data, Size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error = errno;
      Ok = false;
      break;
    }
    if (n == 0) {
      Error = ENOSPC;
      Ok = false;
      break;
    }
    Data += n;
    Size -= static_cast<size_t>(n);
  }
  if (MayBePipe) {
    if (!Ok && Error == EPIPE && !sigismember(&Old, SIGPIPE)) {
      // The SIGPIPE this thread got is taken here, before it is unblocked.
      const struct timespec Now {};
      while (sigtimedwait(&Pipe, nullptr, &Now) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &Old, nullptr);
  }
  return Ok;
}

}  // namespace

SaveFile::SaveFile(std::string Path, Options O) : FPath(std::move(Path)), FOptions(O) {}

SaveFile::~SaveFile() { Abandon(); }

void SaveFile::Abandon() {
  CloseFd(FFd);
  if (!FTemporary.empty() && FFolder >= 0) ::unlinkat(FFolder, FTemporary.c_str(), 0);
  FTemporary.clear();
  CloseFd(FFolder);
}

bool SaveFile::Fail(bool Creating, int Errno) {
  FError = "Die Datei \u00bb" + FPath + "\u00ab kann nicht " + (Creating ? "angelegt" : "geschrieben") +
           " werden: " + ErrnoText(Errno);
  FFailed = true;
  Abandon();
  return false;
}

std::string SaveFile::Refusal(const std::string& Path) {
  if (Path.empty()) return {};
  Walk W = WalkPath(Path);
  const char* Reason = W.Reason;
  if (Reason == nullptr && W.Errno == 0 && W.Exists && S_ISREG(W.Info.st_mode)) Reason = RefusalOfFile(W.Info);
  CloseFd(W.Folder);
  return Reason != nullptr ? RefusalText(Path, Reason) : std::string();
}

bool SaveFile::Refuse(const char* Reason) {
  FError = RefusalText(FPath, Reason);
  FFailed = true;
  Abandon();
  return false;
}

bool SaveFile::Open() {
  if (FOpened || FFailed) return false;
  FOpened = true;
  if (FPath.empty()) return Fail(true, ENOENT);

  Walk W = WalkPath(FPath);
  FFolder = W.Folder;
  if (W.Reason != nullptr) return Refuse(W.Reason);
  if (W.Errno != 0) return Fail(true, W.Errno);
  FBase = W.Name;

  if (W.Magic) return OpenInPlace(false, true);
  if (W.Exists && !S_ISREG(W.Info.st_mode)) return OpenInPlace(false, false);
  if (W.Exists) {
    if (const char* Reason = RefusalOfFile(W.Info)) return Refuse(Reason);
    if (::faccessat(FFolder, FBase.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return Fail(true, errno);
    if (W.Info.st_uid != ::geteuid()) return OpenInPlace(true, false);  // a rename could not keep its owner
    if (W.Info.st_nlink > 1) return OpenInPlace(true, false);
  }

  // A temporary file beside the target; the folder is opened to create it
  // and, after the rename, to flush the folder itself.
  const int Folder = ::openat(FFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Folder < 0) return Fail(true, errno);
  CloseFd(FFolder);
  FFolder = Folder;
  const std::string Stem = "." + FBase.substr(0, 200) + ".";  // within NAME_MAX
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint64_t Seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  (static_cast<uint64_t>(::getpid()) << 32) ^ reinterpret_cast<uintptr_t>(this);
  for (int Try = 0; Try < 100 && FFd < 0; ++Try) {
    std::string Name = Stem;
    for (int i = 0; i < 6; ++i) {
      Seed = Seed * 6364136223846793005ULL + 1442695040888963407ULL;
      Name += Letters[(Seed >> 33) % (sizeof Letters - 1)];
    }
    FFd = ::openat(FFolder, Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FFd >= 0) {
      FTemporary = Name;
    } else if (errno != EEXIST) {
      return Fail(true, errno);
    }
  }
  if (FFd < 0) return Fail(true, EEXIST);

  // The file gets the permissions of the file it replaces, or those of a
  // file newly created.
  if (W.Exists) {
    (void)::fchown(FFd, W.Info.st_uid, W.Info.st_gid);  // kept where allowed
    (void)::fchmod(FFd, W.Info.st_mode & 07777);
  } else {
    (void)::fchmod(FFd, NewFileMode());
  }
  return true;
}

bool SaveFile::OpenInPlace(bool Regular, bool Magic) {
  FInPlace = true;
  // O_NONBLOCK: a named pipe without a reader does not block the open (it
  // fails with ENXIO); it is tried again until the wait is over.
  const int Flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (Magic ? 0 : O_NOFOLLOW);
  const auto Until = std::chrono::steady_clock::now() + FOptions.ReaderWait;
  const auto IsFifo = [this] {
    struct stat Info {};
    return ::fstatat(FFolder, FBase.c_str(), &Info, 0) == 0 && S_ISFIFO(Info.st_mode);
  };
  for (;;) {
    FFd = ::openat(FFolder, FBase.c_str(), Flags);
    if (FFd >= 0 || errno != ENXIO || !IsFifo()) break;
    if (std::chrono::steady_clock::now() >= Until) return Refuse("an der benannten Pipe liest niemand");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (FFd < 0) return Fail(true, errno);
  struct stat Info {};
  if (::fstat(FFd, &Info) != 0) return Fail(true, errno);
  FRegular = S_ISREG(Info.st_mode);
  if (S_ISDIR(Info.st_mode)) return Fail(true, EISDIR);
  if (!Regular && FRegular) {
    // A link of /proc to a regular file: the same rules as for any file.
    if (const char* Reason = RefusalOfFile(Info)) return Refuse(Reason);
  }
  // From here on, writes wait as writes do.
  const int Now = ::fcntl(FFd, F_GETFL);
  if (Now >= 0) (void)::fcntl(FFd, F_SETFL, Now & ~O_NONBLOCK);
  return true;
}

bool SaveFile::Write(const char* Data, size_t Size) {
  if (FFailed || FFd < 0) return false;
  int Error = 0;
  if (!WriteAll(FFd, Data, Size, !FRegular, Error)) return Fail(false, Error);
  FWritten += Size;
  return true;
}

bool SaveFile::Commit() {
  if (FFailed || FFd < 0) return false;
  if (FInPlace) {
    // A regular file written in place loses what lay beyond the new content.
    if (FRegular && (::ftruncate(FFd, static_cast<off_t>(FWritten)) != 0 || ::fsync(FFd) != 0))
      return Fail(false, errno);
    const int Fd = FFd;
    FFd = -1;
    if (::close(Fd) != 0 && errno != EINTR) return Fail(false, errno);
    CloseFd(FFolder);
    return true;
  }
  if (::fsync(FFd) != 0) return Fail(false, errno);
  const int Fd = FFd;
  FFd = -1;
  if (::close(Fd) != 0 && errno != EINTR) return Fail(false, errno);
  if (::renameat(FFolder, FTemporary.c_str(), FFolder, FBase.c_str()) != 0) return Fail(false, errno);
  FTemporary.clear();
  // Make the rename itself durable; the new file is in place whatever this gives.
  (void)::fsync(FFolder);
  CloseFd(FFolder);
  return true;
}

}  // namespace velmar
