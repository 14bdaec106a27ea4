#pragma once
// Constants shared by the decoders: the record terminator of the tagged field
// text and every tag that a decoder writes. No code, no state.
#include <string_view>

namespace velmar {

// "{EOT}" followed by CR LF ends every record.
inline constexpr std::string_view EOT = "{EOT}\r\n";

// Written by both decoders.
inline constexpr std::string_view TAG_MESSAGE_DIRECTION = "{MESSAGE_DIRECTION}";
inline constexpr std::string_view TAG_MESSAGE_TYPE = "{MESSAGE_TYPE}";

// Q.921 frame (Layer2).
inline constexpr std::string_view TAG_SAPI = "{SAPI}";
inline constexpr std::string_view TAG_COMMAND_RESPONSE_FIELD = "{COMMAND_RESPONSE_FIELD}";
inline constexpr std::string_view TAG_TEI = "{TEI}";

// Q.931 header (Layer3).
inline constexpr std::string_view TAG_PROTOCOL_DISCRIMINATOR = "{PROTOCOL_DISCRIMINATOR}";
inline constexpr std::string_view TAG_CALL_REFERENCE_DIRECTION = "{CALL_REFERENCE_DIRECTION}";
inline constexpr std::string_view TAG_CALL_REFERENCE_VALUE = "{CALL_REFERENCE_VALUE}";

// Q.931 information elements (Layer3). The spelling "STANDART" is the tag's own.
inline constexpr std::string_view TAG_CAUSE_CODING_STANDART = "{CAUSE_CODING_STANDART}";
inline constexpr std::string_view TAG_CAUSE_LOCATION = "{CAUSE_LOCATION}";
inline constexpr std::string_view TAG_CAUSE_RECOMMENDATION = "{CAUSE_RECOMMENDATION}";
inline constexpr std::string_view TAG_CAUSE_CLASS = "{CAUSE_CLASS}";
inline constexpr std::string_view TAG_CAUSE_VALUE = "{CAUSE_VALUE}";
inline constexpr std::string_view TAG_NOTIFICATION_DESCRIPTION = "{NOTIFICATION_DESCRIPTION_TAG}";
inline constexpr std::string_view TAG_DATE = "{DATE}";
inline constexpr std::string_view TAG_TIME = "{TIME}";
inline constexpr std::string_view TAG_CALLING_PARTY_NUMBER_TYPE_OF_NUMBER = "{CALLING_PARTY_NUMBER_TYPE_OF_NUMBER}";
inline constexpr std::string_view TAG_CALLING_PARTY_NUMBER_NUMBERING_PLAN = "{CALLING_PARTY_NUMBER_NUMBERING_PLAN}";
inline constexpr std::string_view TAG_CALLING_PARTY_NUMBER_PRESENTATION_INDICATOR =
    "{CALLING_PARTY_NUMBER_PRESENTATION_INDICATOR}";
inline constexpr std::string_view TAG_CALLING_PARTY_NUMBER_SCREENING_INDICATOR =
    "{CALLING_PARTY_NUMBER_SCREENING_INDICATOR}";
inline constexpr std::string_view TAG_CALLING_PARTY_NUMBER_VALUE = "{CALLING_PARTY_NUMBER_VALUE}";
inline constexpr std::string_view TAG_CALLED_PARTY_NUMBER_TYPE_OF_NUMBER = "{CALLED_PARTY_NUMBER_TYPE_OF_NUMBER}";
inline constexpr std::string_view TAG_CALLED_PARTY_NUMBER_NUMBERING_PLAN = "{CALLED_PARTY_NUMBER_NUMBERING_PLAN}";
inline constexpr std::string_view TAG_CALLED_PARTY_NUMBER_VALUE = "{CALLED_PARTY_NUMBER_VALUE}";

}  // namespace velmar
