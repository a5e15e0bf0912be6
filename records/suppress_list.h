#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace korvante {

inline constexpr const char* SUPPRESS_FILE = "suppress_numbers.txt";

// Ordered by character code (UTF-8 byte order is code-point order), which is the file's order.
using PhoneSet = std::set<std::string>;

// Reads the suppression file. Never fails: a missing or unreadable file (I/O error,
// invalid UTF-8) gives the empty set. An unreadable file is remembered, and the first
// save to that path moves it aside instead of overwriting it.
PhoneSet load_suppress(const std::filesystem::path& file = SUPPRESS_FILE);

// Writes the set as the whole new content of the file, atomically (temporary file +
// rename). Never throws; returns whether the file now holds the set.
bool save_suppress(const PhoneSet& numbers, const std::filesystem::path& file = SUPPRESS_FILE);

// Deletes the file; true when it is gone afterwards (deleted now or absent already).
bool clear_suppress_file(const std::filesystem::path& file = SUPPRESS_FILE);

// The process-wide set of contacted phones, with the lock that guards it together
// with its file. Never hold it across a dialog, a pause or a network call.
struct SuppressionSet {
    std::mutex lock;
    PhoneSet numbers;
};

extern SuppressionSet SUPPRESS;

}  // namespace korvante
