#pragma once
// Saving a trace: plain text (each line ended by CR LF) or RTF (a colour
// table of the four kinds, the display's font, every special character
// escaped). A save writes a temporary file in the target's folder and
// renames it over the target only when the whole file is written, so a
// failed save leaves an earlier file of that name untouched.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmar {

// What a save writes: a source calls the visitor for every line, in order
// (kind and Windows-1252 text, no line end), so that no save needs the
// whole text in memory.
using TraceLineVisitor = std::function<void(uint8_t Kind, std::string_view Text)>;
using TraceLineSource = std::function<void(const TraceLineVisitor& Visit)>;

struct RtfFont {
  // UTF-8. Characters RTF would read as structure (\ { } ;) and control
  // characters are dropped; an empty name becomes "Courier New".
  std::string Name = "DejaVu Sans Mono";
  int HalfPoints = 16;  // 8 pt; kept within 2 to 32767
};

// Both return true on success; on failure Error holds a German message
// (UTF-8) that names the file and the system's reason:
//   "Die Datei »PATH« kann nicht angelegt werden: REASON" when no file can be
//   made in the target's folder, and
//   "Die Datei »PATH« kann nicht geschrieben werden: REASON" when writing,
//   flushing or the final rename fails.
// The temporary file is removed on every failure. A new file gets the
// permissions any newly created file gets (0666 less the umask); a replaced
// file keeps its permissions (and its owner, where allowed). A symbolic link
// is followed: the file it names is replaced, the link stays. A target that
// is not a regular file (a pipe, a device) is written in place.
bool SaveTraceAsText(const TraceLineSource& Lines, const std::string& Path, std::string& Error);
bool SaveTraceAsRtf(const TraceLineSource& Lines, const std::string& Path, const RtfFont& Font, std::string& Error);

// Any other file through the same save (the same temporary file, rename,
// permissions, links and messages): the source hands the file's octets to
// the sink piece by piece, in order (the frames as pcapng).
using OctetSink = std::function<void(std::string_view Octets)>;
using OctetSource = std::function<void(const OctetSink& Put)>;
bool SaveOctets(const OctetSource& Octets, const std::string& Path, std::string& Error);

// The document bodies, for tests and for writers other than files.
std::string TraceToText(const TraceLineSource& Lines);
std::string TraceToRtf(const TraceLineSource& Lines, const RtfFont& Font);

}  // namespace velmar
