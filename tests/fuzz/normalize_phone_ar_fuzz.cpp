// Any text a listing could give as a phone: the normaliser answers nothing, or an E.164 text
// built from the input's own digits, together with how the number was given, which is only
// told for a full-length Argentine number. Its "15" after the area code is judged by
// libphonenumber, which sees these texts too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "search/phone_normalizer.h"

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw = korvante::fuzz::as_text(data, size);
    const std::optional<std::string> phone = korvante::normalize_phone_ar(raw);
    const std::optional<korvante::NormalizedPhone> typed = korvante::normalize_phone_ar_with_type(raw);
    FUZZ_CHECK(phone.has_value() == typed.has_value() && (!phone || *phone == typed->telefono),
               "the number with its line type is the number alone");
    if (!phone)
        return 0;
    FUZZ_CHECK(phone->size() >= 12 && phone->front() == '+', "a result is '+' and at least 11 digits");
    FUZZ_CHECK(std::all_of(phone->begin() + 1, phone->end(), is_ascii_digit),
               "nothing but ASCII digits follows the '+'");
    // Only the country code "54" and the mobile "9" are ever added; every other digit is one
    // of the input's.
    const auto input_digits = static_cast<std::size_t>(std::count_if(raw.begin(), raw.end(), is_ascii_digit));
    FUZZ_CHECK(phone->size() - 1 <= input_digits + 3, "at most three digits more than the input holds");
    // Mobile or fixed: "+54", the mobile "9", area code and subscriber number (10 digits).
    FUZZ_CHECK(typed->tipo_linea == korvante::LineType::Unknown || (phone->starts_with("+549") && phone->size() >= 14),
               "a line type only for a full-length Argentine number");
    return 0;
}
