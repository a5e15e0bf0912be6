#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvante {

// The digits of an Argentine national number (area code first, no trunk "0") without the
// mobile "15" that follows its area code, or nothing when no "15" follows it. Where the area
// code ends (2 to 4 digits) comes from libphonenumber's metadata. A "15" is only taken for
// the mobile prefix when a full-length number (10 digits) remains without it, so a short
// number is never cut further. Pure; any thread.
std::optional<std::string> without_15_after_area_code(std::string_view national);

// The identities that today's normaliser gives to the number an earlier one wrote as `entry`,
// other than `entry` itself; empty for an entry in today's form. The earlier normaliser kept
// the "15" after the area code ("+549341155550110" is now "+5493415550110") and the "0"
// after "+54" ("+54903415550117" is now "+5493415550117"). Pure; any thread.
std::vector<std::string> mended_identities(std::string_view entry);

// The number a fixed line is reached at on WhatsApp (a WhatsApp Business landline): "+54", the
// area code and the subscriber number, without the mobile "9" the identity of a full-length
// Argentine number carries. Any other number is returned as it is. Pure; any thread.
std::string landline_chat_number(std::string_view identity);

// An E.164 number as people write it ("+54 9 341 555-0110"), by libphonenumber's international
// format; returned as it is when it cannot be read as a number. Pure; any thread.
std::string readable_phone(std::string_view e164);

// Whether `entry` has a shape the earlier normaliser wrote otherwise ("+5490...", or "+549"
// and 12 digits or more): a cheap test for going through a whole suppression file, most of
// whose entries have neither.
inline bool may_be_written_the_earlier_way(std::string_view entry) {
    return entry.size() >= 16 ? entry.starts_with("+549") : entry.starts_with("+5490");
}

}  // namespace korvante
