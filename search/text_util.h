#pragma once

#include <string>
#include <string_view>

namespace korvante {

// ASCII-only case folding: the texts compared here (schemes, file suffixes) are ASCII.
bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix);
bool ends_with_ignoring_case(std::string_view text, std::string_view lower_suffix);
bool equals_ignoring_case(std::string_view text, std::string_view lower);

// Without ASCII white space (space, tab, line ends, vertical tab, form feed) at either end.
std::string_view trim_ascii(std::string_view text);

// Replaces every occurrence of `secret` with "***". Error texts pass through this before
// anyone sees them, so an API key echoed by a server never reaches the screen.
std::string redact_secret(std::string text, const std::string& secret);

}  // namespace korvante
