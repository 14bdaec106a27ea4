#pragma once
// The complete decode of one D-channel frame, for the details pane and
// velmar-trace --details: a tree of named fields, each with the octets of the
// frame it was read from, its value and what the value means.
//
// It stands beside the trace-line decoders (TLayer2, TLayer3) and changes
// nothing of them: those fire their seventeen plus eleven events for the
// lines, this one names every octet of the frame. Q.921 (address, control in
// modulo 128 and the single-octet U forms, FRMR and XID information), TEI
// management (Q.921 5.3), the Q.931 header with every Q.931 and Q.932 message
// type, every information element of codeset 0 (Q.931 4.5, Q.932) with the
// shifts to the other codesets, and the ROSE components of the Facility
// element (Q.932 8, ETSI EN 300 196) with the charging units of advice of
// charge (ETSI EN 300 182).
//
// Every octet is read through one ByteReader over the frame: no read reaches
// past its end. A field or element that is too short, an unknown element and
// octets left over are shown as their octets with a note; the decode never
// fails as a whole.
//
// Field keys are the display-filter names of the common network analysers
// where they have one (lapd.sapi, q931.cause_value, tei.msg...); the few
// fields they have no name for use a key of the same form. Values are the
// field's bits shifted down (a SAPI 63 is 63, a type of number "national" 2).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/TraceFrame.h"

namespace velmar {

enum class TDetailKind : uint8_t {
  Group,    // a node that only holds others (an element, a component)
  Integer,  // Number
  Boolean,  // Number 0 or 1
  Text,     // Text: digits, display text
  Octets,   // Text holds the octets themselves
  Present,  // a field without a value (sending complete)
};

struct TDetailField {
  uint16_t Depth = 0;    // 0 for the top nodes (Frame, LAPD, Q.931)
  std::string_view Key;  // display-filter name; empty where the node has none
  std::string Name;      // what a person reads: "SAPI", "Called party number"
  uint32_t Offset = 0;   // the first octet of the frame it covers, counted from 0
  uint32_t Length = 0;   // how many octets it covers (0: none, e.g. a missing octet)
  TDetailKind Kind = TDetailKind::Group;
  bool Hex = false;  // shown in hexadecimal (identifiers, message types)
  int64_t Number = 0;
  std::string Text;
  std::string Meaning;  // the value's meaning, e.g. "call control"
  std::string Note;     // what is wrong: too short, unknown, left over
};

struct TFrameDetails {
  uint64_t Number = 0;
  int64_t TimeUsec = 0;
  int32_t MessageDirection = 0;      // 1: sent by the network, 0: by the user
  std::string Octets;                // the frame, from the first address octet on
  std::vector<TDetailField> Fields;  // the tree in pre-order, by Depth

  // The first field with Key, or nullptr.
  const TDetailField* Find(std::string_view Key) const;
  // Every field with Key, in order.
  std::vector<const TDetailField*> FindAll(std::string_view Key) const;
};

// Decodes one frame. Never fails: what cannot be decoded is shown as octets.
TFrameDetails DecodeFrameDetails(const TraceFrame& Frame);

// The name of a Q.931 or Q.932 message type (Q.931 table 4-2, Q.932), such
// as "SETUP"; empty for a type that has none.
std::string_view Q931MessageTypeName(uint8_t Type);

// The value as the tree shows it: decimal or 0x.. hexadecimal, "yes"/"no",
// the text, octets as "0A 1B".
std::string DetailValueText(const TDetailField& Field);

// The value as DetailsJson writes it: 16, true, "72845", "0a:1b"; empty for a
// group.
std::string DetailJsonValue(const TDetailField& Field);

// The tree as indented text: "Frame 12" and then one line per field, two
// blanks per level, "Name: value (meaning) [octets]" and any note.
std::string DetailsText(const TFrameDetails& Details);

// One JSON object on one line (no line end): {"frame": N, "time": seconds
// since the epoch with microseconds, "direction": "network" or "user",
// "fields": {key: value...}}. Integers are numbers, booleans true/false,
// text strings, octets "0a:1b" strings; a key that occurs more than once is an
// array in order of appearance, q931.information_element always an array.
std::string DetailsJson(const TFrameDetails& Details);

// Writes each frame's details through a callback: the text tree or a JSON line.
class TDetailsWriter final : public FrameConsumer {
 public:
  enum class Format { Text, Json };
  using Write = std::function<void(std::string_view Text)>;
  TDetailsWriter(Format F, Write Out) : FFormat(F), FOut(std::move(Out)) {}
  void OnFrame(const TraceFrame& Frame) override;

 private:
  Format FFormat;
  Write FOut;
};

}  // namespace velmar
