// Load and concurrency through the real window: a search run and then a batch over 500 leads
// served by the loopback stand-in for Places, while the UI thread keeps redrawing the list and
// exporting it, as a user clicking about during a long run would. Each worker is held once at
// its halfway point until the UI thread has redrawn and exported a few times, so the overlap
// never depends on timing. Under ThreadSanitizer this is where a missing lock would show.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app_fixture.h"
#include "outreach/chat_link.h"
#include "outreach/outreach.h"
#include "records/kpi_log.h"
#include "support/fake_desktop.h"
#include "support/fake_places.h"
#include "support/gate.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

constexpr int CITIES = 5;
constexpr int PER_CITY = 100;
constexpr int LEADS = CITIES * PER_CITY;
const char* const CITY_NAMES[CITIES] = {"Rosario", "Córdoba", "Mendoza", "Paraná", "Salta"};
// Redraw-and-export rounds the UI thread makes while a worker is held at its halfway point.
constexpr int ROUNDS_WHILE_HELD = 3;
// Only against a hang: the runs take seconds.
constexpr qint64 HANG_GUARD_MS = 300'000;

// What the batch shows, posted to the window as the window's own batch does.
class PostingUi : public OutreachUi {
public:
    explicit PostingUi(App& app) : app_(app) {}
    void status(const std::string& text) override { app_.update_status_safe(QString::fromStdString(text)); }
    void progress(double value) override { app_.update_progress_safe(value); }
    void refresh_list() override {
        app_.post([a = &app_] { a->refresh_tree(); });
    }
    bool ask_yes_no(const std::string&, const std::string&) override { return false; }
    void info(const std::string& title, const std::string& text) override { show(&Dialogs::info, title, text); }
    void warning(const std::string& title, const std::string& text) override {
        show(&Dialogs::warning, title, text);
    }
    void error(const std::string& title, const std::string& text) override { show(&Dialogs::error, title, text); }

private:
    void show(void (Dialogs::*dialog)(const QString&, const QString&), const std::string& title,
              const std::string& text) {
        app_.post([a = &app_, dialog, t = QString::fromStdString(title), x = QString::fromStdString(text)] {
            (a->dialogs().*dialog)(t, x);
        });
    }

    App& app_;
};

class LoadTest : public AppTest {
protected:
    // One click on the list's redraw and one on the export (its save dialog answered with the
    // same workbook each time), then whatever the workers have posted.
    void redraw_and_export(App& app) {
        app.refresh_tree();
        // With no leads the export only says so and asks for no file.
        const bool has_leads = app.contacts.size() > 0;
        if (has_leads) dialogs_->file_answers.push_back(QString::fromStdString(workbook_.string()));
        app.export_to_excel();
        QCoreApplication::processEvents();
        ++rounds_;
        exports_ += has_leads ? 1 : 0;
    }

    // Redraws and exports until `done`; once `held` is open (the worker waits at its halfway
    // point), ROUNDS_WHILE_HELD rounds later opens `resume`. Returns the rounds made while held.
    int redraw_and_export_until(App& app, const std::function<bool()>& done, Gate& held, Gate& resume) {
        QElapsedTimer guard;
        guard.start();
        int while_held = 0;
        while (!done()) {
            if (guard.elapsed() > HANG_GUARD_MS) {
                ADD_FAILURE() << "the run did not end";
                break;
            }
            redraw_and_export(app);
            if (while_held < ROUNDS_WHILE_HELD && held.wait_for(0) && ++while_held == ROUNDS_WHILE_HELD)
                resume.open();
        }
        resume.open();
        return while_held;
    }

    // Every dialog shown was an export's: its save dialog, its success message, or (before the
    // first city's leads arrived) the note that there is nothing to export. No error.
    void expect_only_export_dialogs() const {
        for (const auto& shown : dialogs_->shown) {
            EXPECT_TRUE(shown.kind == "save" || (shown.kind == "info" && shown.title == "Éxito") ||
                        (shown.kind == "info" && shown.text == "No hay prospectos para exportar."))
                << shown.kind.toStdString() << ": " << shown.title.toStdString() << ": " << shown.text.toStdString();
        }
    }

    void expect_workbook_written() const {
        ASSERT_TRUE(std::filesystem::exists(workbook_));
        EXPECT_EQ(read_file(workbook_).substr(0, 2), "PK");  // a zip container, as XLSX is
    }

    static int count_of(const std::string& text, const std::string& part) {
        int n = 0;
        for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
        return n;
    }

    FakePlaces places_;
    std::filesystem::path workbook_ = path("lista.xlsx");
    int rounds_ = 0;
    int exports_ = 0;  // rounds whose export wrote the workbook
};

TEST_F(LoadTest, SearchAndBatchOverFiveHundredLeadsWhileTheListIsRedrawnAndExported) {
    std::set<std::string> phones;
    for (int c = 0; c < CITIES; ++c) {
        std::vector<FakeBusiness> businesses;
        for (int i = c * PER_CITY; i < (c + 1) * PER_CITY; ++i) {
            businesses.push_back(numbered_business(i));
            phones.insert(numbered_contact(i).telefono);
        }
        places_.set_businesses(std::string("Bar en ") + CITY_NAMES[c] + ", Argentina", businesses);
    }

    // --- the search run ---------------------------------------------------------------
    Gate search_held;
    Gate search_resume;
    std::atomic<bool> search_was_held{false};
    const ContactTable* table = nullptr;  // set before the run starts
    AppOptions options;
    options.city_pause_s = 0;
    options.places = fake_places_config(places_);
    options.places.api = PlacesApi::Legacy;  // a details request per lead: the longest run
    options.places.on_pause = [&](PlacesPause, double) {
        if (table->size() >= 2 * PER_CITY && !search_was_held.exchange(true)) {
            search_held.open();
            search_resume.wait();
        }
    };
    App& app = make_app(std::move(options));
    // Whatever happens below, the window and its worker go before the gates and the table
    // pointer that the pause hook uses.
    struct CloseFirst {
        std::unique_ptr<App>& app;
        ~CloseFirst() { app.reset(); }
    } close_first{app_};
    table = &app.contacts;
    app.entry_rubro()->setText("Bar");
    app.entry_city()->setText("Rosario, Córdoba, Mendoza, Paraná, Salta");
    app.entry_limit()->setText(QString::number(PER_CITY));
    QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
    ASSERT_TRUE(app.run_active());
    const int search_rounds_held =
        redraw_and_export_until(app, [&] { return !app.run_active(); }, search_held, search_resume);
    drain_posted();
    const int search_rounds = rounds_;
    const int search_exports = exports_;

    EXPECT_EQ(search_rounds_held, ROUNDS_WHILE_HELD);
    EXPECT_EQ(app.status(), "✅ Búsqueda finalizada. 500 resultados totales.");
    const auto* model = app.scroll_list()->lead_model();
    ASSERT_EQ(model->rowCount(), LEADS);
    std::set<std::string> listed;
    for (int r = 0; r < model->rowCount(); ++r) listed.insert(model->row_at(r).contact.telefono);
    EXPECT_EQ(listed, phones);
    EXPECT_EQ(count_of(read_file(path(KPI_FILE)), ",buscado,"), LEADS);
    expect_only_export_dialogs();
    expect_workbook_written();

    // --- the batch ----------------------------------------------------------------------
    std::filesystem::remove(workbook_);  // written again only by the exports beside the batch
    // Through the outreach core on a thread of its own, with no delay between leads: the
    // window's entry never goes below one second, which would make 500 leads take minutes.
    Journal journal;
    FakeBrowser browser(journal);
    FakeClipboard clipboard(journal);
    FakeKeyboard keyboard(journal);
    std::atomic<bool> suppress_reported{false};
    std::atomic<bool> log_reported{false};
    OutreachContext ctx{app.contacts, app.suppress(), app.city_for_log, app.attachment_path,
                        app.workspace().kpi_file(), browser, clipboard, keyboard, AutoSendTiming{0, 0, 0},
                        suppress_reported, log_reported};
    const BatchSnapshot batch{"Hola {nombre}", 0.0, batch_candidates(app.contacts.snapshot(), app.suppress(), LEADS),
                              true};
    ASSERT_EQ(batch.a_procesar.size(), static_cast<std::size_t>(LEADS));
    Gate batch_held;
    Gate batch_resume;
    std::atomic<int> opened{0};
    browser.on_open = [&](const std::string&) {
        if (++opened == LEADS / 2) {
            batch_held.open();
            batch_resume.wait();
        }
    };
    PostingUi ui(app);
    StopToken stop;
    std::string summary = "not run";
    std::atomic<bool> batch_done{false};
    std::thread worker([&] {
        summary = run_batch(ctx, ui, batch, stop);
        batch_done = true;
    });
    const int batch_rounds_held =
        redraw_and_export_until(app, [&] { return batch_done.load(); }, batch_held, batch_resume);
    worker.join();
    drain_posted();

    EXPECT_EQ(batch_rounds_held, ROUNDS_WHILE_HELD);
    EXPECT_EQ(summary, "");
    EXPECT_EQ(app.status(), "✅ Lote finalizado: 500 enviados.");
    // Every lead once, in the list's order (by name), each chat completed by Enter.
    std::vector<Contact> by_name;
    for (int i = 0; i < LEADS; ++i) by_name.push_back(numbered_contact(i));
    std::sort(by_name.begin(), by_name.end(), [](const Contact& a, const Contact& b) { return a.nombre < b.nombre; });
    std::vector<std::string> expected_opens;
    for (const Contact& c : by_name)
        expected_opens.push_back("open " + make_whatsapp_link(c.telefono, "Hola " + c.nombre));
    std::vector<std::string> opens;
    int enters = 0;
    for (const std::string& entry : journal.entries()) {
        if (entry.starts_with("open ")) opens.push_back(entry);
        enters += entry == "enter" ? 1 : 0;
    }
    EXPECT_EQ(opens, expected_opens);
    EXPECT_EQ(enters, LEADS);
    // Recorded as contacted in memory and on disk, and logged once each.
    EXPECT_EQ(app.suppress().snapshot(), PhoneSet(phones.begin(), phones.end()));
    std::string file_text;
    for (const std::string& phone : phones) file_text += (file_text.empty() ? "" : "\n") + phone;
    EXPECT_EQ(read_file(path(SUPPRESS_FILE)), file_text);
    const std::string log = read_file(path(KPI_FILE));
    EXPECT_EQ(count_of(log, ",lote_open,"), LEADS);
    for (const std::string& phone : phones) EXPECT_EQ(count_of(log, "," + phone + ",\r\n"), 2) << phone;
    // The batch's last posted redraw marks every card.
    ASSERT_EQ(model->rowCount(), LEADS);
    for (int r = 0; r < model->rowCount(); ++r) EXPECT_TRUE(model->row_at(r).contacted) << r;
    expect_only_export_dialogs();
    expect_workbook_written();

    RecordProperty("rounds_during_search", search_rounds);
    RecordProperty("workbooks_written_during_search", search_exports);
    RecordProperty("rounds_during_batch", rounds_ - search_rounds);
}

}  // namespace
