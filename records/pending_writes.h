#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "records/contact_table.h"
#include "records/lead_store.h"

namespace korvante {

// Beside korvante.db: what the lead store could not take before the program closed.
inline constexpr const char* PENDING_WRITES_FILE = "korvante-pendientes.json";

struct PendingWrites {
    // The list's changes, in the order they were made.
    std::vector<ContactTable::StoreOp> leads;
    // Activity rows the team's log has not had yet.
    std::vector<ActivityRow> activity;

    bool empty() const { return leads.empty() && activity.empty(); }
    // Each lead counted once, however many changes name it.
    std::size_t lead_count() const;
};

// The file that keeps PendingWrites between runs: in the data folder, or, when that folder
// cannot hold it (a full disk, no right to write there), in `fallback_folder` under a name of
// its own for this data folder, so that two data folders never take each other's leads.
class PendingWritesFile {
public:
    PendingWritesFile(const std::filesystem::path& folder, const std::filesystem::path& fallback_folder);

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& fallback_path() const { return fallback_path_; }

    // What was kept, the data folder's file first. A file that cannot be read is set aside
    // (never overwritten by the next save) and `problem` says so.
    PendingWrites load(std::string* problem = nullptr) const;
    // Replaces what was kept by `writes`; with nothing left the files go. Returns where they
    // are kept: empty when no folder could take them (or nothing was to be kept).
    std::filesystem::path save(const PendingWrites& writes) const;

private:
    std::filesystem::path path_;
    std::filesystem::path fallback_path_;
};

}  // namespace korvante
