// The window in team mode while another session keeps the team's tables locked: the UI thread
// never waits for the server, "⏹ Detener" and the close cut a claim's wait short, and no chat
// opens after either.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/fake_dialogs.h"
#include "records/sqlite_lead_store.h"
#include "records/team_lead_store.h"
#include "records/workspace.h"
#include "support/fake_desktop.h"
#include "support/freezable_relay.h"
#include "support/pg_server.h"
#include "support/sqlite_locker.h"
#include "support/temp_dir.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

// What a user would notice as a frozen window: far above any event of ours, far below the
// server's own lock_timeout (4 s) that ends a wait by itself.
constexpr qint64 FROZEN_MS = 1000;

class TeamWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.error().empty()) GTEST_SKIP() << server.error();
        // The schema, and a lead already in this desktop's list.
        auto store = open_lead_store(dir.path(), server.url(), "escritorio-a");
        ASSERT_EQ(store->claim(Contact{"Otro", "+5493415559999", "", "", "", ""}), ClaimResult::Won);
        store->add_leads({lead});
    }

    // The window on this desktop's folder, with `store`, else a team store on `url` (the
    // server's own when empty).
    std::unique_ptr<App> make_app(std::shared_ptr<LeadStore> store = nullptr, const std::string& url = {}) {
        AppOptions options;
        options.dialogs = dialogs;
        options.workspace = std::make_shared<Workspace>(dir.path());
        options.store = store ? store
                              : std::shared_ptr<LeadStore>(open_lead_store(
                                    dir.path(), url.empty() ? server.url() : url, "escritorio-a"));
        options.browser = std::make_shared<FakeBrowser>(journal);
        options.clipboard = std::make_shared<FakeClipboard>(journal);
        options.keyboard = std::make_shared<FakeKeyboard>(journal);
        options.places.api_key = "test-key";
        options.settings_file = QString::fromStdString((dir / "KORVANTE.ini").string());
        return std::make_unique<App>(std::move(options));
    }

    // Another session's lock, held until released.
    void lock(const char* table) {
        locker.reset(PQconnectdb(("host=127.0.0.1 port=" + std::to_string(server.port()) +
                                  " user=postgres dbname=korvante")
                                     .c_str()));
        PQclear(PQexec(locker.get(), (std::string("BEGIN; LOCK TABLE ") + table + " IN ACCESS EXCLUSIVE MODE").c_str()));
    }
    void release() { locker.reset(); }
    bool claim_waits() {
        return server.query("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'korvante' AND "
                            "wait_event_type = 'Lock'") == "1";
    }

    static bool wait_until(const std::function<bool()>& done, int timeout_ms = 15000) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeout_ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QTest::qWait(5);
        }
        return true;
    }
    // How long a call on the UI thread took.
    static qint64 ms(const std::function<void()>& call) {
        QElapsedTimer timer;
        timer.start();
        call();
        return timer.elapsed();
    }

    PgServer server;
    TempDir dir;
    Contact lead{"Alfa", "+5493415550001", "", "", "", "", LineType::Mobile};
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    Journal journal;
    std::unique_ptr<PGconn, decltype(&PQfinish)> locker{nullptr, &PQfinish};
};

TEST_F(TeamWindowTest, ALockedClaimsTableFreezesNothingAndDetenerOrTheCloseEndTheWaitWithNoChat) {
    std::unique_ptr<App> app = make_app();
    ASSERT_TRUE(wait_until([&] { return app->stored_list_ready() && app->contacts.size() == 1; }));
    lock("korvante_claims");

    // "Abrir Chat": the claim waits on the worker, the window goes on.
    EXPECT_LT(ms([&] { app->send_single(QString::fromStdString(lead.telefono)); }), FROZEN_MS);
    ASSERT_TRUE(wait_until([&] { return claim_waits(); }));
    EXPECT_LT(ms([&] { app->update_dashboard(); }), FROZEN_MS);
    EXPECT_LT(ms([&] { QCoreApplication::processEvents(); }), FROZEN_MS);
    // "⏹ Detener": the wait ends well before the server would have ended it.
    EXPECT_LT(ms([&] { app->stop_run(); }), FROZEN_MS);
    EXPECT_TRUE(wait_until([&] { return !app->run_active(); }, 3000));
    release();
    QTest::qWait(300);
    EXPECT_TRUE(journal.entries().empty());

    // Closing the window while a claim waits: the window is gone at once, and no chat opens.
    lock("korvante_claims");
    app->send_single(QString::fromStdString(lead.telefono));
    ASSERT_TRUE(wait_until([&] { return claim_waits(); }));
    EXPECT_LT(ms([&] { app.reset(); }), 2000);
    release();
    QTest::qWait(300);
    EXPECT_TRUE(journal.entries().empty());
    EXPECT_EQ(server.query("SELECT count(*) FROM korvante_claims WHERE telefono = '" + lead.telefono + "'"), "0");
}

// The server stops answering (the connection stays open) just as the chat's activity goes to
// it: "⏹ Detener" ends the send's wait, and the close is not held up either.
TEST_F(TeamWindowTest, AServerThatStopsAnsweringAfterAChatHoldsUpNeitherDetenerNorTheClose) {
    FreezableRelay relay(server.port());
    std::unique_ptr<App> app = make_app(nullptr, relay.url_through(server.url()));
    ASSERT_TRUE(wait_until([&] { return app->stored_list_ready() && app->contacts.size() == 1; }));
    relay.freeze_on("INSERT INTO korvante_activity");
    app->send_single(QString::fromStdString(lead.telefono));
    ASSERT_TRUE(wait_until([&] { return relay.frozen(); }));
    EXPECT_LT(ms([&] { app->stop_run(); }), FROZEN_MS);
    EXPECT_TRUE(wait_until([&] { return !app->run_active(); }, 2000));
    const auto entries = journal.entries();
    const auto chat = [](const std::string& entry) { return entry.rfind("open ", 0) == 0; };
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), chat), 1);
    EXPECT_LT(ms([&] { app.reset(); }), 2000);
}

TEST_F(TeamWindowTest, ALockedLeadsTableAtStartHoldsUpNeitherTheWindowNorTheLocalList) {
    lock("korvante_leads");
    std::unique_ptr<App> app;
    EXPECT_LT(ms([&] { app = make_app(); }), FROZEN_MS);
    EXPECT_TRUE(wait_until([&] { return app->contacts.size() == 1; }, 3000));
    app.reset();
    release();
}

// Two windows of one user, on two working folders, share the settings file: they are two
// desktops of the team all the same. The name an earlier version kept there goes to the first
// folder, with its claims; the second makes its own.
TEST_F(TeamWindowTest, TwoWindowsOfOneUserOnTwoFoldersAreTwoDesktopsOfTheTeam) {
    const QString settings = QString::fromStdString((dir / "KORVANTE.ini").string());
    QSettings(settings, QSettings::IniFormat).setValue("equipo/escritorio", "escritorio-viejo");
    const Contact earlier{"Beta", "+5493415550002", "", "", "", ""};
    ASSERT_EQ(server.query("INSERT INTO korvante_claims (telefono, desktop, nombre) VALUES ('" + earlier.telefono +
                           "', 'escritorio-viejo', 'Beta')"),
              "ok");
    TempDir first_folder;
    TempDir second_folder;
    const auto window = [&](const TempDir& folder) {
        AppOptions options;
        options.dialogs = dialogs;
        options.workspace = std::make_shared<Workspace>(folder.path());
        options.browser = std::make_shared<FakeBrowser>(journal);
        options.clipboard = std::make_shared<FakeClipboard>(journal);
        options.keyboard = std::make_shared<FakeKeyboard>(journal);
        options.places.api_key = "test-key";
        options.settings_file = settings;
        // The window opens its store itself, as at a real start.
        ::setenv(DATABASE_URL_ENV, server.url().c_str(), 1);
        auto app = std::make_unique<App>(std::move(options));
        ::unsetenv(DATABASE_URL_ENV);
        return app;
    };
    std::unique_ptr<App> a = window(first_folder);
    std::unique_ptr<App> b = window(second_folder);
    ASSERT_TRUE(a->store().team_mode());
    ASSERT_TRUE(b->store().team_mode());
    EXPECT_EQ(a->store().claim(earlier), ClaimResult::Renewed);
    EXPECT_EQ(b->store().claim(earlier), ClaimResult::TakenByTeam);
    EXPECT_EQ(a->store().claim(lead), ClaimResult::Won);
    EXPECT_EQ(b->store().claim(lead), ClaimResult::TakenByTeam);

    // Started again on its folder, a window is the same desktop.
    b.reset();
    b = window(second_folder);
    const Contact third{"Gama", "+5493415550003", "", "", "", ""};
    EXPECT_EQ(b->store().claim(third), ClaimResult::Won);
    b.reset();
    b = window(second_folder);
    EXPECT_EQ(b->store().claim(third), ClaimResult::Renewed);
    EXPECT_EQ(a->store().claim(third), ClaimResult::TakenByTeam);
}

TEST_F(TeamWindowTest, ActivityRowsWrittenWhileKorvanteDbIsLockedReachTheServerLater) {
    const struct {
        const char* nombre;
        bool closed_while_locked;  // else the lock goes first and the next sync hands them over
    } cases[] = {{"Soltado antes", false}, {"Cerrado bloqueado", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nombre);
        std::unique_ptr<App> app = make_app(std::make_shared<TeamLeadStore>(
            std::make_unique<SqliteLeadStore>(dir / LEAD_DB_FILE, std::chrono::milliseconds(50)), server.url(),
            "escritorio-a"));
        ASSERT_TRUE(wait_until([&] { return app->stored_list_ready(); }));
        auto sqlite_locker = std::make_unique<SqliteLocker>(dir / LEAD_DB_FILE);
        // As a chat logs itself.
        app->store().log_team_activity({ActivityRow{"2026-03-01 10:00:00", "Rosario", "enviado_sel", c.nombre,
                                                    lead.telefono, ""}});
        app->store().sync();
        if (c.closed_while_locked) {
            app.reset();
            sqlite_locker.reset();
            app = make_app();
        } else {
            sqlite_locker.reset();
            app->store().sync();
        }
        const std::string sent =
            "SELECT count(*) FROM korvante_activity WHERE nombre = '" + std::string(c.nombre) + "'";
        EXPECT_TRUE(wait_until([&] { return server.query(sent) == "1"; })) << server.query(sent);
        app.reset();
    }
}

}  // namespace

TEST_F(TeamWindowTest, ABatchLimitOfFiveOpensFiveChatsPastFiveLeadsAnotherDesktopContacted) {
    // The list in sending order: "Alfa", then "Negocio 10" to "Negocio 19".
    std::vector<Contact> candidates{lead};
    for (int i = 10; i < 20; ++i)
        candidates.push_back(Contact{"Negocio " + std::to_string(i), "+54934155501" + std::to_string(i), "", "", "",
                                     "", LineType::Mobile});
    open_lead_store(dir.path(), server.url(), "escritorio-a")
        ->add_leads(std::vector<Contact>(candidates.begin() + 1, candidates.end()));
    TempDir other_dir;
    auto other = open_lead_store(other_dir.path(), server.url(), "escritorio-b");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(other->claim(candidates[i]), ClaimResult::Won);

    std::unique_ptr<App> app = make_app();
    ASSERT_TRUE(wait_until([&] { return app->stored_list_ready() && app->contacts.size() == candidates.size(); }));
    app->chk_auto_send()->setChecked(false);
    app->entry_delay()->setText("1");
    app->entry_batch_limit()->setText("5");
    app->batch_send_all();
    ASSERT_TRUE(wait_until([&] { return !app->run_active() && !dialogs->shown.empty(); }));

    std::vector<std::string> opened;
    for (const std::string& entry : journal.entries()) {
        const auto query = entry.find('?');
        opened.push_back("+" + entry.substr(entry.rfind('/', query) + 1, query - entry.rfind('/', query) - 1));
    }
    std::vector<std::string> expected;
    // The 6th to the 10th; the 11th is the next batch's.
    for (std::size_t i = 5; i < 10; ++i) expected.push_back(candidates[i].telefono);
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(dialogs->shown.back().text.toStdString().rfind("Omitidos (ya contactados por el equipo):", 0), 0u)
        << dialogs->shown.back().text.toStdString();
}
