// The lead list kept in "korvante.db" through the real window: a restart shows what the last
// run showed, "🧹 Limpiar Lista" empties it until "Deshacer", a damaged database is set aside.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "app/lead_filter_bar.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app_fixture.h"
#include "records/kpi_log.h"
#include "records/kpi_stats.h"
#include "records/sqlite_lead_store.h"
#include "support/sqlite_locker.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

class LeadStoreWindowTest : public AppTest {
protected:
    // What the list shows, card by card: name, phone, gold, contacted, fixed line.
    std::vector<std::string> cards() {
        std::vector<std::string> out;
        const LeadListModel* model = app_->scroll_list()->lead_model();
        for (int i = 0; i < model->rowCount(); ++i) {
            const LeadRow& row = model->row_at(i);
            // A tag is added only when it holds, so a mobile card that is not gold and not
            // contacted reads as bare name and phone, as "Nuevo +5493415550009" below.
            out.push_back(row.contact.nombre + " " + row.contact.telefono + (row.contact.is_oro() ? " oro" : "") +
                          (row.contacted ? " contactado" : "") +
                          (row.contact.tipo_linea == LineType::Fixed ? " fijo" : ""));
        }
        return out;
    }

    // The program closed and started again on the same folder.
    App& restart() {
        // The old window goes first; a new Workspace on the same folder then reloads the
        // suppression list from disk, so nothing from the last run's memory reaches the new
        // window.
        app_.reset();
        workspace_ = std::make_shared<Workspace>(dir_.path());
        workspace_->SUPPRESS.load();
        return make_app();
    }
};

TEST_F(LeadStoreWindowTest, ARestartShowsTheSameListInTheSameOrderAndColours) {
    App& app = make_app();
    app.contacts.merge({Contact{"Zeta Propiedades", "+5493415550001", "zeta.com", "z@zeta.com", "", "", LineType::Mobile},
                        Contact{"Ábaco Inmuebles", "+543415550002", "", "", "@abaco", "", LineType::Fixed}});
    app.contacts.merge({Contact{"casa Norte", "+5493515550003", "", "", "", "", LineType::Mobile},
                        Contact{"Casa norte", "+5493515550004", "", "", "", "", LineType::Mobile}});
    // The first phone becomes contacted, so before holds that tag too and the check after the
    // restart covers it.
    ASSERT_TRUE(suppress().add_and_save("+5493415550001").saved);
    app.refresh_tree();
    const std::vector<std::string> before = cards();
    // "casa Norte" and "Casa norte" have different phones, so both stay: four cards.
    ASSERT_EQ(before.size(), 4u);

    restart();
    EXPECT_EQ(cards(), before);
    EXPECT_EQ(app_->contacts.size(), 4u);

    dialogs_->yes_no_answers = {true};
    app_->clear_all();
    drain_posted();
    // The status gives how many leads the clear removed, 4 here, and the restart below shows the
    // saved list is empty too.
    EXPECT_EQ(app_->status(), "🧹 Lista guardada borrada: 4 leads.");
    restart();
    EXPECT_TRUE(cards().empty());

    // Cleared and undone: after a restart the saved list holds the lead again.
    app_->contacts.merge({Contact{"Otra", "+5493515550009", "", "", "", "", LineType::Mobile}});
    dialogs_->yes_no_answers = {true};
    app_->clear_all();
    // Undo right after the clear and before the restart: the lead must be back on disk, not only
    // on screen.
    QTest::mouseClick(app_->btn_deshacer(), Qt::LeftButton);
    drain_posted();
    restart();
    EXPECT_EQ(app_->contacts.size(), 1u);
}

TEST_F(LeadStoreWindowTest, ADamagedDatabaseIsSetAsideWithANoteInTheStatusLine) {
    write_file(path(LEAD_DB_FILE), "esto no es una base de datos, es un archivo pisado por otro programa");
    App& app = make_app();
    // The set-aside copy's name starts with korvante.db.unreadable-; what comes after is not
    // checked.
    EXPECT_NE(app.status().indexOf("✅ Listo."), -1) << app.status().toStdString();
    EXPECT_NE(app.status().indexOf("korvante.db estaba dañada: se guardó aparte como korvante.db.unreadable-"), -1)
        << app.status().toStdString();
    EXPECT_TRUE(cards().empty());
    // The note stays while a filter's count stands beside it.
    QTest::keyClicks(app.filter_bar()->entry_filtro(), "x");
    EXPECT_NE(app.status().indexOf("korvante.db estaba dañada"), -1) << app.status().toStdString();
    app.filter_bar()->entry_filtro()->clear();
    app.contacts.merge({Contact{"Nuevo", "+5493415550009", "", "", "", "", LineType::Mobile}});
    restart();
    EXPECT_EQ(cards(), std::vector<std::string>{"Nuevo +5493415550009"});
    // After a restart the note is gone: it shows only in the run that found the damaged file.
    EXPECT_EQ(app_->status().indexOf("dañada"), -1);
}

TEST_F(LeadStoreWindowTest, ALockedDatabaseAtStartIsWaitedForAndNothingFoundMeanwhileIsLost) {
    SqliteLeadStore(path(LEAD_DB_FILE))
        .add_leads({Contact{"Guardado", "+5493415550001", "", "", "", "", LineType::Mobile}});
    auto locker = std::make_unique<SqliteLocker>(path(LEAD_DB_FILE));
    AppOptions options;
    options.store = std::make_shared<SqliteLeadStore>(path(LEAD_DB_FILE), std::chrono::milliseconds(50));
    options.store_retry = std::chrono::milliseconds(50);
    App& app = make_app(std::move(options), false);
    ASSERT_TRUE(wait_until([&] { return app.status().contains("en uso por otro programa"); }))
        << app.status().toStdString();
    EXPECT_TRUE(app.status().contains("la lista guardada se cargará en cuanto se libere"));
    EXPECT_FALSE(app.stored_list_ready());
    // A city found meanwhile cannot be written yet; it is not forgotten.
    const auto merged = app.contacts.merge({Contact{"Nuevo", "+5493415550002", "", "", "", "", LineType::Mobile}});
    EXPECT_NE(merged.store_error.find("se guardarán cuando se pueda"), std::string::npos);

    locker.reset();
    ASSERT_TRUE(wait_until([&] { return app.stored_list_ready(); }));
    ASSERT_TRUE(wait_until([&] { return app.status().contains("✅ Los leads pendientes ya están guardados"); }))
        << app.status().toStdString();
    // After the lock is released, the stored lead comes first and the one found meanwhile after
    // it; the restart shows both reached disk.
    EXPECT_EQ(cards(), (std::vector<std::string>{"Guardado +5493415550001", "Nuevo +5493415550002"}));
    restart();
    EXPECT_EQ(cards(), (std::vector<std::string>{"Guardado +5493415550001", "Nuevo +5493415550002"}));
}

// The list in a real local file, and a team whose server answers what the test says, when
// the test lets it.
class TeamWithServer : public SqliteLeadStore {
public:
    using SqliteLeadStore::SqliteLeadStore;
    bool team_mode() const override { return true; }
    // The caller blocks until answer opens the gate; it then counts the query and returns the last
    // answer, std::nullopt standing for a server that gave none.
    std::optional<int> team_sent_today() override {
        std::unique_lock lock(mutex_);
        answer_.wait(lock, [&] { return open_; });
        ++asked_;
        return sent_;
    }
    void answer(std::optional<int> sent) {
        std::lock_guard lock(mutex_);
        sent_ = sent;
        open_ = true;
        answer_.notify_all();
    }
    // Closes the gate again, so the next query waits for the next answer.
    void hold() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    int asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    std::condition_variable answer_;
    // Starts closed, so the first query waits for the test and the dashboard can be seen still
    // "consultando…".
    bool open_ = false;
    std::optional<int> sent_;
    int asked_ = 0;
};

TEST_F(LeadStoreWindowTest, TheDashboardShowsTheTeamsSendsTodayBesideThisDesktops) {
    auto team = std::make_shared<TeamWithServer>(path(LEAD_DB_FILE));
    AppOptions options;
    options.store = team;
    App& app = make_app(std::move(options));
    // One local send today, the "1" at the start of every figure below.
    log_kpi("enviado_sel", "Rosario", "Alfa", "+5493415550001", "", path(KPI_FILE));
    // A server that does not answer holds up nothing: the figure shows when it comes.
    app.update_dashboard();
    EXPECT_EQ(app.metric_sent()->text(), "1 (equipo: consultando…)");
    const struct {
        std::optional<int> team_sent;
        const char* shown;
    } cases[] = {{7, "1 (equipo: 7)"}, {std::nullopt, "1 (equipo: sin conexión)"}};
    for (const auto& c : cases) {
        team->answer(c.team_sent);
        app.update_dashboard();
        // Each case opens the gate with its answer, asks for a refresh and waits until the figure
        // shows it, then closes the gate for the next case.
        ASSERT_TRUE(wait_until([&] { return app.metric_sent()->text() == c.shown; })) << app.metric_sent()->text().toStdString();
        EXPECT_EQ(app.metric_sent()->accessibleName(), QString("Mensajes Enviados: ") + c.shown);
        team->hold();
    }
    // At least one query got through for each of the two cases.
    EXPECT_GE(team->asked(), 2);
    team->answer(std::nullopt);  // nothing left waiting when the window goes
}

}  // namespace
