#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvante {

// The activity log exists but cannot be read (no permission, a folder in its place, a failed
// read): today's sends are unknown, and a daily cap must not take them for 0. what() is the
// user-facing reason, e.g. "No se pudo leer kpis.csv: permiso denegado".
class KpiLogUnreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Today's sends in the activity log: rows whose "ts" begins with `today` (YYYY-MM-DD) and
// whose "accion" is "enviado_sel" (single send) or "lote_open" (batch send). The file is
// parsed as CSV, so a business name cannot make a row count, and a line break quoted inside
// a name cannot start a row of its own. Each row stands on its own: bytes that are not UTF-8
// (a row saved as Latin-1, a character cut in two) only matter inside their row, whose "ts"
// and "accion" still count, and a quoted field torn open (one that runs past its line and is
// not closed right before a comma or a line end, or never closed) ends its row at that row's
// first line end, the quote taken as data, so it cannot swallow the rows after it. A row being
// appended while we read counts by what it holds already. A missing file gives 0 (no activity
// yet). Throws KpiLogUnreadable when the file exists but cannot be read. Reads the file anew on
// every call, without the KPI lock.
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
    // As count_sent_today gives it; when read_error is set, of the rows read before the failure.
    int sent_today = 0;
    // One entry per day, the oldest first and `today` last. A row counts on the day its "ts"
    // begins with (YYYY-MM-DD, a real calendar date), by its "accion"; rows of other actions,
    // with a date that is no date, from before the first day or after today, or with fewer than
    // three fields, are left out. Today's entry holds sent_today as single_sends + batch_sends.
    std::vector<KpiDay> days;
    // Why the log could not be read whole (the text KpiLogUnreadable carries), empty when it
    // was, or is missing. When set, sent_today and the days hold only what was read before the
    // failure, and today's sends are to be shown as unknown, not as that figure.
    std::string read_error;
};

// Today's sends and the last `day_count` days (`today` is YYYY-MM-DD; one that is no date
// gives days of zeros), from one streaming pass over the log: the file is read once. Never
// throws for a log it cannot read: it sets read_error instead.
KpiActivity read_kpi_activity(const std::filesystem::path& kpi_file, std::string_view today,
                              int day_count = KPI_CHART_DAYS);

// The same, read through a buffer that starts at `block_size` bytes.
KpiActivity read_kpi_activity(const std::filesystem::path& kpi_file, std::string_view today, int day_count,
                              std::size_t block_size);

// The local date as YYYY-MM-DD.
std::string today_local_date();

}  // namespace korvante
