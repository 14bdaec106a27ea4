// TLayer3::CauseText: English texts of the Q.850 cause values.
//
// A constexpr table of {value, text} rows in ascending value order, looked up
// by binary search; a value without a row gets "Unknown (0x" and the value as
// an unsigned 32-bit number in upper-case hexadecimal, at least four digits,
// then ")". The texts are shown exactly as written here, including
// the deliberately short forms of 30, 53, 55, 87 and 90.
#include <algorithm>
#include <array>

#include "protocol/Layer3.h"

namespace velmar {

namespace {

using layer3::CauseEntry;

// Q.850 cause values in decimal (hexadecimal beside each).
constexpr std::array<CauseEntry, 67> CauseEntries = {{
    {1, "Unallocated (unassigned) number"},                                                          // 0x01
    {2, "No route to specified transit network"},                                                    // 0x02
    {3, "No route to destination"},                                                                  // 0x03
    {4, "Send special information tone"},                                                            // 0x04
    {5, "Misdialled trunk prefix"},                                                                  // 0x05
    {6, "Channel unacceptable"},                                                                     // 0x06
    {7, "Call awarded and being delivered in an established channel"},                               // 0x07
    {8, "Preemption"},                                                                               // 0x08
    {9, "Preemption -- circuit reserved for reuse"},                                                 // 0x09
    {16, "Normal call clearing"},                                                                    // 0x10
    {17, "User busy"},                                                                               // 0x11
    {18, "No user responding"},                                                                      // 0x12
    {19, "No answer from user (user alerted)"},                                                      // 0x13
    {20, "Subscriber absent"},                                                                       // 0x14
    {21, "Call rejected"},                                                                           // 0x15
    {22, "Number changed"},                                                                          // 0x16
    {26, "Non-selected user clearing"},                                                              // 0x1A
    {27, "Destination out of order"},                                                                // 0x1B
    {28, "Invalid number format (address incomplete)"},                                              // 0x1C
    {29, "Facility rejected"},                                                                       // 0x1D
    {30, "Response to"},                                                                             // 0x1E
    {31, "Normal, unspecified"},                                                                     // 0x1F
    {34, "No circuit/channel available"},                                                            // 0x22
    {38, "Network out of order"},                                                                    // 0x26
    {39, "Permanent frame mode connection out of service"},                                          // 0x27
    {40, "Permanent frame mode connection operational"},                                             // 0x28
    {41, "Temporary failure"},                                                                       // 0x29
    {42, "Switching equipment congestion"},                                                          // 0x2A
    {43, "Access information discarded"},                                                            // 0x2B
    {44, "Requested circuit/channel not available"},                                                 // 0x2C
    {46, "Precedence call blocked"},                                                                 // 0x2E
    {47, "Resource unavailable, unspecified"},                                                       // 0x2F
    {49, "Quality of service unavailable"},                                                          // 0x31
    {50, "Requested facility not subscribed"},                                                       // 0x32
    {53, "Outgoing calls barred within"},                                                            // 0x35
    {55, "Incoming calls barred within"},                                                            // 0x37
    {57, "Bearer capability not authorized"},                                                        // 0x39
    {58, "Bearer capability not presently available"},                                               // 0x3A
    {62, "Inconsistency in designated outgoing access information and subscriber class"},            // 0x3E
    {63, "Service or option not available, unspecified"},                                            // 0x3F
    {65, "Bearer capability not implemented"},                                                       // 0x41
    {66, "Channel type not implemented"},                                                            // 0x42
    {69, "Requested facility not implemented"},                                                      // 0x45
    {70, "Only restricted digital information bearer capability is available"},                      // 0x46
    {79, "Service or option not implemented, unspecified"},                                          // 0x4F
    {81, "Invalid call reference value"},                                                            // 0x51
    {82, "Identified channel does not exist"},                                                       // 0x52
    {83, "A suspended call exists, but this call identity does not"},                                // 0x53
    {84, "Call identity in use"},                                                                    // 0x54
    {85, "No call suspended"},                                                                       // 0x55
    {86, "Call having the requested call identity has been cleared"},                                // 0x56
    {87, "User not member of"},                                                                      // 0x57
    {88, "Incompatible destination"},                                                                // 0x58
    {90, "Non-existent"},                                                                            // 0x5A
    {91, "Invalid transit network selection"},                                                       // 0x5B
    {95, "Invalid message, unspecified"},                                                            // 0x5F
    {96, "Mandatory information element is missing"},                                                // 0x60
    {97, "Message type non-existent or not implemented"},                                            // 0x61
    {98, "Message not compatible with call state or message type non-existent or not implemented"},  // 0x62
    {99, "Information element /parameter non-existent or not implemented"},                          // 0x63
    {100, "Invalid information element contents"},                                                   // 0x64
    {101, "Message not compatible with call state"},                                                 // 0x65
    {102, "Recovery on timer expiry"},                                                               // 0x66
    {103, "Parameter non-existent or not implemented, passed on"},                                   // 0x67
    {110, "Message with unrecognized parameter, discarded"},                                         // 0x6E
    {111, "Protocol error, unspecified"},                                                            // 0x6F
    {127, "Interworking, unspecified"},                                                              // 0x7F
}};

// Comparing neighbours is enough to prove the order of the whole table, since "less than" carries
// over from row to row. A duplicate fails as well as a misplaced row: with 46 placed before 44,
// the pair 46 >= 44 ends the check with false.
constexpr bool StrictlyAscending() {
  // Starts at 1 because each pass looks back at row i - 1. A table of one row or none would skip
  // the loop and count as ordered.
  for (size_t i = 1; i < CauseEntries.size(); ++i)
    if (CauseEntries[i - 1].Value >= CauseEntries[i].Value) return false;
  return true;
}
// An unsorted table would not crash the look-up but make it miss rows that exist, so the build
// stops here instead. This also catches an array size left larger than the number of rows: the
// spare rows at the end hold Value 0, and 127 >= 0 fails the check. When adding a row, raise the
// size and insert the row at its place by value.
static_assert(StrictlyAscending(), "the binary search needs ascending values without duplicates");

// Works in two passes: the digits are gathered lowest first, because that is how shifting yields
// them, and then copied out in reverse. Cause 10 gives "Unknown (0x000A)". Cause -1, which an
// event carries when the message had no cause value, gives "Unknown (0xFFFFFFFF)".
ByteString UnknownCauseText(int32_t Cause) {
  constexpr char HexDigits[] = "0123456789ABCDEF";
  // Eight is the most a 32-bit value can need at four bits per digit, and the padding stops at
  // four, so the buffer cannot overflow. It is not NUL-terminated; count alone says how much of it
  // is filled.
  char digits[8];
  size_t count = 0;
  // The shift below must bring in zeros from the left. On a signed negative value it would keep
  // copying the sign bit, the value would never reach 0 and the loop would run past the end of
  // digits.
  uint32_t pattern = static_cast<uint32_t>(Cause);
  // Cause 300 is 0x12C: the passes store C, 2 and 1, then the padding adds one 0, which reads
  // "012C" once reversed. For 0 the body still runs once and stores a single 0, and the padding
  // supplies the other three.
  do {
    digits[count++] = HexDigits[pattern & 0xF];
    pattern >>= 4;
  } while (pattern != 0);
  while (count < 4) digits[count++] = '0';

  ByteString text = "Unknown (0x";
  // The index counts from count down to 1 and reads one below itself. Being unsigned, it could not
  // drop below 0 to end a loop that tested for i >= 0.
  for (size_t i = count; i > 0; --i) text.push_back(digits[i - 1]);
  text.push_back(')');
  return text;
}

}  // namespace

// The span refers to the constant table itself, which lives as long as the program, so callers may
// keep it and the text views in its rows.
std::span<const CauseEntry> layer3::CauseTable() { return CauseEntries; }

// Depends only on its argument and not on FText, so it may be called at any time, before or after
// a DecodeMessage. The value must come without the extension bit (bit 8) of its octet: 16 finds
// "Normal call clearing", while 0x90 has no row and gives "Unknown (0x0090)".
ByteString TLayer3::CauseText(int32_t Cause) const {
  // Finds the first row whose value is not below Cause, which need not be an exact match: 23 lands
  // on the row of 26, and 0 on the row of 1. The comparison takes the row first and the searched
  // value second, as lower_bound requires.
  const auto row = std::lower_bound(CauseEntries.begin(), CauseEntries.end(), Cause,
                                    [](const CauseEntry& Entry, int32_t Value) { return Entry.Value < Value; });
  // The end test must come first: for 128 or more no row qualifies, and the end position must not
  // be dereferenced. The equality test then turns away values that fall in a gap, such as 23. The
  // text is copied, so the caller owns the result.
  if (row != CauseEntries.end() && row->Value == Cause) return ByteString(row->Text);
  return UnknownCauseText(Cause);
}

}  // namespace velmar
