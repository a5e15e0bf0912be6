// The search from the form to the list, against a loopback server playing the Places
// service and the businesses' web sites.

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app/search_form.h"
#include "app_fixture.h"
#include "memory_key_store.h"
#include "records/kpi_log.h"
#include "records/pending_writes.h"
#include "records/sqlite_lead_store.h"
#include "support/fake_city.h"
#include "support/fake_places.h"
#include "support/sqlite_locker.h"

using namespace korvante;
using namespace korvante::testing;

// Expected results for parse_limit. Empty, blank, decimal, exponent, lone-sign or other
// non-integer text gives the default 30. A trimmed integer with an optional sign is taken as is,
// so 0 and -3 pass through. A value beyond the int range clamps to 2147483647.
TEST(SearchForm, LimitParsing) {
    struct Case {
        const char* text;
        int limit;
    } cases[] = {{"", 30},   {"   ", 30}, {"12.5", 30}, {"abc", 30}, {" 45 ", 45}, {"0", 0},
                 {"-3", -3}, {"+7", 7},   {"+", 30},    {"1e3", 30}, {"99999999999999999999", 2147483647}};
    for (const auto& c : cases) EXPECT_EQ(parse_limit(c.text), c.limit) << c.text;
}

// Splits on commas, trims each part and drops empty ones. Duplicates stay, so one city can be
// searched twice.
TEST(SearchForm, CitySplitting) {
    EXPECT_EQ(split_cities("Rosario,, Córdoba ,"), (std::vector<std::string>{"Rosario", "Córdoba"}));
    EXPECT_EQ(split_cities("Rosario, Rosario"), (std::vector<std::string>{"Rosario", "Rosario"}));
    EXPECT_TRUE(split_cities(",,,").empty());
}

class SearchRunTest : public AppTest {
protected:
    // Points both the legacy and the New Places base URLs at the same loopback server and sets
    // short pauses and a long request timeout. Runs stay fast, and a slow answer only comes from a
    // test's own answer_at, not from a timeout.
    App& make_search_app(PlacesApi api = PlacesApi::Legacy, AppOptions options = {}) {
        options.city_pause_s = 0.01;
        options.places.api_key = "AIzaSyTESTKEY-distinctive-0123456789";
        options.places.base_url = places_.base_url();
        options.places.new_base_url = places_.base_url();
        options.places.api = api;
        options.places.retry_pause_s = 0.01;
        options.places.page_pause_s = 0.01;
        options.places.details_pause_s = 0.0;
        options.places.request_timeout_s = 120.0;
        options.places.scrape_allow_local = true;  // the sites are served on loopback
        // The first list holds keys the classic API accepts and the second those Places API (New)
        // accepts; the switch test below gives them different keys.
        places_.accept_keys({options.places.api_key}, {options.places.api_key});
        App& app = make_app(std::move(options));
        QObject::connect(&app, &App::status_changed, [this](const QString& text) { statuses_.push_back(text); });
        return app;
    }

    // Types like a user would, accented letters included (keyClicks only knows ASCII).
    static void type_text(QWidget* widget, const QString& text) {
        // Each character goes as a key event with Key_unknown and the character as its text, which
        // a QLineEdit inserts as typed.
        for (const QChar ch : text) {
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }

    // Clears each entry before typing, so earlier text never mixes with the new value.
    void fill_form(App& app, const QString& rubro, const QString& cities, const QString& limit) {
        app.entry_rubro()->clear();
        type_text(app.entry_rubro(), rubro);
        app.entry_city()->clear();
        type_text(app.entry_city(), cities);
        app.entry_limit()->clear();
        type_text(app.entry_limit(), limit);
    }

    bool wait_for_end(App& app) {
        // Matches "Búsqueda finalizada" anywhere in the status, so it ends on a clean finish ("✅
        // …") and on one with errors ("⚠️ …").
        return wait_until([&] { return app.status().contains("Búsqueda finalizada"); });
    }

    // Constructed with the same key that make_search_app sets.
    FakePlaces places_{"AIzaSyTESTKEY-distinctive-0123456789"};
    std::vector<QString> statuses_;
};

TEST_F(SearchRunTest, SearchesEveryCityAndListsTheLeads) {
    // r3 has no phone and is not counted, so Rosario reports 2 found. Zeta's phone "+54 341
    // 555-0101" becomes "+5493415550101".
    places_.set_businesses("Inmobiliaria en Rosario, Argentina",
                           {{"r1", "Zeta Propiedades", "+54 341 555-0101", "", places_.site_url("/zeta")},
                            {"r2", "Ábaco Inmuebles", "", "0341 555-0102", ""},
                            {"r3", "Sin Teléfono", "", "", ""}});
    // m2 carries Zeta's phone, so Mendoza finds 2 but adds only 1 new lead and logs no "buscado"
    // row for it.
    places_.set_businesses("Inmobiliaria en Mendoza, Argentina",
                           {{"m1", "Casa Andina", "+54 261 555-0103", "", ""},
                            {"m2", "Zeta Otra Sucursal", "+54 341 555-0101", "", ""}});
    // The Zeta site holds the mailto link and the Instagram path that the scrape turns into the
    // email and "@zeta.prop".
    places_.add_site("/zeta", "<a href='mailto:ventas@zeta.com.ar'>x</a> instagram.com/zeta.prop/");
    // The second Text Search (Córdoba) fails on the server.
    places_.answer_at(FakeEndpoint::TextSearch, 1, {500, "{}", "application/json"});

    App& app = make_search_app();
    // A send is logged today before the search, so the sent metric reads 1 with no send in this
    // test.
    log_kpi("enviado_sel", "", "Previo", "+5490000000000", "", path(KPI_FILE));  // a send of today
    fill_form(app, "Inmobiliaria", "Rosario, Córdoba, Mendoza", "10");
    QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
    // Drains queued calls first, so the disabled buttons checked next are those of the running
    // search.
    drain_posted();
    EXPECT_FALSE(app.btn_buscar()->isEnabled());
    EXPECT_FALSE(app.btn_batch()->isEnabled());
    // Clearing the list under a run would throw away what it is adding.
    EXPECT_FALSE(app.btn_limpiar()->isEnabled());
    ASSERT_TRUE(wait_for_end(app));
    drain_posted();

    // One of three cities failed, and the total counts the 3 unique leads.
    EXPECT_EQ(app.status(), "⚠️ Búsqueda finalizada con errores en 1 de 3 ciudades. 3 resultados totales.");
    EXPECT_TRUE(app.btn_buscar()->isEnabled());
    EXPECT_TRUE(app.btn_batch()->isEnabled());
    EXPECT_EQ(app.progressbar()->value(), 0);

    const std::vector<QString> expected_statuses = {
        "Iniciando búsqueda multi-ciudad...",
        "🏙️ Ciudad 1/3: Buscando 'Inmobiliaria' en 'Rosario'...",
        "🔎 Encontrados: 2 | Agregados nuevos: 2 | Total en lista: 2",
        "🏙️ Ciudad 2/3: Buscando 'Inmobiliaria' en 'Córdoba'...",
        "❌ Error API: HTTP 500 Internal Server Error",
        "🏙️ Ciudad 3/3: Buscando 'Inmobiliaria' en 'Mendoza'...",
        "🔎 Encontrados: 2 | Agregados nuevos: 1 | Total en lista: 3",
        "⚠️ Búsqueda finalizada con errores en 1 de 3 ciudades. 3 resultados totales.",
    };
    EXPECT_EQ(statuses_, expected_statuses);

    // The city's error appears once as a dialog, with only the HTTP reason.
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "error");
    EXPECT_EQ(dialogs_->shown[0].title, "Error");
    EXPECT_EQ(dialogs_->shown[0].text, "HTTP 500 Internal Server Error");

    // Sorted by lower-cased name in code-point order; the gold lead is highlighted.
    const auto* model = app.scroll_list()->lead_model();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->row_at(0).contact.nombre, "Casa Andina");
    EXPECT_EQ(model->row_at(1).contact.nombre, "Zeta Propiedades");
    // "Á" sorts after "z" in code-point order, so Ábaco comes last.
    EXPECT_EQ(model->row_at(2).contact.nombre, "Ábaco Inmuebles");
    const Contact& zeta = model->row_at(1).contact;
    EXPECT_EQ(zeta.telefono, "+5493415550101");
    EXPECT_EQ(zeta.email, "ventas@zeta.com.ar");
    EXPECT_EQ(zeta.instagram, "@zeta.prop");
    // CardStyle marks Zeta gold, with its own background and a star before the name; Casa Andina
    // keeps the plain background.
    const CardStyle gold = card_style(model->row_at(1));
    EXPECT_TRUE(gold.gold);
    EXPECT_EQ(gold.background, QColor("#0f3a61"));
    EXPECT_EQ(gold.name_text, "⭐ Zeta Propiedades");
    EXPECT_EQ(card_style(model->row_at(0)).background, QColor("#2b2b2b"));

    // One "buscado" row per new lead, with the city it was found in.
    const std::string log = read_file(path(KPI_FILE));
    for (const char* row : {",Rosario,buscado,Zeta Propiedades,+5493415550101,\r\n",
                            ",Rosario,buscado,Ábaco Inmuebles,+5493415550102,\r\n",
                            ",Mendoza,buscado,Casa Andina,+5492615550103,\r\n"}) {
        EXPECT_NE(log.find(row), std::string::npos) << row;
    }
    // The duplicate from Mendoza is never logged.
    EXPECT_EQ(log.find("Zeta Otra Sucursal"), std::string::npos);
    // city_for_log holds the last city searched.
    EXPECT_EQ(app.city_for_log.get(), "Mendoza");

    // The posted dashboard refresh already shows the leads; sends of today count too.
    EXPECT_EQ(app.metric_total()->text(), "3");
    // One email and one Instagram handle, both of them Zeta's.
    EXPECT_EQ(app.metric_emails()->text(), "1");
    EXPECT_EQ(app.metric_ig()->text(), "1");
    EXPECT_EQ(app.metric_sent()->text(), "1");
}

TEST_F(SearchRunTest, WithoutAKeyTheFirstSearchLeadsToAjustesAndRunsNothing) {
    AppOptions options;
    // An empty key store, so the app has no Places key at start.
    options.key_store = std::make_shared<MemoryKeyStore>();  // nothing kept
    options.places.base_url = places_.base_url();
    options.places.api = PlacesApi::Legacy;
    App& app = make_app(std::move(options));
    QObject::connect(&app, &App::status_changed, [this](const QString& text) { statuses_.push_back(text); });
    drain_posted();
    // The empty list says what to do first.
    QLabel* guide = app.scroll_list()->empty_guide();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisibleTo(&app));
    EXPECT_TRUE(guide->text().contains("Cargá tu clave de la Places API de Google en ⚙️ Ajustes"))
        << guide->text().toStdString();

    // The default three cities: one question, no search, nothing called a success.
    dialogs_->yes_no_answers = {false, true};
    QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
    drain_posted();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "question");
    EXPECT_EQ(dialogs_->shown[0].title, "Falta la clave");
    EXPECT_FALSE(app.run_active());
    // "Sí" opens ⚙️ Ajustes.
    QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
    drain_posted();
    // The second click adds its question and then the settings dialog, three dialogs in all.
    ASSERT_EQ(dialogs_->shown.size(), 3u);
    EXPECT_EQ(dialogs_->shown[2].kind, "settings");
    // No request reached the server.
    EXPECT_TRUE(places_.all_requests().empty());
    for (const QString& status : statuses_) EXPECT_FALSE(status.contains("✅")) << status.toStdString();

    // Once a lead is listed the guide makes way for it.
    app.contacts.merge({Contact{"Zeta", "+5493415550101", "", "", "", ""}});
    app.refresh_tree();
    EXPECT_FALSE(guide->isVisibleTo(&app));
}

TEST_F(SearchRunTest, ARefusedKeyStopsTheRunAtTheFirstCityWithOneDialog) {
    App& app = make_search_app();
    // Neither API accepts any key.
    places_.accept_keys({}, {});
    fill_form(app, "Inmobiliaria", "Rosario, Córdoba, Mendoza", "10");
    QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
    // finish_runs waits for the run to end completely.
    finish_runs();
    // The refusal stops the whole run at the first city with a single error dialog rather than one
    // dialog per city.
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "error");
    EXPECT_TRUE(app.status().startsWith("❌ Búsqueda detenida: ")) << app.status().toStdString();
    for (const QString& status : statuses_) EXPECT_FALSE(status.contains("✅")) << status.toStdString();
    // The whole text is there for a screen reader and as a tooltip, however narrow the window.
    EXPECT_EQ(app.status_lbl()->toolTip(), app.status());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(app.status_lbl());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), app.status());
}

TEST_F(SearchRunTest, EmptyRubroOrCitiesOnlyWarns) {
    App& app = make_search_app();
    // A blank rubro, then a blank city: each alone must stop the search with a warning and send
    // nothing.
    for (auto [rubro, cities] : {std::pair{"   ", "Rosario"}, std::pair{"Bar", "  "}}) {
        dialogs_->shown.clear();
        fill_form(app, rubro, cities, "10");
        QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
        drain_posted();
        ASSERT_EQ(dialogs_->shown.size(), 1u);
        EXPECT_EQ(dialogs_->shown[0].kind, "warning");
        EXPECT_EQ(dialogs_->shown[0].title, "Atención");
        EXPECT_EQ(dialogs_->shown[0].text, "Ingresá rubro y ciudad.");
        EXPECT_TRUE(app.btn_buscar()->isEnabled());
    }
    EXPECT_EQ(places_.all_requests().size(), 0u);
}

TEST_F(SearchRunTest, EnterInAnyEntryOfTheFormSearches) {
    App& app = make_search_app();
    // Each of the five entries, including the two batch ones, starts a search on Enter. The empty
    // rubro makes every try end in the warning, which shows the search ran its checks.
    for (QLineEdit* entry :
         {app.entry_rubro(), app.entry_city(), app.entry_limit(), app.entry_delay(), app.entry_batch_limit()}) {
        dialogs_->shown.clear();
        fill_form(app, "", "Rosario", "10");
        QTest::keyClick(entry, Qt::Key_Return);
        drain_posted();
        ASSERT_EQ(dialogs_->shown.size(), 1u) << entry->objectName().toStdString();
        EXPECT_EQ(dialogs_->shown[0].text, "Ingresá rubro y ciudad.");
    }

    places_.set_businesses("Bar en Rosario, Argentina", {{"b1", "Bar Uno", "+54 341 555-0201", "", ""}});
    fill_form(app, "Bar", "Rosario", "10");
    // Key_Enter, the keypad key, starts the search as Return does.
    QTest::keyClick(app.entry_city(), Qt::Key_Enter);
    drain_posted();
    EXPECT_FALSE(app.btn_buscar()->isEnabled());
    // A second Enter while the search runs starts nothing.
    QTest::keyClick(app.entry_rubro(), Qt::Key_Return);
    ASSERT_TRUE(wait_for_end(app));
    drain_posted();
    EXPECT_EQ(app.contacts.size(), 1u);
    // The Return during the run added no second Text Search and no second lead.
    EXPECT_EQ(places_.requests(FakeEndpoint::TextSearch).size(), 1u);
}

TEST_F(SearchRunTest, OnlyCommasFinishesAtOnceAndLeadsAccumulateAcrossRuns) {
    places_.set_businesses("Bar en Rosario, Argentina", {{"b1", "Bar Uno", "+54 341 555-0201", "", ""}});
    App& app = make_search_app();
    fill_form(app, "Bar", "Rosario", "5");
    QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
    ASSERT_TRUE(wait_for_end(app));
    // The final status comes a moment before the run has ended and "🔍 Buscar" is back.
    finish_runs();
    statuses_.clear();
    // ",,," splits to no city, so the run ends at once with only its opening status and the final
    // one.
    fill_form(app, "Bar", ",,,", "5");
    QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return statuses_.size() == 2 && app.btn_buscar()->isEnabled(); }));
    // The total still counts the lead from the first run, since leads accumulate across runs.
    EXPECT_EQ(statuses_, (std::vector<QString>{"Iniciando búsqueda multi-ciudad...",
                                               "✅ Búsqueda finalizada. 1 resultados totales."}));
    EXPECT_TRUE(app.btn_buscar()->isEnabled());
}

TEST_F(SearchRunTest, ClosingTheWindowStopsAWorkerWaitingOnTheNetwork) {
    places_.set_businesses("Bar en Rosario, Argentina", {{"b1", "Bar Uno", "+54 341 555-0201", "", ""}});
    // Answer 0 has no status code and arrives only after 60 s, so the worker sits waiting on the
    // network.
    places_.answer_at(FakeEndpoint::TextSearch, 0, {0, "", "application/json", std::chrono::seconds(60)});
    App& app = make_search_app();
    fill_form(app, "Bar", "Rosario", "5");
    QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
    // One Text Search seen means the request is in flight.
    ASSERT_TRUE(wait_until([&] { return places_.count(FakeEndpoint::TextSearch) == 1; }));
    app.close();
    // Destroying the window joins the worker. It must abort the pending transfer rather
    // than wait for the answer: had it waited, the answer would lead to a details request.
    app_.reset();
    EXPECT_EQ(places_.count(FakeEndpoint::Details), 0);
}

TEST_F(SearchRunTest, LeadsFoundWhileKorvanteDbIsLockedStaySaidAreAskedAboutAtTheCloseAndComeBackAtTheNextStart) {
    places_.set_businesses("Bar en Rosario, Argentina", {{"b1", "Bar Uno", "+54 341 555-0201", "", ""},
                                                         {"b2", "Bar Dos", "+54 341 555-0202", "", ""}});
    AppOptions options;
    // A store whose lock wait is 50 ms, with a 50 ms retry, so a locked database fails fast
    // instead of stalling the run.
    options.store = std::make_shared<SqliteLeadStore>(path(LEAD_DB_FILE), std::chrono::milliseconds(50));
    options.store_retry = std::chrono::milliseconds(50);
    App& app = make_search_app(PlacesApi::Legacy, std::move(options));
    // Holds korvante.db locked from here until locker is reset, so every save during the search
    // fails.
    auto locker = std::make_unique<SqliteLocker>(path(LEAD_DB_FILE));
    fill_form(app, "Bar", "Rosario", "5");
    QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
    ASSERT_TRUE(wait_for_end(app));
    drain_posted();
    // The search still ends as a success, and the status adds how many leads wait to be saved.
    EXPECT_TRUE(app.status().startsWith("✅ Búsqueda finalizada. 2 resultados totales."))
        << app.status().toStdString();
    EXPECT_TRUE(app.status().contains("2 leads esperan para guardarse en korvante.db")) << app.status().toStdString();

    // The close asks; "No" keeps the window open, "Sí" closes it with the leads kept aside.
    app.show();
    dialogs_->shown.clear();
    // The first close is answered "No" and the second "Sí".
    dialogs_->yes_no_answers = {false, true};
    // close() returns false when the answer keeps the window open.
    EXPECT_FALSE(app.close());
    EXPECT_TRUE(app.isVisible());
    EXPECT_TRUE(app.close());
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    for (const auto& asked : dialogs_->shown) {
        // Both questions carry the same title, the lead count and the path of the pending-writes
        // file.
        EXPECT_EQ(asked.kind + " " + asked.title, "question Leads sin guardar");
        EXPECT_TRUE(asked.text.contains("2 leads")) << asked.text.toStdString();
        EXPECT_TRUE(asked.text.contains(QString::fromStdString(path(PENDING_WRITES_FILE).string())))
            << asked.text.toStdString();
    }
    // korvante.db stays locked to the last.
    app_.reset();
    locker.reset();

    // The next start over the same folder: the leads enter korvante.db, and the list.
    make_app();
    EXPECT_EQ(app_->contacts.size(), 2u);
    EXPECT_TRUE(app_->status().contains("2 leads que habían quedado sin guardar ya están en korvante.db"))
        << app_->status().toStdString();
    EXPECT_EQ(SqliteLeadStore(path(LEAD_DB_FILE)).load_leads().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(path(PENDING_WRITES_FILE)));
}

TEST_F(SearchRunTest, ASecondStartWhileARunIsGoingIsRefusedWithoutWaiting) {
    places_.set_businesses("Bar en Rosario, Argentina", {{"b1", "Bar Uno", "+54 341 555-0201", "", ""}});
    // The first Text Search answer takes 60 s, which keeps the run busy.
    places_.answer_at(FakeEndpoint::TextSearch, 0, {0, "", "application/json", std::chrono::seconds(60)});
    App& app = make_search_app();
    fill_form(app, "Bar", "Rosario", "5");
    QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
    // Off on the click itself, before any posted call has run.
    EXPECT_FALSE(app.btn_buscar()->isEnabled());
    EXPECT_FALSE(app.btn_batch()->isEnabled());
    ASSERT_TRUE(wait_until([&] { return places_.count(FakeEndpoint::TextSearch) == 1; }));
    // A start that slips through (a second click queued before the first took effect) returns
    // at once instead of joining the worker, which is stuck on a 60 s answer.
    app._search_thread();
    // The first run is still the one going.
    EXPECT_TRUE(app.run_active());
    // Stopping the run, without closing the window, gives the buttons back.
    app.stop_run();
    ASSERT_TRUE(wait_until([&] { return !app.run_active(); }));
    EXPECT_TRUE(app.btn_buscar()->isEnabled());
    EXPECT_TRUE(app.btn_batch()->isEnabled());
    // Still one Text Search and no Details, so stop_run ended the run without waiting out the
    // answer.
    EXPECT_EQ(places_.count(FakeEndpoint::TextSearch), 1);
    EXPECT_EQ(places_.count(FakeEndpoint::Details), 0);
}

TEST_F(SearchRunTest, DetenerEndsTheSearchKeepingTheCitiesAlreadyMerged) {
    places_.set_businesses("Bar en Rosario, Argentina", {{"b1", "Bar Uno", "+54 341 555-0201", "", ""}});
    places_.set_businesses("Bar en Paraná, Argentina", {{"p1", "Bar Dos", "+54 343 555-0204", "", ""}});
    // The second city's answer takes a minute: the stop must not wait for it.
    places_.answer_at(FakeEndpoint::TextSearch, 1, {0, "", "application/json", std::chrono::seconds(60)});
    App& app = make_search_app();
    fill_form(app, "Bar", "Rosario, Paraná", "5");
    // Detener is enabled only while a run is going.
    EXPECT_FALSE(app.btn_detener()->isEnabled());
    QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
    EXPECT_TRUE(app.btn_detener()->isEnabled());
    // Two Text Searches counted means Rosario is merged and Paraná's request is in flight.
    ASSERT_TRUE(wait_until([&] { return places_.count(FakeEndpoint::TextSearch) == 2; }));
    QTest::mouseClick(app.btn_detener(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return !app.run_active(); }));
    drain_posted();
    // The stop status counts the one lead merged from Rosario, and the list and KPI log keep it.
    EXPECT_EQ(app.status(), "⏹ Búsqueda detenida. 1 resultados totales.");
    EXPECT_EQ(app.scroll_list()->lead_model()->rowCount(), 1);
    EXPECT_NE(read_file(path(KPI_FILE)).find(",Rosario,buscado,Bar Uno,"), std::string::npos);
    EXPECT_TRUE(app.btn_buscar()->isEnabled());
    EXPECT_FALSE(app.btn_detener()->isEnabled());
    EXPECT_EQ(app.progressbar()->value(), 0);
}

TEST_F(SearchRunTest, AnActivityLogThatCannotBeWrittenCostsNoLead) {
    places_.set_businesses("Bar en Rosario, Argentina", {{"b1", "Bar Uno", "+54 341 555-0201", "", ""},
                                                         {"b2", "Bar Dos", "+54 341 555-0202", "", ""},
                                                         {"b3", "Bar Tres", "+54 341 555-0203", "", ""}});
    places_.set_businesses("Bar en Paraná, Argentina", {{"p1", "Bar Cuatro", "+54 343 555-0204", "", ""}});
    // A folder at the KPI path makes each log write fail with EISDIR.
    std::filesystem::create_directories(path(KPI_FILE));  // a folder where the log should be
    App& app = make_search_app();
    fill_form(app, "Bar", "Rosario, Paraná", "5");
    QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
    ASSERT_TRUE(wait_for_end(app));
    drain_posted();
    // All four leads are merged, listed and counted even though none of them was logged.
    EXPECT_EQ(app.contacts.size(), 4u);
    EXPECT_EQ(app.scroll_list()->lead_model()->rowCount(), 4);
    EXPECT_EQ(app.metric_total()->text(), "4");
    EXPECT_TRUE(std::find(statuses_.begin(), statuses_.end(),
                          "🔎 Encontrados: 3 | Agregados nuevos: 3 | Total en lista: 3") != statuses_.end());
    // No status turns into an error.
    for (const auto& status : statuses_) EXPECT_FALSE(status.startsWith("❌")) << status.toStdString();
    // Reported once for the run, as a log failure with the system's reason.
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "warning");
    // The dialog names kpis.csv and carries the system's text for EISDIR.
    EXPECT_TRUE(dialogs_->shown[0].text.contains("kpis.csv")) << dialogs_->shown[0].text.toStdString();
    EXPECT_TRUE(dialogs_->shown[0].text.contains(QString::fromLocal8Bit(std::strerror(EISDIR))))
        << dialogs_->shown[0].text.toStdString();
}

TEST_F(SearchRunTest, TheSwitchNoticeStaysReadableInTheCitysResult) {
    places_.set_businesses("Bar en Rosario, Argentina", {{"b1", "Bar Uno", "+54 341 555-0201", "", ""}});
    // Auto lets the run choose which Places API to use.
    App& app = make_search_app(PlacesApi::Auto);
    // The classic API accepts only another key while Places API (New) accepts this one, so the
    // first request is refused and the run moves to New.
    places_.accept_keys({"legacy-only-key"}, {"AIzaSyTESTKEY-distinctive-0123456789"});
    fill_form(app, "Bar", "Rosario", "5");
    QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
    ASSERT_TRUE(wait_for_end(app));
    const QString notice =
        "ℹ️ Google rechazó la clave en la Places API clásica; se usa Places API (New), que sí la acepta.";
    // The notice appears as its own status and again appended to the city's result line.
    EXPECT_EQ(statuses_, (std::vector<QString>{
                             "Iniciando búsqueda multi-ciudad...", "🏙️ Ciudad 1/1: Buscando 'Bar' en 'Rosario'...", notice,
                             "🔎 Encontrados: 1 | Agregados nuevos: 1 | Total en lista: 1 | " + notice,
                             "✅ Búsqueda finalizada. 1 resultados totales."}));
}

TEST_F(SearchRunTest, CiudadCompletaSearchesByZonesUpToTheCapFromAjustes) {
    // The ini sets the query cap held in "⚙️ Ajustes" to 25.
    write_file(path("KORVANTE.ini"), "[busqueda]\ntope_consultas=25\n");
    // FakeCity answers the Places requests for the zone search.
    FakeCity city(400);
    AppOptions options;
    options.places.api_key = "test-key";
    options.places.base_url = city.base_url();
    options.places.new_base_url = city.base_url();
    options.places.api = PlacesApi::New;
    options.places.page_pause_s = 0.0;
    App& app = make_app(std::move(options));
    QObject::connect(&app, &App::status_changed, [this](const QString& text) { statuses_.push_back(text); });
    QCheckBox* zonas = app.search_form()->chk_zonas();
    // The checkbox is reachable by its object name.
    ASSERT_EQ(app.findChild<QCheckBox*>("chk_zonas"), zonas);
    EXPECT_EQ(zonas->text(), "Ciudad completa (por zonas)");
    EXPECT_FALSE(zonas->isChecked());

    // The limit of 2000 is far above what 25 queries return, so the cap ends the run, not the
    // limit.
    fill_form(app, "Inmobiliaria", "Córdoba", "2000");
    zonas->click();
    QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return !app.run_active(); }));
    drain_posted();

    // Exactly 25 requests, so the cap stops the run at its value.
    EXPECT_EQ(city.all_requests(), 25);
    const int leads = app.scroll_list()->lead_model()->rowCount();
    // More than 60 leads come from those 25 queries.
    EXPECT_GT(leads, 60);
    EXPECT_EQ(app.status(), QString("⛔ Búsqueda detenida: se alcanzó el tope de 25 consultas a Places. %1 resultados "
                                    "totales.")
                                .arg(leads));
    // A progress status names the zone and the query count, as in "🗺️ Córdoba: zona 2 de …
    // consultas".
    EXPECT_TRUE(std::any_of(statuses_.begin(), statuses_.end(), [](const QString& s) {
        return s.startsWith("🗺️ Córdoba: zona 2 de ") && s.endsWith(" consultas");
    }));
}
