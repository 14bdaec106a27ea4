#pragma once
// Writing LAPD frames as pcapng, frame by frame, for a reader that watches
// the file grow or reads a pipe (velmar-trace --write, velmar-extcap).
//
// The file: one section header block (little-endian, section length
// unknown, the writing program in shb_userappl), one interface description
// block of link type 177 (LINUX_LAPD) naming the source (if_name,
// if_description) with microsecond timestamps (if_tsresol 6), then one
// enhanced packet block per frame: the LINUX_LAPD pseudo-header with the
// capturing station on the user side (packet type 0 for a frame of the
// network side, 4 for one of the user side; see LapdPseudoHeader.h), then
// the frame, and the direction once more in epb_flags (inbound, outbound).
//
// Each block goes out with one write(2) of its own, straight to the
// descriptor with no buffer in between: a reader sees every frame as soon
// as Write returns, and a program ended by a signal between two frames
// leaves a valid file. A write cut short by a signal is completed.
//
// A pipe or FIFO whose reader has gone fails with EPIPE, which the program
// sees only when it ignores SIGPIPE (velmar-trace and velmar-extcap do);
// ReaderGone() then tells that end from other write errors.
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/ByteString.h"
#include "trace/TraceFrame.h"

namespace velmar {

class PcapngWriter final : public FrameConsumer {
 public:
  struct Source {
    std::string Name;         // if_name: what the frames come from ("CAPI", a file name)
    std::string Description;  // if_description, may be empty
    std::string Application;  // shb_userappl, may be empty
  };
  // Frames longer than this (with the pseudo-header) are refused; it is the
  // snapshot length of the interface.
  static constexpr uint32_t SnapLength = 262144;

  // Creates (or empties) Path; "-" is standard output. On failure returns
  // nullptr and sets Error to a German message naming the file and why.
  static std::unique_ptr<PcapngWriter> Create(const std::string& Path, const Source& From, std::string& Error);
  // Writes to an open descriptor, which stays open (a FIFO opened by the
  // caller, standard output). Subject names it in messages ("Die Datei »x«").
  static std::unique_ptr<PcapngWriter> OnDescriptor(int Fd, std::string Subject, const Source& From,
                                                    std::string& Error);
  ~PcapngWriter() override;

  // False, with nothing written, for a frame longer than the snapshot length
  // or a time before 1970 (counted in FramesRefused; the writer goes on);
  // false as well once a write has failed (the writer stops; see Error).
  bool Write(int64_t TimeUsec, int32_t MessageDirection, ByteView Frame);
  void OnFrame(const TraceFrame& Frame) override { Write(Frame.TimeUsec, Frame.MessageDirection, Frame.Octets); }

  // The octets of the file for a writer of the caller's own (a save that
  // writes a whole file at once): the section and interface blocks, and one
  // frame's block, appended to Out. AppendFrame appends nothing and returns
  // false for a frame that Write would refuse.
  static void AppendHead(std::string& Out, const Source& From);
  static bool AppendFrame(std::string& Out, int64_t TimeUsec, int32_t MessageDirection, ByteView Frame);

  // Closes a file it opened; false when a write had failed (see Error).
  bool Close();
  bool Failed() const { return FFailed; }
  // The failed write met a pipe or FIFO without a reader.
  bool ReaderGone() const { return FReaderGone; }
  const std::string& Error() const { return FError; }
  uint64_t FramesWritten() const { return FFramesWritten; }
  uint64_t FramesRefused() const { return FFramesRefused; }

 private:
  PcapngWriter() = default;
  bool Begin(const Source& From);
  bool WriteBlock();
  int FFd = -1;
  bool FOwnsFd = false;
  bool FFailed = false;
  bool FReaderGone = false;
  std::string FSubject;
  std::string FError;
  std::string FBlock;  // the block being written, its buffer reused
  uint64_t FFramesWritten = 0;
  uint64_t FFramesRefused = 0;
};

}  // namespace velmar
