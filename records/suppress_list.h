#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "records/contact.h"

namespace korvante {

inline constexpr const char* SUPPRESS_FILE = "suppress_numbers.txt";

// Ordered by character code (UTF-8 byte order is code-point order), which is the file's order.
using PhoneSet = std::set<std::string>;

// What reading the suppression file found.
struct SuppressLoad {
    PhoneSet numbers;
    // The file was there but could not be read at all (an I/O error): `numbers` is empty.
    bool unreadable = false;
    // Lines left out because they are not UTF-8 (a line typed in another encoding); every
    // other line still counts.
    std::size_t skipped_lines = 0;

    // Whether the file holds something that a save of `numbers` would lose.
    bool loses_data() const { return unreadable || skipped_lines > 0; }
};

// A lead counts as contacted when its identity or the WhatsApp number of its own site is in
// `numbers`: two leads of one business that share a WhatsApp are one chat.
bool lead_contacted(const PhoneSet& numbers, const Contact& lead);

// Reads the suppression file line by line. Never fails: a missing file gives the empty set,
// as does one that cannot be read; a line that is not UTF-8 is skipped and counted.
SuppressLoad load_suppress(const std::filesystem::path& file = SUPPRESS_FILE);

// Writes the set as the whole new content of the file, durably (replace_file_durably): on a
// full disk the old file stays whole. Never throws; returns whether the file now holds the
// set, with the reason in `error` when it does not.
bool save_suppress(const PhoneSet& numbers, const std::filesystem::path& file = SUPPRESS_FILE,
                   std::string* error = nullptr);

// Deletes the file; true when it is gone afterwards (deleted now or absent already).
bool clear_suppress_file(const std::filesystem::path& file = SUPPRESS_FILE);

// The contacted phones of one workspace together with their file, under one lock. Every
// operation holds the lock for its whole duration and never across a dialog, a pause or a
// network call.
//
// An entry written by an earlier normaliser ("+549341155550110") also makes the identities
// that today's gives to that number count as contacted ("+5493415550110"); these stand beside
// the entries only in memory: the file keeps its entries as they are, and the count is of
// entries.
class SuppressionSet {
public:
    explicit SuppressionSet(std::filesystem::path file = SUPPRESS_FILE) : file_(std::move(file)) {}
    SuppressionSet(const SuppressionSet&) = delete;
    SuppressionSet& operator=(const SuppressionSet&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // Fills the set from the file. A file that was there but could not be read, or only in
    // part, is remembered: the first save moves it aside instead of overwriting it.
    void load();
    // Lines of the file that the last load() skipped because they are not UTF-8.
    std::size_t skipped_lines() const;

    bool contains(const std::string& phone) const;
    bool contains_lead(const Contact& lead) const;
    // The entries, without the identities mended from them.
    std::size_t size() const;
    PhoneSet snapshot() const;
    // Replaces the set in memory only (demo data, tests).
    void assign(PhoneSet numbers);

    struct SaveResult {
        bool saved = false;
        std::string error;  // the system's reason when not saved
    };
    // Adds the phone and rewrites the file in one holding of the lock. The phone stays in
    // the set even when the file could not be written.
    SaveResult add_and_save(const std::string& phone);
    // The same for several phones (a chat's number and the lead's identity), in one write.
    SaveResult add_and_save(const std::vector<std::string>& phones);

    struct AddAllResult {
        std::size_t added = 0;    // new to the set
        std::size_t present = 0;  // counted as contacted already
        SaveResult save;
    };
    // Adds the phones and rewrites the file once, in one holding of the lock (an imported list
    // of thousands of numbers). The phones stay in the set even when the file could not be written.
    AddAllResult add_all_and_save(const std::vector<std::string>& phones);

    // True when there is nothing to clear: no number in memory and no file on disk.
    bool empty_without_file() const;
    // Deletes the file, then empties the set whatever the result; returns whether the file
    // is gone.
    bool clear();

    // Runs fn(const PhoneSet&) under the lock: for callers that test many phones at once. The
    // set holds the mended identities too.
    template <typename Fn>
    auto with_numbers(Fn&& fn) const {
        std::lock_guard lock(mutex_);
        return fn(static_cast<const PhoneSet&>(numbers_));
    }

private:
    SaveResult save_locked();
    void add_mended_identities_locked(const std::string& entry);
    void reset_mended_identities_locked();
    PhoneSet entries_locked() const;

    mutable std::mutex mutex_;
    // Every phone that counts as contacted: the entries and the identities mended from them.
    PhoneSet numbers_;
    // Those of numbers_ that are only mended from an entry, never written to the file.
    PhoneSet mended_;
    std::filesystem::path file_;
    std::size_t skipped_lines_ = 0;
    // The file on disk holds more than the set: the first save sets it aside first.
    bool keep_file_ = false;
};

}  // namespace korvante
