/*
 * Imports a table file of phone numbers into the suppression list. Each row's cells are kept only
 * if they hold at least six digits, then normalized by the import rules and deduplicated within
 * the file. After reading ends, the whole batch is added and saved in one call. A stop and the end
 * of the file both lead to that save, so a stopped import still keeps the numbers read so far.
 */
#include "search/suppress_import.h"

#include <algorithm>
#include <unordered_set>

#include "search/lead_import.h"

namespace korvante {

namespace {

// Fewer digits than this are no phone, but a quantity, a street number, a postcode.
constexpr std::ptrdiff_t MIN_PHONE_DIGITS = 6;

// Digits are counted anywhere in the text, so "Av. 9 de Julio 1234" (5 digits) is skipped while
// "(0341) 15-555" (9 digits) is tried.
bool looks_like_phone(const std::string& text) {
    return std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) >= MIN_PHONE_DIGITS;
}

}  // namespace

std::string SuppressImportResult::summary() const {
    return std::to_string(added) + " agregados, " + std::to_string(present) + " ya estaban, " +
           std::to_string(unreadable) + " ilegibles";
}

SuppressionSet::AddAllResult add_numbers_not_to_contact(SuppressionSet& numbers,
                                                        const std::vector<std::string>& phones) {
    return numbers.add_all_and_save(phones);
}

SuppressImportResult import_numbers_not_to_contact(const std::filesystem::path& file, SuppressionSet& numbers,
                                                   const StopToken& stop, const ReadProgress& progress) {
    SuppressImportResult result;
    std::vector<std::string> phones;
    std::unordered_set<std::string> seen;
    read_table_file(
        file,
        [&](const std::vector<std::string>& cells) {
            // This check runs once per row, and the false return ends the reading; the numbers
            // gathered before it still reach the save below.
            if (stop.stop_requested()) {
                result.stopped = true;
                return false;
            }
            for (const std::string& cell : cells) {
                if (!looks_like_phone(cell))
                    continue;
                std::optional<NormalizedPhone> phone = normalize_import_phone(cell);
                // The unreadable count takes every failing cell, repeats included; only numbers
                // that normalize are deduplicated, by their normalized form.
                if (!phone)
                    ++result.unreadable;
                else if (seen.insert(phone->telefono).second)
                    phones.push_back(std::move(phone->telefono));
            }
            return true;
        },
        progress);
    const SuppressionSet::AddAllResult added = add_numbers_not_to_contact(numbers, phones);
    result.added = added.added;
    result.present = added.present;
    // A failed save leaves the counts as the set reported them and puts the reason in problem.
    if (!added.save.saved)
        result.problem = "No se pudo guardar la lista de números a no contactar (" + added.save.error + ").";
    return result;
}

}  // namespace korvante
