// The dashboard's count of today's sends over a large activity log, alone and with the
// charts' days from the same pass. It runs on the UI thread and reads the whole log on every
// refresh, so it must stay well under a frame budget of ~100 ms at a million rows (150 ms
// with the charts).
#include <benchmark/benchmark.h>

#include <QDate>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "records/kpi_log.h"
#include "records/kpi_stats.h"

namespace {

namespace fs = std::filesystem;

constexpr int ROWS = 1'000'000;

struct LogFile {
    fs::path dir;
    fs::path file;
    std::uintmax_t bytes = 0;
    int expected = 0;
    std::string today;

    LogFile() {
        dir = fs::temp_directory_path() / ("korvante-bench-kpi-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        file = dir / "kpis.csv";
        today = korvante::today_local_date();
        write();
        bytes = fs::file_size(file);
    }
    ~LogFile() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A season of activity: mostly search results, some single and batch sends, a few
    // failures, names with commas and quotes as real businesses have them.
    void write() {
        const char* cities[] = {"Córdoba", "Rosario", "Mendoza", "San Miguel de Tucumán", "La Plata", "Mar del Plata"};
        const char* names[] = {"Inmobiliaria Centro",       "Pérez, Gómez y Asociados", "Casa \"El Sol\" Propiedades",
                               "Reenviado Express",         "Ábaco Inmuebles",          "Zeta Propiedades",
                               "Bienes Raíces del Litoral", "Estudio Martínez & Hijos"};
        std::mt19937 rng(42);
        std::string dates[30];
        const QDate last = QDate::fromString(QString::fromStdString(today), Qt::ISODate);
        for (int d = 0; d < 30; ++d) dates[d] = last.addDays(d - 29).toString(Qt::ISODate).toStdString();
        std::ofstream out(file, std::ios::binary);
        std::string row;
        out << "ts,ciudad,accion,nombre,telefono,extra\r\n";
        for (int i = 0; i < ROWS; ++i) {
            // Thirty days of history up to today, all inside the charts' days: every row is
            // read for its day. A thirtieth of the rows are today's.
            const int day = static_cast<int>(rng() % 30);
            const bool is_today = day == 29;
            const std::string date = dates[day];
            const unsigned roll = rng() % 100;
            const char* accion = roll < 70   ? "buscado"
                                 : roll < 82 ? "enviado_sel"
                                 : roll < 94 ? "lote_open"
                                 : roll < 97 ? "fallo_open_sel"
                                             : "lote_fallo";
            if (is_today && (roll >= 70 && roll < 94))
                ++expected;
            char clock[16];
            std::snprintf(clock, sizeof clock, "T%02u:%02u:%02u", static_cast<unsigned>(rng() % 24),
                          static_cast<unsigned>(rng() % 60), static_cast<unsigned>(rng() % 60));
            row.clear();
            row += date;
            row += clock;
            row += ',';
            row += korvante::csv_field(cities[rng() % std::size(cities)]);
            row += ',';
            row += accion;
            row += ',';
            row += korvante::csv_field(std::string(names[rng() % std::size(names)]) + " " + std::to_string(i % 977));
            row += ",+549";
            row += std::to_string(1100000000ULL + rng() % 8999999999ULL);
            row += ",\r\n";
            out << row;
        }
    }
};

LogFile& log_file() {
    static LogFile log;
    return log;
}

void BM_CountSentToday(benchmark::State& state) {
    LogFile& log = log_file();
    int count = 0;
    for (auto _ : state) {
        count = korvante::count_sent_today(log.file, log.today);
        benchmark::DoNotOptimize(count);
    }
    if (count != log.expected)
        state.SkipWithError("wrong count");
    state.counters["rows"] = ROWS;
    state.counters["file_MB"] = static_cast<double>(log.bytes) / 1e6;
    state.counters["sends_today"] = count;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(log.bytes));
}
BENCHMARK(BM_CountSentToday)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What a refresh of the dashboard reads: today's sends and the charts' thirty days.
void BM_ReadKpiActivity(benchmark::State& state) {
    LogFile& log = log_file();
    korvante::KpiActivity activity;
    for (auto _ : state) {
        activity = korvante::read_kpi_activity(log.file, log.today);
        benchmark::DoNotOptimize(activity);
    }
    int rows = 0;
    for (const korvante::KpiDay& d : activity.days)
        rows += d.single_sends + d.batch_sends + d.failed_opens + d.leads_found;
    if (activity.sent_today != log.expected || rows != ROWS)
        state.SkipWithError("wrong figures");
    state.counters["rows"] = ROWS;
    state.counters["file_MB"] = static_cast<double>(log.bytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(log.bytes));
}
BENCHMARK(BM_ReadKpiActivity)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
