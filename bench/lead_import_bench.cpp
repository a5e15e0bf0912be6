// Importing a list of 100,000 leads: from CSV (UTF-8, ';', quoted names) and from XLSX (our
// own export of the same leads), each read, normalised, merged into the list and kept in a
// fresh korvante.db. The aim is under 2 s from CSV and under 4 s from XLSX, under 200 MB of
// peak resident memory. peak_rss_MB is the process's high-water mark from just before the
// import on; base_rss_MB is what the process held at that moment.
//
// After the benchmark the same workbook is read once by bench/openpyxl_import.py with
// read_only=True, and its figures are printed below ours.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "records/sqlite_lead_store.h"
#include "records/xlsx_export.h"
#include "search/lead_import.h"

namespace {

namespace fs = std::filesystem;
using korvante::ImportField;

constexpr int LEADS = 100'000;

struct ScratchDir {
    fs::path path = fs::temp_directory_path() / ("korvante-bench-import-" + std::to_string(::getpid()));
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const ScratchDir& scratch() {
    static const ScratchDir dir;
    return dir;
}

std::vector<korvante::ExportRow> make_leads() {
    const char* kinds[] = {"Inmobiliaria", "Propiedades", "Bienes Raíces", "Estudio", "Ábaco", "Zeta"};
    std::vector<korvante::ExportRow> rows;
    rows.reserve(LEADS);
    for (int i = 0; i < LEADS; ++i) {
        const std::string n = std::to_string(i);
        korvante::ExportRow row;
        row.contact.nombre = std::string(kinds[i % 6]) + ", sucursal " + n;
        row.contact.telefono = "+549351" + std::to_string(4'000'000 + i);
        row.contact.website = "https://ejemplo" + n + ".com.ar/contacto";
        if (i % 2 == 0)
            row.contact.email = "info" + n + "@ejemplo" + n + ".com.ar";
        row.contact.instagram = "@lead" + n;
        row.contact.facebook = "lead" + n;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The leads as a CSV of the kind people keep: national numbers with spaces and a dash.
fs::path csv_file() {
    const fs::path file = scratch().path / "leads.csv";
    if (fs::exists(file))
        return file;
    std::ofstream out(file, std::ios::binary);
    out << "Nombre;Teléfono;Email;Web;Instagram;Facebook\n";
    for (const korvante::ExportRow& row : make_leads()) {
        const korvante::Contact& c = row.contact;
        const std::string local = c.telefono.substr(4);  // "351" and the number
        out << '"' << c.nombre << "\";0" << local.substr(0, 3) << ' ' << local.substr(3, 3) << '-' << local.substr(6)
            << ';' << c.email << ';' << c.website << ';' << c.instagram << ';' << c.facebook << '\n';
    }
    return file;
}

fs::path xlsx_file() {
    const fs::path file = scratch().path / "leads.xlsx";
    if (!fs::exists(file))
        korvante::write_leads_workbook(make_leads(), file);
    return file;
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

void run_import(benchmark::State& state, const fs::path& file) {
    const korvante::ImportPreview preview = korvante::preview_import(file);
    reset_peak_rss();
    const double base = status_mb("VmRSS:");
    std::size_t imported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        fs::remove(scratch().path / "korvante.db", ec);
        auto store = std::make_unique<korvante::SqliteLeadStore>(scratch().path / "korvante.db");
        korvante::ContactTable table;
        table.attach_store(store.get());
        state.ResumeTiming();
        imported =
            korvante::import_leads(file, preview.guessed, preview.has_header, table, korvante::StopToken()).imported;
    }
    state.counters["rows"] = LEADS;
    state.counters["imported"] = static_cast<double>(imported);
    state.counters["file_MB"] = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
    state.counters["base_rss_MB"] = base;
    state.counters["peak_rss_MB"] = status_mb("VmHWM:");
}

void BM_ImportCsv(benchmark::State& state) {
    run_import(state, csv_file());
}
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportXlsx(benchmark::State& state) {
    run_import(state, xlsx_file());
}
BENCHMARK(BM_ImportXlsx)->Unit(benchmark::kMillisecond)->Iterations(3);

// python3-openpyxl lives in the distribution's interpreter, which a python3 earlier on PATH may
// shadow; KORVANTE_PYTHON names another interpreter that has it.
void run_openpyxl_comparison() {
    const char* chosen = std::getenv("KORVANTE_PYTHON");
    const std::string python = chosen && *chosen ? chosen : "/usr/bin/python3";
    const std::string command =
        "'" + python + "' '" KORVANTE_BENCH_DIR "/openpyxl_import.py' '" + xlsx_file().string() + "' 2>&1";
    std::fflush(stdout);
    if (std::system(command.c_str()) != 0)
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
