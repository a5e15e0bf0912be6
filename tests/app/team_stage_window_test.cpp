// Two desktops of a team, each a real window with its own folder, on a real PostgreSQL server
// started for the test: a stage set on one shows on the other with the next pull, and a
// "No contactar" from either holds for both.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

#include "app/app.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "fake_dialogs.h"
#include "records/workspace.h"
#include "support/fake_desktop.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

const std::string PHONE = "+5493415550001";

bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// One desktop: its folder, files, window and connection.
struct Desktop {
    explicit Desktop(const std::string& url) {
        AppOptions options;
        options.dialogs = dialogs;
        options.workspace = std::make_shared<Workspace>(dir.path());
        options.store = std::shared_ptr<LeadStore>(open_lead_store(dir.path(), url));
        options.settings_file = QString::fromStdString((dir / "KORVANTE.ini").string());
        options.places.api_key = "test-key";
        options.browser = browser;
        options.clipboard = std::make_shared<FakeClipboard>(journal);
        options.keyboard = std::make_shared<FakeKeyboard>(journal);
        // The product pulls every 15 s; the test need not wait for that.
        options.team_pull_interval = std::chrono::milliseconds(100);
        app = std::make_unique<App>(std::move(options));
        app->contacts.merge({Contact{"Alfa", PHONE, "", "", "", "", {}, {}}});
        app->refresh_tree();
    }

    Stage stage() const {
        const LeadListModel* model = app->scroll_list()->lead_model();
        return model->row_at(model->row_of_phone(PHONE)).status.stage;
    }

    TempDir dir;
    Journal journal;
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>(journal);
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::unique_ptr<App> app;
};

}  // namespace

TEST(TeamStageWindowTest, EachDesktopSeesTheOthersStageAndNoContactarHoldsForBoth) {
    PgServer server;
    ASSERT_EQ(server.error(), "");
    Desktop a(server.url());
    Desktop b(server.url());

    LeadListView* list = a.app->scroll_list();
    a.app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(a.app.get()));
    list->setFocus(Qt::OtherFocusReason);
    list->setCurrentIndex(list->lead_model()->index(0));
    QTest::keyClick(list, Qt::Key_4);
    ASSERT_EQ(a.stage(), Stage::Interesado);
    EXPECT_TRUE(wait_until([&] { return b.stage() == Stage::Interesado; }));

    b.app->set_lead_stage(QString::fromStdString(PHONE), Stage::NoContactar);
    EXPECT_TRUE(wait_until([&] { return a.stage() == Stage::NoContactar; }));
    // Who changed it last is kept with it.
    const std::string by = a.app->lead_status(PHONE).changed_by;
    EXPECT_FALSE(by.empty());
    EXPECT_EQ(server.query("SELECT changed_by FROM korvante_status WHERE telefono = '" + PHONE + "'"), by);

    a.app->send_single(QString::fromStdString(PHONE));
    EXPECT_TRUE(wait_until([&] { return !a.app->run_active(); }));
    EXPECT_TRUE(a.journal.entries().empty());
    ASSERT_FALSE(a.dialogs->shown.empty());
    EXPECT_EQ(a.dialogs->shown.back().text, "Alfa: Pidió no ser contactado.");
}
