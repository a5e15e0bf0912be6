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

// The same count, read through a buffer that starts at `block_size` bytes (it grows for a
// longer row). Small blocks put row ends, quotes and multi-byte characters at every place of a
// block, which a real log only does once in a while.
int count_sent_today(const std::filesystem::path& kpi_file, std::string_view today, std::size_t block_size);

// The local date as YYYY-MM-DD.
std::string today_local_date();

}  // namespace korvante
