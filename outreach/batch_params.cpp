#include "outreach/batch_params.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <string_view>

#include "base/text_trim.h"
#include "records/tunables.h"

namespace korvante {

namespace {

// The fields are typed by hand, so any Unicode blank around the number is forgiven.
std::size_t count_digits(std::string_view s, std::size_t from) {
    std::size_t i = from;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
}

// The decimal-number form with nothing else around it. from_chars alone would also take
// "inf", "nan" and hexadecimal digits and would stop silently at the first stray character.
struct DecimalParts {
    std::string_view integer;
    std::string_view fraction;
    long long exponent = 0;  // saturated far beyond any double's range
};

std::optional<DecimalParts> split_decimal(std::string_view s) {
    DecimalParts parts;
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    parts.integer = s.substr(i, count_digits(s, i));
    i += parts.integer.size();
    if (i < s.size() && s[i] == '.') {
        ++i;
        parts.fraction = s.substr(i, count_digits(s, i));
        i += parts.fraction.size();
    }
    if (parts.integer.empty() && parts.fraction.empty())
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool negative = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const std::size_t digits = count_digits(s, i);
        if (digits == 0)
            return std::nullopt;
        for (const char c : s.substr(i, digits))
            parts.exponent = std::min<long long>(parts.exponent * 10 + (c - '0'), 1'000'000'000LL);
        if (negative)
            parts.exponent = -parts.exponent;
        i += digits;
    }
    if (i != s.size())
        return std::nullopt;
    return parts;
}

// Power of ten of the leading significant digit; only asked when the value is out of a
// double's range, so the mantissa is known not to be zero.
long long decimal_magnitude(const DecimalParts& parts) {
    const std::size_t lead = parts.integer.find_first_not_of('0');
    if (lead != std::string_view::npos)
        return static_cast<long long>(parts.integer.size() - lead) - 1 + parts.exponent;
    const std::size_t first = parts.fraction.find_first_not_of('0');
    return -static_cast<long long>(first) - 1 + parts.exponent;
}

}  // namespace

double parse_batch_delay(const std::string& text) {
    const std::string s = trim_text(text);
    const std::optional<DecimalParts> parts = split_decimal(s);
    if (!parts)
        return CHAT_DELAY_SECONDS_DEFAULT;
    // from_chars takes no leading "+".
    const std::size_t skip = s[0] == '+' ? 1 : 0;
    double value = 0.0;
    const auto parsed = std::from_chars(s.data() + skip, s.data() + s.size(), value);
    if (parsed.ec == std::errc::result_out_of_range) {
        // Too small to hold reads as zero; too large is infinity, which no pause can be.
        if (decimal_magnitude(*parts) >= 0)
            return CHAT_DELAY_SECONDS_DEFAULT;
        value = 0.0;
    } else if (parsed.ec != std::errc() || parsed.ptr != s.data() + s.size() || !std::isfinite(value)) {
        return CHAT_DELAY_SECONDS_DEFAULT;
    }
    return std::clamp(value, MIN_BATCH_DELAY_SECONDS, MAX_BATCH_DELAY_SECONDS);
}

int parse_batch_limit(const std::string& text) {
    const std::string s = trim_text(text);
    const std::size_t sign = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (s.size() == sign || count_digits(s, sign) != s.size() - sign)
        return BATCH_CHAT_LIMIT_DEFAULT;
    if (s[0] == '-')
        return 1;
    int value = 0;
    const auto parsed = std::from_chars(s.data() + sign, s.data() + s.size(), value);
    if (parsed.ec == std::errc::result_out_of_range)
        return INT_MAX;
    return std::max(value, 1);
}

std::string format_delay(double seconds) {
    // Fixed notation, shortest round trip: never an exponent, whatever the magnitude.
    char buffer[512];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string out(buffer, written.ec == std::errc() ? written.ptr : buffer);
    if (std::isfinite(seconds) && out.find('.') == std::string::npos)
        out += ".0";
    return out;
}

std::string failure_summary(const std::vector<std::string>& names) {
    if (names.empty())
        return {};
    std::string text = "Pendientes (Fallaron al abrir WhatsApp):\n\n";
    const std::size_t shown = std::min(names.size(), FAILURE_SUMMARY_MAX_NAMES);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            text += '\n';
        text += "- " + names[i];
    }
    if (names.size() > shown)
        text += "\n... y " + std::to_string(names.size() - shown) + " más.";
    return text;
}

}  // namespace korvante
