/*
 * Renames an existing file to a free, timestamped name beside it instead of deleting it.
 */
#include "base/file_aside.h"

#include <QDateTime>

#include <system_error>

namespace korvante {

bool set_aside_unreadable(const std::filesystem::path& file, std::filesystem::path* moved_to) {
    std::error_code ec;
    // If the check itself fails, this returns false, so a file that cannot be checked is treated
    // as still in the way.
    if (!std::filesystem::exists(file, ec)) return !ec;
    const std::string stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
    std::filesystem::path aside = file;
    aside += ".unreadable-" + stamp;
    // Tries "-1", "-2" and so on after the stamp until a name is free.
    for (int n = 1; std::filesystem::exists(aside, ec); ++n) {
        aside = file;
        aside += ".unreadable-" + stamp + "-" + std::to_string(n);
    }
    std::filesystem::rename(file, aside, ec);
    if (ec) return false;
    if (moved_to != nullptr) *moved_to = aside;
    return true;
}

}  // namespace korvante
