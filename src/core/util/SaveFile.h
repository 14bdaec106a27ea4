#pragma once
// Saving a file so that a failed save leaves an earlier file of that name
// as it was: the content goes into a temporary file in the target's folder,
// which is flushed to the disk and renamed over the target only when all of
// it is written (what QSaveFile does, without Qt).
//
// The target is found by walking its path one name at a time through
// folder descriptors, so that what is checked is what is written:
//  - A symbolic link is followed, and the file it names is replaced; the
//    link stays. A link in a world-writable folder with the sticky bit
//    (such as /tmp) is followed only when it belongs to the one saving or
//    to the folder's owner, the rule of the kernel's protected_symlinks,
//    applied whatever that setting is: nobody can lead a save (root's
//    least of all) through a link planted there onto a file of theirs.
//  - A link that names no file yet (dangling) gets that file created.
//  - A file with more than one name (hard links) is written in place, so
//    that every name keeps seeing the new content; this save is not atomic.
//  - A file that is not a regular file (a named pipe, a terminal, a device,
//    /dev/stdout and /proc/self/fd/N whatever stands behind them) is written
//    in place. A named pipe is waited for until a reader comes, for at most
//    Options::ReaderWait. A reader that goes away mid-way fails the save
//    (no SIGPIPE).
//  - A read-only file (no write permission for anybody) is never replaced,
//    nor is a file the user may not write. Run as root, a file of another
//    user is not replaced either; a user other than root writes another
//    user's file that they may write in place, so that it keeps its owner.
// A replaced file keeps its permissions and, where allowed, its owner; a
// new file gets 0666 less the umask.
//
// Every message is German (UTF-8), names the file as given and ends in the
// reason:
//   "Die Datei »PATH« kann nicht angelegt werden: REASON" when the target
//   cannot be reached or refused, or no file can be made in its folder;
//   "Die Datei »PATH« kann nicht geschrieben werden: REASON" when writing,
//   flushing or the final rename fails.
// One object, one save, used from one thread.
#include <chrono>
#include <cstddef>
#include <string>

namespace velmar {

class SaveFile {
 public:
  struct Options {
    std::chrono::milliseconds ReaderWait{5000};  // for a named pipe without a reader
  };

  explicit SaveFile(std::string Path) : SaveFile(std::move(Path), Options{}) {}
  SaveFile(std::string Path, Options O);
  // A save not committed is abandoned: its temporary file is removed.
  ~SaveFile();
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;

  // Finds the target and opens what is written. False with Error() set.
  bool Open();
  // Appends; false with Error() set on the first failure, after which
  // nothing more is written.
  bool Write(const char* Data, size_t Size);
  // Flushes and puts the file in place. False with Error() set; the
  // temporary file is then removed and an earlier file left as it was.
  bool Commit();

  // The message a save to Path would be refused with because of what the
  // target is (read-only, another user's as root, another user's link in a
  // sticky folder); empty when it is not refused for that. Nothing is made.
  static std::string Refusal(const std::string& Path);

  const std::string& Error() const { return FError; }
  // True when the target is written in place (see above).
  bool InPlace() const { return FInPlace; }

 private:
  bool Fail(bool Creating, int Errno);
  bool Refuse(const char* Reason);
  bool OpenInPlace(bool Regular, bool Magic);
  void Abandon();

  std::string FPath;
  Options FOptions;
  std::string FError;
  int FFolder = -1;   // the target's folder
  std::string FBase;  // the target's name in it
  std::string FTemporary;
  int FFd = -1;
  bool FInPlace = false;
  bool FRegular = true;  // the file written is a regular file
  size_t FWritten = 0;
  bool FOpened = false;
  bool FFailed = false;
};

}  // namespace velmar
