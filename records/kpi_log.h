#pragma once

#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvante {

inline constexpr const char* KPI_FILE = "kpis.csv";

// Serialises every append. Always the last lock taken: callers may append while
// holding another shared item's lock, never the reverse.
std::mutex& kpi_lock();

// Appends one activity row (header first when the file is created). Failures to open
// or write the file reach the caller as std::runtime_error with the system's message.
void log_kpi(const std::string& accion, const std::string& ciudad, const std::string& nombre,
             const std::string& telefono, const std::string& extra = "",
             const std::filesystem::path& file = KPI_FILE);

// One CSV field: quoted only when it holds a comma, a quote, CR or LF.
std::string csv_field(std::string_view value);

// Local time as YYYY-MM-DDTHH:MM:SS.
std::string kpi_timestamp_now();
// The moment a timestamp of kpi_timestamp_now() names, read in this machine's zone; nullopt
// for any other text.
std::optional<std::time_t> local_time_from_kpi_timestamp(std::string_view ts);

}  // namespace korvante
