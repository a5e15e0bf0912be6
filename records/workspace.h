#pragma once

#include <filesystem>
#include <string>

#include "records/kpi_log.h"
#include "records/suppress_list.h"

namespace korvante {

// The files one user works with and the state that mirrors them. Everything that was once
// process-wide lives here, so two workspaces (two windows, two tests) never see each other.
class Workspace {
public:
    // An empty folder means the current working directory, resolved at each use.
    explicit Workspace(std::filesystem::path folder = {})
        : folder_(std::move(folder)), SUPPRESS(file(SUPPRESS_FILE)) {}

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path file(const std::string& name) const { return folder_.empty() ? std::filesystem::path(name) : folder_ / name; }
    std::filesystem::path kpi_file() const { return file(KPI_FILE); }

private:
    std::filesystem::path folder_;

public:
    // The phones already contacted, with "suppress_numbers.txt".
    SuppressionSet SUPPRESS;
};

}  // namespace korvante
