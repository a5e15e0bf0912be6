#pragma once

#include <filesystem>
#include <vector>

#include "records/contact.h"

namespace korvante {

// Where an Instagram handle (without its "@") becomes a profile address.
inline constexpr const char* INSTAGRAM_PROFILE_BASE = "https://www.instagram.com/";

// One lead of the export snapshot: the record and whether its phone was in the suppression set.
struct ExportRow {
    Contact contact;
    bool contacted = false;
};

// Writes the leads, in the given order, as the styled workbook, replacing any file at `path`.
// The workbook is built beside the target and renamed over it only when complete, so a failed
// export leaves whatever was there before and no temporary file. Throws std::runtime_error whose
// what() is a short human-readable reason on any failure.
void write_leads_workbook(const std::vector<ExportRow>& rows, const std::filesystem::path& path);

}  // namespace korvante
