// Start-up of the window with 10,000 leads kept in "korvante.db" (SQLite), on the offscreen
// platform: the time until the window is shown, and until the kept list fills it.
//
// The list is read by the store worker after the window is up. The "waiting" variant shows
// the window only once the list is in, as the program did when it read the list in the
// window's constructor: its "shown" figure is the start-up as it was.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "records/sqlite_lead_store.h"
#include "records/workspace.h"
#include "tests/support/temp_dir.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

void fill(const std::filesystem::path& file, int count) {
    SqliteLeadStore store(file);
    std::vector<Contact> leads;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        leads.push_back(Contact{"Inmobiliaria " + n + " S.A.", "+549" + std::string(10 - n.size(), '0') + n,
                                "www.inmobiliaria" + n + ".com.ar", "ventas@inmobiliaria" + n + ".com.ar",
                                "@inmo" + n, "inmo" + n, LineType::Mobile});
    }
    store.add_leads(leads);
}

void BM_WindowStartWithTenThousandLeads(benchmark::State& state) {
    const bool wait_for_list = state.range(0) != 0;
    TempDir dir;
    fill(dir / LEAD_DB_FILE, 10000);
    double shown_ms = 0;
    double filled_ms = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        AppOptions options;
        options.workspace = std::make_shared<Workspace>(dir.path());
        options.places.api_key = "bench-key";
        auto app = std::make_unique<App>(std::move(options));
        if (wait_for_list) {
            while (!app->stored_list_ready()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        app->show();
        QCoreApplication::processEvents();
        shown_ms += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        while (!app->stored_list_ready() || app->contacts.size() != 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        filled_ms += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["shown_ms"] = shown_ms / n;
    state.counters["filled_ms"] = filled_ms / n;
}
BENCHMARK(BM_WindowStartWithTenThousandLeads)->ArgName("waiting")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
