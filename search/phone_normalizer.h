#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/contact.h"

namespace korvante {

// Every full-length Argentine number is written as a mobile number (with the "9").
inline constexpr bool ADD_9_FOR_MOBILE = true;

// Extension suffix removed before the digits are read where no complete number stands before
// the first word ("int. 22", "Ext 5", "x12", the "x" of "Fax ..."), in RE2 syntax. Digits are ASCII only; the white space class spells out the
// Unicode spaces because RE2's \s knows only the ASCII ones; a single closing line break
// is allowed after the digits.
inline constexpr std::string_view EXT_PAT =
    "(?i)(ext\\.?|int\\.?|x)"
    "[\\t\\n\\x{0B}\\f\\r \\x{1C}-\\x{1F}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}]*"
    "[0-9]+\\n?$";

// The ASCII digits of `s`, in order.
std::string only_digits(std::string_view s);

// The E.164 form ("+" and 11 or more digits) of a phone as a listing writes it, by
// Argentine numbering rules, or nothing when no usable number results. A complete number
// (area code and subscriber number, or a foreign number) ends at the first word after it, so
// an extension written after it in any form ("interno 22", "(int. 22)", "x22") is dropped, and
// of two numbers ("... / ...", "... o ...", "; ", ", ") the first is taken. A "15" after the
// area code is the mobile's in international form too ("+54 11 15-1234-5678"). Pure; any thread.
std::optional<std::string> normalize_phone_ar(std::string_view raw);

struct NormalizedPhone {
    std::string telefono;  // as normalize_phone_ar gives it
    LineType tipo_linea = LineType::Unknown;
};

// normalize_phone_ar together with how the number was given: a mobile when "+54" is followed
// by the "9" or the number holds a "15" (before or after the area code), a fixed line
// when a full-length Argentine number has neither, unknown for other countries and numbers
// shorter than area code and subscriber number together (10 digits).
std::optional<NormalizedPhone> normalize_phone_ar_with_type(std::string_view raw);

}  // namespace korvante
