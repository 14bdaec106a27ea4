#pragma once
// Saving a trace: plain text (each line ended by CR LF) or RTF (a colour
// table of the four kinds, the display's font, every special character
// escaped). A save writes a temporary file in the target's folder and
// renames it over the target only when the whole file is written, so a
// failed save leaves an earlier file of that name untouched.
#include <string>
#include <string_view>

#include "trace/TraceStore.h"

namespace velmar {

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
bool SaveTraceAsText(const TraceStore& Store, const std::string& Path, std::string& Error);
bool SaveTraceAsRtf(const TraceStore& Store, const std::string& Path, const RtfFont& Font, std::string& Error);

// The document bodies, for tests and for writers other than files.
std::string TraceToText(const TraceStore& Store);
std::string TraceToRtf(const TraceStore& Store, const RtfFont& Font);

}  // namespace velmar
