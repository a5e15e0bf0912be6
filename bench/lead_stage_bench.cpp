// Stages and follow-ups at scale.
//
// - One keystroke in the filter box over 100,000 leads with "Seguimiento: para hoy" chosen:
//   the stage box narrows the list together with the text, filtered and repainted.
// - One stage change kept in "korvante.db" (a transaction written to disk, with its dated
//   history row), in a database that holds the stages of 100,000 leads.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDate>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "records/kpi_log.h"
#include "records/sqlite_lead_store.h"

namespace {

using namespace korvante;

constexpr int LEADS = 100'000;

std::string day(int from_today) {
    return QDate::currentDate().addDays(from_today).toString(Qt::ISODate).toStdString();
}

// A list worked for months: every stage, a follow-up on a third of the leads spread over the
// weeks around today.
std::vector<LeadRow> worked_leads() {
    const char* kinds[] = {"Inmobiliaria", "Propiedades", "Bienes Raíces", "Estudio", "Ábaco", "zeta"};
    std::vector<LeadRow> rows;
    rows.reserve(LEADS);
    for (int i = 0; i < LEADS; ++i) {
        LeadRow row;
        const int scrambled = static_cast<int>((static_cast<long long>(i) * 7919) % LEADS);
        row.contact.nombre = std::string(kinds[scrambled % 6]) + " " + std::to_string(scrambled);
        row.contact.telefono = "+549351" + std::to_string(4000000 + i);
        row.contacted = i % 3 == 0;
        row.status.stage = ALL_STAGES.at(static_cast<std::size_t>(i % 7));
        if (i % 3 == 1)
            row.status.seguimiento = day(i % 41 - 20);
        rows.push_back(std::move(row));
    }
    return rows;
}

void BM_FollowUpFilterKeystroke(benchmark::State& state) {
    LeadListView view;
    view.resize(1060, 300);
    view.show();
    view.set_rows(sorted_lead_rows(worked_leads()));
    QApplication::processEvents();
    LeadFilter filter;
    filter.follow_up = FollowUp::Today;
    filter.today = day(0);
    view.set_filter(filter);
    const QString typed[] = {"i", "in", "inm", "inmo", "inm", "b", "bi", "bie", "bien", "bienes", "", "351 40"};
    std::size_t k = 0;
    int shown = 0;
    for (auto _ : state) {
        filter.text = typed[k++ % std::size(typed)];
        // Every fifth change is the box itself: today's, then the overdue ones.
        if (k % 5 == 0)
            filter.follow_up = filter.follow_up == FollowUp::Today ? FollowUp::Overdue : FollowUp::Today;
        view.set_filter(filter);
        view.viewport()->repaint();
        shown = view.lead_model()->rowCount();
    }
    benchmark::DoNotOptimize(shown);
    state.counters["leads"] = LEADS;
}
BENCHMARK(BM_FollowUpFilterKeystroke)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StageWrite(benchmark::State& state) {
    std::string folder = (std::filesystem::temp_directory_path() / "korvante-stage-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    {
        SqliteLeadStore store(std::filesystem::path(folder) / LEAD_DB_FILE);
        const std::string at = kpi_timestamp_now();
        // The stages of a long-worked list, written once before the timing.
        for (int i = 0; i < LEADS; i += 100)
            store.set_stage("+549351" + std::to_string(4000000 + i), Stage::Contactado, at);
        int i = 0;
        for (auto _ : state) {
            const Stage stage = ALL_STAGES.at(static_cast<std::size_t>(2 + i % 5));
            store.set_stage("+549351" + std::to_string(4000000 + (i * 100) % LEADS), stage, kpi_timestamp_now());
            ++i;
        }
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StageWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
