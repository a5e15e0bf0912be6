/*
 * ASCII-only text helpers for case-insensitive prefix, suffix and equality tests, trimming blanks,
 * and masking a secret inside error texts.
 */
#include "search/text_util.h"

namespace korvante {

namespace {

// Only `text` is folded, so `lower` must already be lower case; callers check beforehand that
// `text` is at least as long as `lower`, because this loop indexes `text` by it.
bool equal_ignoring_case(std::string_view text, std::string_view lower) {
    for (std::size_t i = 0; i < lower.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
    return text.size() >= lower_prefix.size() && equal_ignoring_case(text.substr(0, lower_prefix.size()), lower_prefix);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view lower_suffix) {
    return text.size() >= lower_suffix.size() &&
           equal_ignoring_case(text.substr(text.size() - lower_suffix.size()), lower_suffix);
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && equal_ignoring_case(text, lower);
}

std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(BLANKS);
    // Empty input, or input made only of blanks, gives an empty view before find_last_not_of could
    // return npos.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

std::string redact_secret(std::string text, const std::string& secret) {
    // An empty secret would match at every position, so the text is returned as is.
    if (secret.empty()) return text;
    constexpr std::string_view MASK = "***";
    // The next search starts after the inserted mask, so the mask is never rescanned: with secret
    // "k1", "k1k1" becomes "******".
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + MASK.size())) {
        text.replace(at, secret.size(), MASK);
    }
    return text;
}

}  // namespace korvante
