// How long "⏹ Detener" takes: from the click to the run buttons coming back, in the real
// window on the offscreen platform. Two waits: a search held by a web site that accepted the
// connection and never answers, and a batch in its pause between two chats (10 s).
//
// Manual time: only the stretch from the stop to the buttons is measured.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/app.h"
#include "records/workspace.h"
#include "tests/app/fake_dialogs.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_places.h"
#include "tests/support/site_hosts.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace korvante;
using namespace korvante::testing;

// Polls done between rounds of event processing of at most 1 ms each, so signals queued by worker
// threads reach the window during the wait; gives false once timeout_ms has passed with done still
// false.
bool spin_until(const std::function<bool()>& done, int timeout_ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Stops the window's run and times it until both run buttons are back.
double stop_and_time(App& app) {
    // The clock starts before stop_run, so the figure covers the call itself plus the events it
    // takes for the run to end and both buttons to come back.
    const auto start = std::chrono::steady_clock::now();
    app.stop_run();
    spin_until([&] { return !app.run_active() && app.btn_buscar()->isEnabled() && app.btn_batch()->isEnabled(); });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StopSearchWaitingOnAStalledSite(benchmark::State& state) {
    for (auto _ : state) {
        TempDir dir;
        FakePlaces places;
        SiteHosts hosts(1);
        std::atomic<bool> arrived{false};
        // The handler marks that the site was reached, then calls hold(60) so the request gets no
        // answer while the search sits on it.
        hosts.on_request([&](int, const std::string&) {
            arrived = true;
            hosts.hold(60);
        });
        auto list = numbered_businesses(1);
        // The one business found points its website at the loopback host, so reading its site is
        // where the search stalls.
        list[0].website = hosts.url(0, "/");
        places.set_businesses("Inmobiliaria en Rosario, Argentina", list);
        places.accept_keys({"test-key"}, {"test-key"});
        AppOptions options;
        options.dialogs = std::make_shared<FakeDialogs>();
        options.workspace = std::make_shared<Workspace>(dir.path());
        options.places.api_key = "test-key";
        options.places.base_url = places.base_url();
        options.places.api = PlacesApi::Legacy;
        // No pause between details requests, so the search reaches the site without delay.
        options.places.details_pause_s = 0;
        App app(std::move(options));
        app.entry_city()->setText("Rosario");
        app._search_thread();
        // A site that is never asked leaves the iteration flagged, but the stop is still timed.
        if (!spin_until([&] { return arrived.load(); })) state.SkipWithError("the site was never asked");
        state.SetIterationTime(stop_and_time(app));
    }
}

void BM_StopBatchInItsPause(benchmark::State& state) {
    for (auto _ : state) {
        TempDir dir;
        Journal journal;
        auto browser = std::make_shared<FakeBrowser>(journal);
        AppOptions options;
        options.dialogs = std::make_shared<FakeDialogs>();
        options.workspace = std::make_shared<Workspace>(dir.path());
        options.places.api_key = "test-key";
        options.browser = browser;
        options.clipboard = std::make_shared<FakeClipboard>(journal);
        options.keyboard = std::make_shared<FakeKeyboard>(journal);
        App app(std::move(options));
        std::vector<Contact> leads;
        for (int i = 0; i < 3; ++i) {
            Contact lead;
            lead.nombre = "Negocio " + std::to_string(i);
            lead.telefono = "+5493415550" + std::to_string(100 + i);
            leads.push_back(lead);
        }
        app.contacts.merge(leads);
        // With auto-send off and a 10 s delay, the batch opens the first chat and then sits in its
        // pause before the next.
        app.chk_auto_send()->setChecked(false);
        app.entry_delay()->setText("10");
        app.batch_send_all();
        // The journal records the fakes' actions; its first entry marks the first chat, after
        // which the pause begins.
        if (!spin_until([&] { return journal.entries().size() == 1; })) state.SkipWithError("no chat opened");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well into the pause
        state.SetIterationTime(stop_and_time(app));
    }
}

// Manual time reports only what stop_and_time returns, so building the folder, fakes and window
// stays out of the figure; five iterations, since each one builds a whole window.
BENCHMARK(BM_StopSearchWaitingOnAStalledSite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StopBatchInItsPause)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform must be set before QApplication is built, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
