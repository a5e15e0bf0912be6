// Exporting 10,000 leads to the styled workbook: each with a web site and a handle (two links),
// half of them with an e-mail. The export runs on the UI thread, so it should stay well under
// 150 ms, and under 50 MB of peak resident memory. peak_rss_MB is the process's high-water mark
// from just before the first export on; base_rss_MB is what the process held at that moment
// (the leads, the loaded libraries), so the export's own share is the difference.
//
// The workbook streams: the sheet is compressed into the file as its rows are written and the
// link addresses are held compressed, so the export's own memory is near 1 MB here and grows by
// some 15 bytes a link. The time goes to building and compressing some 9 MB of XML, 20,000 link
// relationships included.
//
// After the benchmark the same rows are written once by bench/openpyxl_export.py, the way a
// Python tool would write them, and its figures are printed below ours.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "records/xlsx_export.h"

namespace {

namespace fs = std::filesystem;

constexpr int LEADS = 10'000;

// Kept in step with leads() in openpyxl_export.py.
std::vector<korvante::ExportRow> make_leads() {
    const char* kinds[] = {"Inmobiliaria", "Propiedades", "Bienes Raíces", "Estudio", "Ábaco", "Zeta"};
    std::vector<korvante::ExportRow> rows;
    rows.reserve(LEADS);
    for (int i = 0; i < LEADS; ++i) {
        const std::string n = std::to_string(i);
        korvante::ExportRow row;
        row.contact.nombre = std::string(kinds[i % 6]) + " " + n;
        row.contact.telefono = "+549351" + std::to_string(4'000'000 + i);
        row.contact.website = "https://ejemplo" + n + ".com.ar/contacto";
        if (i % 2 == 0)
            row.contact.email = "info" + n + "@ejemplo" + n + ".com.ar";
        row.contact.instagram = "@lead" + n;
        row.contact.facebook = "lead" + n;
        row.contacted = i % 3 == 0;
        rows.push_back(std::move(row));
    }
    return rows;
}

double status_mb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + std::string(field).size(), nullptr) / 1024.0;
    return 0;
}

// Lowers the high-water mark to the current resident size (Linux 4.0 on).
void reset_peak_rss() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

struct ScratchDir {
    fs::path path = fs::temp_directory_path() / ("korvante-bench-xlsx-" + std::to_string(::getpid()));
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void BM_WriteLeadsWorkbook(benchmark::State& state) {
    const std::vector<korvante::ExportRow> rows = make_leads();
    ScratchDir dir;
    const fs::path target = dir.path / "prospectos.xlsx";
    reset_peak_rss();
    const double base = status_mb("VmRSS:");
    for (auto _ : state) korvante::write_leads_workbook(rows, target);
    state.counters["leads"] = LEADS;
    state.counters["file_KB"] = static_cast<double>(fs::file_size(target)) / 1024.0;
    state.counters["base_rss_MB"] = base;
    state.counters["peak_rss_MB"] = status_mb("VmHWM:");
}
BENCHMARK(BM_WriteLeadsWorkbook)->Unit(benchmark::kMillisecond);

// python3-openpyxl lives in the distribution's interpreter, which a python3 earlier on PATH may
// shadow; KORVANTE_PYTHON names another interpreter that has it.
void run_openpyxl_comparison() {
    const char* chosen = std::getenv("KORVANTE_PYTHON");
    const std::string python = chosen && *chosen ? chosen : "/usr/bin/python3";
    ScratchDir dir;
    const std::string command = "'" + python + "' '" KORVANTE_BENCH_DIR "/openpyxl_export.py' '" +
                                (dir.path / "openpyxl.xlsx").string() + "' 2>&1";
    std::fflush(stdout);
    const int status = std::system(command.c_str());
    if (status != 0)
        std::printf("openpyxl comparison did not run (python3-openpyxl missing?)\n");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    run_openpyxl_comparison();
    return 0;
}
