#include "search/phone_normalizer.h"

#include <re2/re2.h>

#include <utility>

#include "records/phone_identity.h"

namespace korvante {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

const RE2& ext_pattern() {
    static const RE2 pattern{re2::StringPiece(EXT_PAT.data(), EXT_PAT.size())};
    return pattern;
}

std::string without_extension(std::string_view raw) {
    const RE2& pattern = ext_pattern();
    re2::StringPiece input(raw.data(), raw.size());
    re2::StringPiece match;
    if (!pattern.Match(input, 0, input.size(), RE2::UNANCHORED, &match, 1))
        return std::string(raw);
    const auto begin = static_cast<std::size_t>(match.data() - raw.data());
    std::string kept(raw.substr(0, begin));
    kept.append(raw.substr(begin + match.size()));
    return kept;
}

}  // namespace

std::string only_digits(std::string_view s) {
    std::string digits;
    for (const char c : s) {
        if (is_digit(c))
            digits += c;
    }
    return digits;
}

std::optional<std::string> normalize_phone_ar(std::string_view raw) {
    std::optional<NormalizedPhone> phone = normalize_phone_ar_with_type(raw);
    if (!phone)
        return std::nullopt;
    return std::move(phone->telefono);
}

std::optional<NormalizedPhone> normalize_phone_ar_with_type(std::string_view raw) {
    if (raw.empty())
        return std::nullopt;

    std::string text;
    for (const char c : without_extension(raw)) {
        if (is_digit(c) || c == '+')
            text += c;
    }
    if (text.starts_with("00"))
        text.replace(0, 2, "+");

    std::string base;
    bool given_as_mobile = false;
    if (text.starts_with('+')) {
        base = text;
        // "+54 (0341) ...": the trunk "0" belongs to the national form only.
        if (base.starts_with("+540"))
            base.erase(3, 1);
    } else {
        std::string_view national = text;
        if (national.starts_with('0'))
            national.remove_prefix(1);
        if (national.starts_with("15")) {
            national.remove_prefix(2);
            given_as_mobile = true;
        }
        // "0341 15-555-0110": in international form the mobile "9" takes the place of the "15".
        std::optional<std::string> without_15 = without_15_after_area_code(only_digits(national));
        given_as_mobile = given_as_mobile || without_15.has_value();
        base = "+54";
        base += without_15 ? std::string_view(*without_15) : national;
    }

    // Area code and subscriber number: the digits after "+54" and after the mobile "9".
    std::string national_digits;
    const bool argentine = base.starts_with("+54");
    if (argentine) {
        const bool has_9 = base.starts_with("+549");
        given_as_mobile = given_as_mobile || has_9;
        national_digits = only_digits(std::string_view(base).substr(has_9 ? 4 : 3));
        if (ADD_9_FOR_MOBILE && !has_9 && national_digits.size() >= 10)
            base = "+549" + national_digits;
    }

    std::string digits = only_digits(base);
    if (digits.size() < 11)
        return std::nullopt;
    digits.insert(digits.begin(), '+');
    NormalizedPhone phone{std::move(digits), LineType::Unknown};
    if (argentine && national_digits.size() >= 10)
        phone.tipo_linea = given_as_mobile ? LineType::Mobile : LineType::Fixed;
    return phone;
}

}  // namespace korvante
