#pragma once
// Saving a trace: plain text (each line ended by CR LF) or RTF (a colour
// table of the four kinds, the display's font, every special character
// escaped). The writers take the lines from whatever holds them, through a
// visitor; the file is written through SaveFile (util/SaveFile.h), so that a
// failed save leaves an earlier file of that name untouched.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmar {

struct RtfFont {
  // UTF-8. Characters RTF would read as structure (\ { } ;) and control
  // characters are dropped; an empty name becomes "Courier New".
  std::string Name = "DejaVu Sans Mono";
  int HalfPoints = 16;  // 8 pt; kept within 2 to 32767
};

// What a save writes: a source calls the visitor for every line, in order
// (kind and Windows-1252 text, no line end), so that no save needs the
// whole text in memory.
using TraceLineVisitor = std::function<void(uint8_t Kind, std::string_view Text)>;
using TraceLineSource = std::function<void(const TraceLineVisitor& Visit)>;

// Both return true on success; on failure Error holds SaveFile's German
// message (UTF-8), which names the file and the reason.
// In plain text, the octet 0x85 is written as "\x85" (like the octets the
// lines escape already): readers that take the text for Latin-1 or Unicode
// read it as NEL, a line break, which would split a line in two. RTF writes
// every octet above 0x7F as \'hh and needs nothing more.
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
