#pragma once
// The numbers of the pcapng format that the reader and the writer share:
// block types, the byte-order magic and the option codes used.
#include <cstdint>

namespace velmar::pcapng {

inline constexpr uint32_t SectionHeaderBlock = 0x0A0D0D0A;
inline constexpr uint32_t InterfaceDescriptionBlock = 1;
inline constexpr uint32_t ObsoletePacketBlock = 2;
inline constexpr uint32_t SimplePacketBlock = 3;
inline constexpr uint32_t EnhancedPacketBlock = 6;
inline constexpr uint32_t ByteOrderMagic = 0x1A2B3C4D;

inline constexpr unsigned OptEndOfOptions = 0;
inline constexpr unsigned ShbUserApplication = 4;  // in the section header
inline constexpr unsigned IfName = 2;              // in an interface description
inline constexpr unsigned IfDescription = 3;
inline constexpr unsigned IfTsResolution = 9;
inline constexpr unsigned IfTsOffset = 14;
inline constexpr unsigned EpbFlags = 2;  // in an enhanced packet block
inline constexpr uint32_t EpbInbound = 1;
inline constexpr uint32_t EpbOutbound = 2;

}  // namespace velmar::pcapng
