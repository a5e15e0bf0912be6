#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// Days the dashboard's charts cover, today included.
inline constexpr int KPI_CHART_DAYS = 30;

// One day of the activity log.
struct KpiDay {
    int single_sends = 0;  // "enviado_sel"
    int batch_sends = 0;   // "lote_open"
    int failed_opens = 0;  // "fallo_open_sel" and "lote_fallo"
    int leads_found = 0;   // "buscado"

    bool operator==(const KpiDay&) const = default;
};

// What the dashboard reads from the activity log in one pass.
struct KpiActivity {
    // As count_sent_today gives it.
    int sent_today = 0;
    // One entry per day, the oldest first and `today` last. A row counts on the day its "ts"
    // begins with (YYYY-MM-DD, a real calendar date), by its "accion"; rows of other actions,
    // with a date that is no date, from before the first day or after today, or with fewer than
    // three fields, are left out. A file that is not UTF-8 gives 0 sends today (as the count
    // does) but still the days of the rows that could be read; so does a read that fails part
    // of the way, with the rows read until then.
    std::vector<KpiDay> days;
};

// Today's sends and the last `day_count` days (`today` is YYYY-MM-DD; one that is no date
// gives days of zeros), from one streaming pass over the log: the file is read once.
KpiActivity read_kpi_activity(const std::filesystem::path& kpi_file, std::string_view today,
                              int day_count = KPI_CHART_DAYS);

// The same, read through a buffer that starts at `block_size` bytes.
KpiActivity read_kpi_activity(const std::filesystem::path& kpi_file, std::string_view today, int day_count,
                              std::size_t block_size);

// The local date as YYYY-MM-DD.
std::string today_local_date();

}  // namespace korvante
