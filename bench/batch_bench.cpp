// A batch of 1,000 leads with 10,000 numbers already in the suppression file: every lead's
// chat is "opened" by a stand-in browser with no waits, so what is measured is the batch's
// own work per lead: the suppression add and atomic rewrite, the KPI row and the posted
// progress and status. suppress_bytes_MB is what the rewrites wrote in total.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QObject>
#include <QTemporaryDir>

#include <atomic>
#include <filesystem>
#include <string>

#include "app/ui_post.h"
#include "outreach/outreach.h"

namespace {

using namespace korvante;

constexpr int LEADS = 1'000;
constexpr int ALREADY_CONTACTED = 10'000;

// Opens every chat, and on the way adds up the size of the suppression file that the
// previous lead's save left: the bytes the saves wrote.
class OpeningBrowser : public BrowserLauncher {
public:
    explicit OpeningBrowser(std::filesystem::path file) : file_(std::move(file)) {}
    bool open_url(const std::string&) override {
        if (!first_) saved_bytes += static_cast<double>(std::filesystem::file_size(file_));
        first_ = false;
        return true;
    }
    double saved_bytes = 0;

private:
    std::filesystem::path file_;
    bool first_ = true;
};
class NoClipboard : public FileClipboard {
public:
    bool copy_file(const std::string&) override { return false; }
};
class NoKeyboard : public KeyboardAutomation {
public:
    bool available() const override { return false; }
    FocusedWindow focused_window() override { return {}; }
    void paste_chord() override {}
    void press_enter() override {}
};

// Posts like the window does; the posted calls are drained after the run.
class PostingUi : public OutreachUi {
public:
    explicit PostingUi(UiPoster& poster) : poster_(poster) {}
    void status(const std::string& text) override {
        poster_.post([this, text] { last_status = text; });
    }
    void progress(double value) override {
        poster_.post([this, value] { last_progress = value; });
    }
    void refresh_list() override {}
    bool ask_yes_no(const std::string&, const std::string&) override { return false; }
    void info(const std::string&, const std::string&) override {}
    void warning(const std::string&, const std::string&) override {}
    void error(const std::string&, const std::string&) override {}
    std::string last_status;
    double last_progress = 0;

private:
    UiPoster& poster_;
};

void BM_Batch1000LeadsOver10000Contacted(benchmark::State& state) {
    QTemporaryDir folder;
    const std::filesystem::path dir = folder.path().toStdString();
    PhoneSet contacted;
    for (int i = 0; i < ALREADY_CONTACTED; ++i) contacted.insert("+549341" + std::to_string(5000000 + i));
    std::vector<Contact> leads;
    for (int i = 0; i < LEADS; ++i) {
        leads.push_back(Contact{"Negocio " + std::to_string(i), "+549351" + std::to_string(6000000 + i), "", "", "", ""});
    }
    double suppress_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(dir / "kpis.csv");
        save_suppress(contacted, dir / "suppress_numbers.txt");
        SuppressionSet suppress(dir / "suppress_numbers.txt");
        suppress.load();
        ContactTable table;
        Guarded<std::string> city;
        Guarded<std::string> attachment;
        OpeningBrowser browser(dir / "suppress_numbers.txt");
        NoClipboard clipboard;
        NoKeyboard keyboard;
        std::atomic<bool> suppress_reported{false};
        std::atomic<bool> log_reported{false};
        OutreachContext ctx{table,    suppress, city,     attachment,        dir / "kpis.csv", browser,
                            clipboard, keyboard, AutoSendTiming{0, 0, 0}, suppress_reported, log_reported};
        QObject target;
        UiPoster poster(&target);
        PostingUi ui(poster);
        StopToken stop;
        const BatchSnapshot batch{"Hola {nombre}", 0.0, leads, false};
        state.ResumeTiming();

        run_batch(ctx, ui, batch, stop);
        QCoreApplication::processEvents();

        state.PauseTiming();
        if (ui.last_progress != 1.0 || suppress.size() != ALREADY_CONTACTED + LEADS) state.SkipWithError("incomplete");
        suppress_bytes = browser.saved_bytes + static_cast<double>(std::filesystem::file_size(dir / "suppress_numbers.txt"));
        state.ResumeTiming();
    }
    state.counters["leads"] = LEADS;
    state.counters["suppress_bytes_MB"] = suppress_bytes / 1e6;
}

BENCHMARK(BM_Batch1000LeadsOver10000Contacted)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
