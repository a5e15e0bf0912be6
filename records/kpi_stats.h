#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvante {

// Today's sends in the activity log: rows whose "ts" begins with `today` (YYYY-MM-DD) and
// whose "accion" is "enviado_sel" (single send) or "lote_open" (batch send). The file is
// parsed as CSV, so a business name cannot make a row count, and a line break quoted inside
// a name cannot start a row of its own. A missing or unreadable file, or one holding bytes
// that are not UTF-8, gives 0. Reads the file anew on every call, without the KPI lock: a
// row being appended at that moment may be missed and counts at the next call. A file that
// ends part-way through a character is such a row, not a file that is not UTF-8.
int count_sent_today(const std::filesystem::path& kpi_file, std::string_view today);

// The local date as YYYY-MM-DD.
std::string today_local_date();

}  // namespace korvante
