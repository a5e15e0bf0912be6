#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/stop_token.h"
#include "base/table_file.h"
#include "records/suppress_list.h"

namespace korvante {

struct SuppressImportResult {
    std::size_t added = 0;
    std::size_t present = 0;     // contacted or not to be contacted already
    std::size_t unreadable = 0;  // texts that look like a phone and give no number by our rules
    bool stopped = false;
    std::string problem;  // why the list could not be saved, "" when it was

    // "N agregados, M ya estaban, R ilegibles"
    std::string summary() const;
};

// Where numbers not to contact go: the suppression list, which every send already skips.
// The one place to change when the lead store keeps a "No contactar" set of its own.
SuppressionSet::AddAllResult add_numbers_not_to_contact(SuppressionSet& numbers,
                                                        const std::vector<std::string>& phones);

// Every text of the file (any CSV, TXT or XLSX, any column) that holds at least six digits is
// read as a phone by our rules and added with add_numbers_not_to_contact; a file's repeats
// count once. A stop keeps what was read until then. Throws TableFileError when the file cannot
// be read at all; nothing then changes.
SuppressImportResult import_numbers_not_to_contact(const std::filesystem::path& file, SuppressionSet& numbers,
                                                   const StopToken& stop, const ReadProgress& progress = {});

}  // namespace korvante
