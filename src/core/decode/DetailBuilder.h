#pragma once
// The pieces the parts of the detail decoder share: a cursor (a ByteReader
// that knows where its octets sit in the frame), the builder that appends
// fields to the tree, and value/text tables.
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "decode/FrameDetails.h"
#include "util/Bytes.h"

namespace velmar::details {

// A reader over some octets of the frame; Offset() is the frame offset of the
// next octet.
class TCursor {
 public:
  TCursor(ByteReader Reader, size_t Base) : FReader(Reader), FBase(Base) {}
  size_t Offset() const { return FBase + FReader.Position(); }
  size_t Remaining() const { return FReader.Remaining(); }
  bool AtEnd() const { return FReader.AtEnd(); }
  // The next octet; false (nothing consumed) at the end.
  bool Next(uint8_t& Out) {
    if (!FReader.Has(1)) return false;
    Out = FReader.U8();
    return true;
  }
  bool Peek(uint8_t& Out) const { return FReader.PeekAt(FReader.Position(), Out); }
  // Count octets, or nothing (none consumed) when fewer are left; the reader
  // below never enters its failed state, so every later read still works.
  ByteView Take(size_t Count) { return FReader.Has(Count) ? FReader.Bytes(Count) : ByteView{}; }
  ByteView Rest() { return FReader.Rest(); }
  // A cursor over the next Count octets (fewer if fewer are left), consumed here.
  TCursor Sub(size_t Count) {
    const size_t Start = Offset();
    if (Count > Remaining()) Count = Remaining();
    return TCursor(FReader.Sub(Count), Start);
  }

 private:
  ByteReader FReader;
  size_t FBase;
};

// {value, text} rows of a field's vocabulary.
struct TValueName {
  int Value;
  std::string_view Text;
};
using TNames = std::span<const TValueName>;
std::string_view NameOf(TNames Names, int Value);  // empty without a row

// The value of Mask's bits of Octet, shifted down.
inline int Bits(uint8_t Octet, uint8_t Mask) { return (Octet & Mask) >> std::countr_zero(Mask); }

class TBuilder {
 public:
  explicit TBuilder(TFrameDetails& Out) : FOut(Out) {}

  // A node at the current depth; returns its index.
  size_t Add(TDetailKind Kind, std::string_view Key, std::string Name, size_t Offset, size_t Length);
  TDetailField& At(size_t Index) { return FOut.Fields[Index]; }
  TDetailField& Last() { return FOut.Fields.back(); }
  size_t Count() const { return FOut.Fields.size(); }
  // Octets From to End (exclusive) of the frame; empty where out of range.
  ByteView Span(size_t From, size_t End) const {
    const ByteView All(FOut.Octets);
    if (From > End || End > All.size()) return {};
    return All.substr(From, End - From);
  }

  TDetailField& Integer(std::string_view Key, std::string Name, size_t Offset, size_t Length, int64_t Value,
                        TNames Names = {}, bool Hex = false);
  TDetailField& Boolean(std::string_view Key, std::string Name, size_t Offset, bool Value, std::string_view IfSet = {},
                        std::string_view IfClear = {});
  TDetailField& Text(std::string_view Key, std::string Name, size_t Offset, ByteView Value);
  TDetailField& Octets(std::string_view Key, std::string Name, size_t Offset, ByteView Value, std::string Note = {});
  // A bit field of one octet at Offset: Mask's bits shifted down, named from Names.
  TDetailField& Field(std::string_view Key, std::string Name, size_t Offset, uint8_t Octet, uint8_t Mask,
                      TNames Names = {}, bool Hex = false) {
    return Integer(Key, std::move(Name), Offset, 1, Bits(Octet, Mask), Names, Hex);
  }
  TDetailField& Flag(std::string_view Key, std::string Name, size_t Offset, uint8_t Octet, uint8_t Mask,
                     std::string_view IfSet = {}, std::string_view IfClear = {}) {
    return Boolean(Key, std::move(Name), Offset, (Octet & Mask) != 0, IfSet, IfClear);
  }
  // A note on a node of its own: "what" is missing, at Offset.
  void Missing(std::string Name, size_t Offset, std::string Note);
  // The rest of Cursor as octets with a note (nothing when it is empty).
  void LeftOver(TCursor& Cursor, std::string Note);

  // Nodes added while a TGroup lives are its children.
  class TGroup {
   public:
    TGroup(TBuilder& B, size_t Index) : FB(B), FIndex(Index) { ++FB.FDepth; }
    ~TGroup() { --FB.FDepth; }
    TGroup(const TGroup&) = delete;
    TGroup& operator=(const TGroup&) = delete;
    TDetailField& Node() { return FB.At(FIndex); }
    size_t Index() const { return FIndex; }
    // Sets the node's octet range to end at End (exclusive).
    void EndAt(size_t End) {
      TDetailField& N = Node();
      N.Length = End > N.Offset ? static_cast<uint32_t>(End - N.Offset) : 0;
    }

   private:
    TBuilder& FB;
    size_t FIndex;
  };
  TGroup Group(std::string Name, size_t Offset, size_t Length, std::string_view Key = {}) {
    return TGroup(*this, Add(TDetailKind::Group, Key, std::move(Name), Offset, Length));
  }

 private:
  TFrameDetails& FOut;
  uint16_t FDepth = 0;
};

// "0A": an octet in two upper-case hexadecimal digits.
std::string Hex2(unsigned Octet);

// Octets as printable text: IA5 characters as they are, anything else as \xHH.
std::string PrintableText(ByteView Octets);

// The parts of the decoder, each appending to the builder.
void DecodeLapd(TBuilder& B, TCursor Frame, int32_t MessageDirection);
void DecodeTeiManagement(TBuilder& B, TCursor Info);
void DecodeLayer3(TBuilder& B, TCursor Message, int32_t MessageDirection);
// The contents of one codeset-0 element (after identifier and length);
// false when the element is unknown.
// Element is the index of the element's node (its meaning may be set).
bool DecodeElement(TBuilder& B, uint8_t Identifier, TCursor Contents, size_t Element);
std::string_view ElementName(uint8_t Identifier);
void DecodeFacility(TBuilder& B, TCursor& Contents);

// The Q.850 cause text the trace lines show for Value.
std::string CauseText(int Value);

}  // namespace velmar::details
