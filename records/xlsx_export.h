#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "records/contact.h"
#include "records/lead_stage.h"

namespace korvante {

// Where an Instagram handle (without its "@") becomes a profile address.
inline constexpr const char* INSTAGRAM_PROFILE_BASE = "https://www.instagram.com/";

// One lead of the export snapshot: the record and whether its phone was in the suppression set.
struct ExportRow {
    Contact contact;
    bool contacted = false;
    // Its stage, notes and follow-up ("Etapa", "Notas", "Seguimiento").
    LeadStatus status = {};
};

// What a finished export has to tell the user.
struct ExportSummary {
    // Cells whose value was longer than Excel's maximum and was cut to it.
    std::size_t cut_cells = 0;
};

// Writes the leads, in the given order, as the styled workbook, replacing any file at `path`.
// The workbook is built beside the target and renamed over it only when complete, so a failed
// export leaves whatever was there before and no temporary file. A value longer than a cell
// holds is cut and counted, and the export goes on. Throws std::runtime_error whose what() is a
// short reason in Spanish, for the user, on any failure.
ExportSummary write_leads_workbook(const std::vector<ExportRow>& rows, const std::filesystem::path& path);

}  // namespace korvante
