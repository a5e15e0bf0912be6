#include "outreach/batch_params.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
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

// Whether a decimal number that a double cannot hold lies above its range rather than below:
// the power of ten of its leading digit, exponent included, is not negative. `s` is the
// number as from_chars read it whole, so it is well-formed and its mantissa is not zero.
bool beyond_largest(std::string_view s) {
    const std::size_t e = s.find_first_of("eE");
    const std::string_view mantissa = s.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = s.substr(e + 1);
        if (digits.front() == '+')
            digits.remove_prefix(1);
        // An exponent past long long's range dwarfs any mantissa the field can hold.
        if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec != std::errc())
            return digits.front() != '-';
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t lead = mantissa.find_first_of("123456789");
    const double lead_power = lead < point ? static_cast<double>(point - lead - 1) : -static_cast<double>(lead - point);
    return lead_power + static_cast<double>(exponent) >= 0;
}

}  // namespace

double parse_batch_delay(const std::string& text) {
    const std::string s = trim_text(text);
    // from_chars alone would also take "inf", "nan" and "0x..." (as 0), and it takes no "+".
    if (s.empty() || s.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return CHAT_DELAY_SECONDS_DEFAULT;
    const std::size_t skip = s[0] == '+' ? 1 : 0;
    if (skip == 1 && s.size() > 1 && s[1] == '-')
        return CHAT_DELAY_SECONDS_DEFAULT;
    const char* const begin = s.data() + skip;
    const char* const end = s.data() + s.size();
    double value = 0.0;
    const auto parsed = std::from_chars(begin, end, value);
    if (parsed.ptr != end)
        return CHAT_DELAY_SECONDS_DEFAULT;
    if (parsed.ec == std::errc::result_out_of_range) {
        // Too small to hold reads as zero; too large is infinity, which no pause can be.
        if (beyond_largest({begin, end}))
            return CHAT_DELAY_SECONDS_DEFAULT;
        value = 0.0;
    } else if (parsed.ec != std::errc() || !std::isfinite(value)) {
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

std::string failure_summary(const std::vector<std::string>& names, const char* heading) {
    if (names.empty())
        return {};
    std::string text = std::string(heading) + "\n\n";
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
