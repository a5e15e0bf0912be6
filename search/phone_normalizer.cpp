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

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A complete number has at least this many digits (area code and subscriber number, or a
// foreign number with its country code); nothing before them can end one.
constexpr std::size_t LEAST_DIGITS_OF_A_NUMBER = 10;

// Where the first ASCII word after at least LEAST_DIGITS_OF_A_NUMBER digits begins ("int",
// "interno", "Ext", "x", "Fax", "al"), npos when none does.
std::size_t word_after_digits(std::string_view text) {
    std::size_t digits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_digit(text[i]))
            ++digits;
        else if (digits >= LEAST_DIGITS_OF_A_NUMBER && is_ascii_letter(text[i]) &&
                 (i == 0 || !is_ascii_letter(text[i - 1])))
            return i;
    }
    return std::string_view::npos;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Where the first separator of two numbers after at least LEAST_DIGITS_OF_A_NUMBER digits
// begins: "/", ";", "," or a word "o", "ó", "y" between blanks; npos when none does.
std::size_t separator_after_digits(std::string_view text) {
    std::size_t digits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_digit(c)) {
            ++digits;
            continue;
        }
        if (digits < LEAST_DIGITS_OF_A_NUMBER || i == 0)
            continue;
        if (c == '/' || c == ';' || c == ',')
            return i;
        if (!is_blank(text[i - 1]))
            continue;
        for (const std::string_view word : {"o", "O", "y", "Y", "\xC3\xB3"}) {
            if (text.substr(i).starts_with(word) && i + word.size() < text.size() && is_blank(text[i + word.size()]))
                return i;
        }
    }
    return std::string_view::npos;
}

// Area code and subscriber number in full (or a foreign number): what a text gives once
// nothing after the number is left.
bool is_complete(const NormalizedPhone& phone) {
    if (!phone.telefono.starts_with("+54"))
        return true;
    return phone.tipo_linea != LineType::Unknown && phone.telefono.size() == 14;
}

// The number of a text that holds one number, perhaps with an extension written after it.
std::optional<NormalizedPhone> read_number(std::string_view written) {
    std::string text;
    for (const char c : written) {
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
        // "+54 11 15-1234-5678": a "15" written after the area code is the national mark of a
        // mobile even where "+54" stands before it, and the "9" takes its place. Only where an
        // area code and subscriber number in full remain: "+54 11 1512-3456" is complete.
        if (base.starts_with("+54")) {
            const bool has_9 = base.starts_with("+549");
            std::optional<std::string> without_15 =
                without_15_after_area_code(only_digits(std::string_view(base).substr(has_9 ? 4 : 3)));
            if (without_15 && without_15->size() == LEAST_DIGITS_OF_A_NUMBER) {
                base = "+549" + *without_15;
                given_as_mobile = true;
            }
        }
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

// A complete number ends at the first word after it: an extension ("int. 22", "interno 22",
// "(Ext 5)", "x22"), a fax, a note; its digits are no part of the number. Elsewhere only an
// extension at the very end is known for one.
std::optional<NormalizedPhone> read_number_and_extension(std::string_view written) {
    if (const std::size_t word = word_after_digits(written); word != std::string_view::npos) {
        std::optional<NormalizedPhone> before = read_number(written.substr(0, word));
        if (before && is_complete(*before))
            return before;
    }
    return read_number(without_extension(written));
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
    // A listing that gives two numbers ("0341 555-0110 / 0341 555-0111"): the first is the
    // lead's, where it is complete; a slash inside a number ("0341 / 555-0110") is no such end.
    if (const std::size_t separator = separator_after_digits(raw); separator != std::string_view::npos) {
        std::optional<NormalizedPhone> first = read_number_and_extension(raw.substr(0, separator));
        if (first && is_complete(*first))
            return first;
    }
    return read_number_and_extension(raw);
}

}  // namespace korvante
