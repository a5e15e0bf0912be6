#pragma once

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "search/lead_import.h"

namespace korvante {

// The column choices of each imported header set, kept in the settings file so that the next
// file with the same titles comes pre-filled as the user left it. Without a file they last for
// this run only.
class ImportMappings {
public:
    explicit ImportMappings(QString settings_path) : path_(std::move(settings_path)) {}

    std::optional<ColumnMapping> find(const std::vector<std::string>& headers) const;
    void remember(const std::vector<std::string>& headers, const ColumnMapping& mapping);

private:
    QString path_;
    std::map<std::string, ColumnMapping> memory_;
};

}  // namespace korvante
