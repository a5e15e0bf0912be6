#pragma once

#include <QString>

#include <string>
#include <vector>

namespace korvante {

inline constexpr int DEFAULT_SEARCH_LIMIT = 30;

// The "Max:" field: an optional sign followed by decimal digits, blanks around allowed;
// anything else (empty, "12.5", "abc") gives DEFAULT_SEARCH_LIMIT. No bounds are applied.
int parse_limit(const QString& text);

// The cities field: split at commas, each piece trimmed, empty pieces dropped; order and
// repeats stay.
std::vector<std::string> split_cities(const QString& text);

}  // namespace korvante
