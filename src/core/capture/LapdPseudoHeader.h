#pragma once
// The 16-octet LINUX_LAPD pseudo-header as the project writes it (pcap and
// pcapng alike): the capturing station on the user side (address octet 0
// zero, one address octet), packet type 0 for a frame the network side sent
// (received by the station) and 4 for one the user side sent (sent by it),
// ARPHRD_NONE, protocol 0x0030 (LAPD). CaptureReader reads it back.
#include <cstddef>
#include <cstdint>

#include "util/Bytes.h"

namespace velmar {

inline constexpr size_t LapdPseudoHeaderLength = 16;

inline void PutLapdPseudoHeader(ByteWriter& Out, int32_t MessageDirection) {
  Out.Be16(MessageDirection != 0 ? 0 : 4);  // to the user-side station / sent by it
  Out.Be16(0xFFFE);                         // ARPHRD_NONE
  Out.Be16(1);                              // one address octet; 0: the station is on the user side
  Out.Zeros(8);
  Out.Be16(0x0030);  // ETH_P_LAPD
}

}  // namespace velmar
