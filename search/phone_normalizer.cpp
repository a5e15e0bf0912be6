#include "search/phone_normalizer.h"

#include <re2/re2.h>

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
    if (text.starts_with('+')) {
        base = text;
    } else {
        std::string_view national = text;
        if (national.starts_with('0'))
            national.remove_prefix(1);
        if (national.starts_with("15"))
            national.remove_prefix(2);
        base = "+54";
        base += national;
    }

    if (ADD_9_FOR_MOBILE && base.starts_with("+54") && !base.starts_with("+549")) {
        const std::string local = only_digits(std::string_view(base).substr(3));
        if (local.size() >= 10)
            base = "+549" + local;
    }

    const std::string digits = only_digits(base);
    if (digits.size() < 11)
        return std::nullopt;
    return "+" + digits;
}

}  // namespace korvante
