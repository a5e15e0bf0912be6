// The window in team mode while another session keeps the team's tables locked: the UI thread
// never waits for the server, "⏹ Detener" and the close cut a claim's wait short, and no chat
// opens after either.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/fake_dialogs.h"
#include "records/team_lead_store.h"
#include "records/workspace.h"
#include "support/fake_desktop.h"
#include "support/freezable_relay.h"
#include "support/pg_server.h"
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

    std::unique_ptr<App> make_app(const std::string& url = {}) {
        AppOptions options;
        options.dialogs = dialogs;
        options.workspace = std::make_shared<Workspace>(dir.path());
        options.store = std::shared_ptr<LeadStore>(
            open_lead_store(dir.path(), url.empty() ? server.url() : url, "escritorio-a"));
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
    std::unique_ptr<App> app = make_app(relay.url_through(server.url()));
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

}  // namespace
