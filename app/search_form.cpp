#include "app/search_form.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <climits>

namespace korvante {

int parse_limit(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    const std::size_t digits = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (digits == s.size()) return DEFAULT_SEARCH_LIMIT;
    for (std::size_t j = digits; j < s.size(); ++j) {
        if (s[j] < '0' || s[j] > '9') return DEFAULT_SEARCH_LIMIT;
    }
    long long value = 0;
    const auto parsed = std::from_chars(s.data() + digits, s.data() + s.size(), value);
    if (parsed.ec == std::errc::result_out_of_range) value = LLONG_MAX;
    if (s[0] == '-') value = -value;
    return static_cast<int>(std::clamp<long long>(value, -INT_MAX, INT_MAX));
}

std::vector<std::string> split_cities(const QString& text) {
    std::vector<std::string> cities;
    for (const QString& piece : text.split(',')) {
        const QString city = piece.trimmed();
        if (!city.isEmpty()) cities.push_back(city.toStdString());
    }
    return cities;
}

}  // namespace korvante
