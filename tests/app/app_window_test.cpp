/*
 * Tests of the main window built through AppTest: its static geometry and edition helpers, the
 * layout and default contents of the search tab, the status line built from the suppression
 * filter, posting from worker threads, and isolation between two windows. Most tests build a real
 * App with make_app, which first waits for the stored list. They then find widgets by object name
 * or accessor and run drain_posted so queued calls land before checking. Message boxes go through
 * the fixture's FakeDialogs, so tests read dialogs_->shown and queue yes_no_answers instead of
 * clicking real boxes.
 */
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app_fixture.h"

using namespace korvante;
using korvante::testing::AppTest;
using korvante::testing::TempDir;
using korvante::testing::write_file;

// The expected corners centre a 1100x600 window in the free area, plus its offset. For example,
// (1920-1100)/2=410 and (1040-600)/2=220, and with the panel and dock, 64+(1856-1100)/2=442 and
// 32+(1048-600)/2=256.
TEST(AppStatic, WindowIsCentredInTheFreeScreenWithRoomForTheFrame) {
    struct Case {
        QRect available;
        QPoint at;
    } cases[] = {
        {QRect(0, 0, 1920, 1040), QPoint(410, 220)},
        {QRect(0, 0, 1366, 728), QPoint(133, 64)},
        // A panel at the top and a dock at the left.
        {QRect(64, 32, 1856, 1048), QPoint(442, 256)},
        // Smaller than the window and its frame: the title bar and the left border stay on it.
        {QRect(0, 0, 1024, 600), QPoint(8, 40)},
        {QRect(0, 27, 800, 573), QPoint(8, 67)},
    };
    // In the two small cases, centring would give x=(1024-1100)/2=-38 and y=0, yet 8 and 40 are
    // expected. With a top of 27 the y is 27+40=67, so both limits count from the free area's own
    // corner.
    for (const auto& c : cases) {
        // The helper is static, so it is checked with made-up screens and without building a
        // window.
        const QRect r = App::window_geometry_for(c.available);
        // The cases carry no names, so the streamed width x height tells which one failed.
        EXPECT_EQ(r, QRect(c.at, QSize(1100, 600))) << c.available.width() << "x" << c.available.height();
    }
}

// Only prefixes and equalities are checked, so the rest of each label may change. A bare name must
// give the same label as the -PRO name and a different one from ENTERPRISE.
TEST(AppStatic, EditionLabelFollowsTheExecutableName) {
    EXPECT_TRUE(App::get_app_version("korvante_enterprise.exe").startsWith("Enterprise"));
    EXPECT_TRUE(App::get_app_version("KORVANTE-PRO").startsWith("PRO"));
    EXPECT_EQ(App::get_app_version("korvante"), App::get_app_version("KORVANTE-PRO"));
    EXPECT_NE(App::get_app_version("korvante"), App::get_app_version("ENTERPRISE"));
}

// The window is built but never shown here, so its size and place must already come from
// construction.
TEST_F(AppTest, WindowTitleSizeAndPosition) {
    App& app = make_app();
    EXPECT_EQ(app.windowTitle(), "KORVANTE " + app.version);
    EXPECT_EQ(app.findChild<QLabel*>("lbl_title")->text(), app.windowTitle());
    EXPECT_EQ(app.size(), QSize(1100, 600));
    EXPECT_EQ(app.minimumSize(), QSize(1000, 550));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The window must sit exactly where the static helper puts it for the real screen's free area.
    EXPECT_EQ(app.geometry(), App::window_geometry_for(available));
    // The window's top must sit at least 40 px below the free area's top.
    EXPECT_GE(app.geometry().top(), available.top() + 40);
    ASSERT_EQ(app.tabview()->count(), 2);
    // Tab texts are compared whole, emoji included, so any change to them breaks this test.
    EXPECT_EQ(app.tabview()->tabText(0), "🔍 Buscador");
    EXPECT_EQ(app.tabview()->tabText(1), "📊 Estadísticas / Dashboard");
    EXPECT_EQ(app.tabview()->currentWidget(), app.tab_search());
}

// At four widths, from the minimum up, header titles must line up with the first row's card
// columns and the first form row must neither overlap nor shrink below its minimum size hint.
TEST_F(AppTest, CardColumnsStartUnderTheirTitlesAndTheFormFitsFromTheMinimumWidthUp) {
    App& app = make_app();
    // One contact is merged so that row 0 exists; with no rows, visualRect of index 0 would be
    // empty.
    app.contacts.merge({Contact{"Alfa Propiedades", "+5493415550001", "alfa.com", "ventas@alfa.com", "", ""}});
    app.refresh_tree();
    // Layout only settles on a shown, exposed window; before that, child geometries read as unset.
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    const auto* header = app.findChild<QFrame*>("list_header");
    ASSERT_NE(header, nullptr);
    // Header titles are found by their text, since they are looked up without object names.
    const auto title = [header](const QString& text) -> QLabel* {
        for (QLabel* label : header->findChildren<QLabel*>())
            if (label->text() == text) return label;
        return nullptr;
    };
    // Form labels are matched to their entries through buddy(), which is how the form ties them.
    const auto label_of = [&app](const QWidget* entry) -> QWidget* {
        for (QLabel* label : app.findChildren<QLabel*>())
            if (label->buddy() == entry) return label;
        return nullptr;
    };
    // Maps into window coordinates so widgets with different parents can be compared; `x` places a
    // viewport-relative column edge.
    const auto left_in_window = [&app](const QWidget* w, int x = 0) { return w->mapTo(&app, QPoint(x, 0)).x(); };
    LeadListView* list = app.scroll_list();
    const QWidget* form = app.findChild<QFrame*>("config_frame");
    ASSERT_NE(form, nullptr);

    for (const int width : {app.minimumWidth(), 1100, 1366, 1920}) {
        app.resize(width, 700);
        // Several passes let resize, layout and repaint events that post one another settle.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        // ASSERT, because if the window refused the width, every later check would measure another
        // size.
        ASSERT_EQ(app.width(), width);

        // CardGeometry::for_row splits the first row's rect into name, extra and phone columns,
        // and each header title is compared with those.
        const CardGeometry g = CardGeometry::for_row(list->visualRect(list->lead_model()->index(0)));
        const std::pair<const char*, QRect> columns[] = {
            {"Nombre del Negocio", g.name}, {"Emails / Social / Web", g.extra}, {"Teléfono", g.phone}};
        for (const auto& [text, column] : columns) {
            const QLabel* label = title(text);
            ASSERT_NE(label, nullptr) << text;
            // A 4 px tolerance leaves room for margins between the header frame and the list
            // viewport.
            EXPECT_NEAR(left_in_window(label), left_in_window(list->viewport(), column.left()), 4)
                << text << " at " << width << " px";
            // A label narrower than its size hint would show cut text.
            EXPECT_GE(label->width(), label->sizeHint().width()) << text << " cut at " << width << " px";
        }

        // The first row of the form, up to "🔍 Buscar": each part whole, clear of the next and
        // inside the form.
        const QWidget* row[] = {label_of(app.entry_rubro()), app.entry_rubro(), label_of(app.entry_city()),
                                app.entry_city(), label_of(app.entry_limit()), app.entry_limit(), app.btn_buscar()};
        // Each part must be at least its minimum size hint wide, and its right edge must not pass
        // the next part's left edge.
        for (std::size_t i = 0; i < std::size(row); ++i) {
            ASSERT_NE(row[i], nullptr);
            const std::string what = row[i]->objectName().toStdString() + " at " + std::to_string(width) + " px";
            EXPECT_GE(row[i]->width(), row[i]->minimumSizeHint().width()) << what;
            if (i + 1 < std::size(row)) {
                EXPECT_LE(left_in_window(row[i]) + row[i]->width(), left_in_window(row[i + 1])) << what;
            }
        }
        // The last part, the search button, must also end inside the form frame.
        EXPECT_LE(left_in_window(app.btn_buscar()) + app.btn_buscar()->width(), left_in_window(form) + form->width());
    }
}

// Object names, texts, fixed widths and buddy labels are all checked, so renaming an objectName or
// changing a width breaks this test.
TEST_F(AppTest, SearchFormShowsItsDefaultsFoundByName) {
    App& app = make_app();
    struct Entry {
        const char* name;
        const char* text;
        const char* label;
        int width;
    } entries[] = {
        {"entry_rubro", "Inmobiliaria", "Rubro:", 180},
        {"entry_city", "Rosario, Córdoba, Mendoza", "Ciudades (separar por coma):", 220},
        {"entry_limit", "30", "Max:", 60},
        {"entry_delay", "5.0", "⏳ Delay (segundos):", 100},
        {"entry_batch_limit", "50", "📦 Límite x tanda:", 80},
    };
    const auto labels = app.findChildren<QLabel*>();
    for (const auto& e : entries) {
        auto* entry = app.findChild<QLineEdit*>(e.name);
        ASSERT_NE(entry, nullptr) << e.name;
        EXPECT_EQ(entry->text(), QString(e.text)) << e.name;
        EXPECT_EQ(entry->width(), e.width) << e.name;
        const QLabel* buddy_label = nullptr;
        // If several labels shared one buddy, the last one found would be checked.
        for (auto* label : labels) {
            if (label->buddy() == entry) buddy_label = label;
        }
        ASSERT_NE(buddy_label, nullptr) << e.name;
        EXPECT_EQ(buddy_label->text(), QString(e.label));
    }
    auto* chk = app.findChild<QCheckBox*>("chk_auto_send");
    ASSERT_NE(chk, nullptr);
    EXPECT_TRUE(chk->isChecked());
    EXPECT_EQ(chk->text(), "Auto Mensaje (WhatsApp)");

    struct Button {
        const char* name;
        const char* text;
    } buttons[] = {{"btn_buscar", "🔍 Buscar"},
                   {"btn_batch", "🚀 Enviar en Lote"},
                   {"btn_excel", "📊 Excel PRO (Súper VIP)"},
                   {"btn_limpiar", "🧹 Limpiar Lista"},
                   {"btn_vaciar", "🔓 Vaciar Filtro Histórico"},
                   {"btn_refresh_stats", "🔄 Actualizar Estadísticas"}};
    for (const auto& b : buttons) {
        auto* button = app.findChild<QPushButton*>(b.name);
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->text(), QString(b.text));
        // Every button starts enabled, even batch and export with an empty list; they answer with
        // a dialog instead.
        EXPECT_TRUE(button->isEnabled());
    }
    EXPECT_EQ(app.progressbar()->value(), 0);
    EXPECT_EQ(app.findChild<QLabel*>("lbl_slogan")->text(), "Automatización Global → Multi-Ciudad & Inteligencia");
    // With an empty workspace, each metric label starts at "0".
    for (const char* metric : {"metric_total", "metric_emails", "metric_ig", "metric_sent"}) {
        EXPECT_EQ(app.findChild<QLabel*>(metric)->text(), "0") << metric;
    }
}

// The status is written once, at construction, from the suppression set's size.
TEST_F(AppTest, InitialStatusShowsTheSuppressionCount) {
    {
        App& app = make_app();
        EXPECT_EQ(app.status(), "✅ Listo. (Números en filtro histórico: 0)");
    }
    // The file holds three numbers separated by LF, CRLF and an empty line, and 3 is expected, so
    // the empty line is not counted.
    korvante::testing::write_file(path("suppress_numbers.txt"), "+5493415550000\n+5493415550001\r\n\n+5493415550002");
    // Loading into the fixture's shared workspace before make_app lets the new window see the
    // three numbers.
    suppress().load();
    // Assigning app_ again destroys the first window before the second is used.
    App& app = make_app();
    EXPECT_EQ(app.status(), "✅ Listo. (Números en filtro histórico: 3)");
    // Later changes to the set do not touch the status line.
    suppress().add_and_save("+5493415550003");
    // Lets any posted status update land, so the unchanged text proves nothing was posted.
    drain_posted();
    EXPECT_EQ(app.status(), "✅ Listo. (Números en filtro histórico: 3)");
}

// Each file mixes readable numbers with undecodable lines. The status counts only the good numbers
// and appends a singular or plural warning: 4 lines with 1 bad give 3 and "1 línea", and 3 lines
// with 2 bad give 1 and "2 líneas".
TEST_F(AppTest, InitialStatusSaysHowManyLinesOfTheFilterWereSkipped) {
    const struct {
        std::string content;
        QString status;
    } cases[] = {
        {"+5493415550000\n+54934155\xE9\n+5493415550001\n+5493415550002",
         "✅ Listo. (Números en filtro histórico: 3) ⚠️ 1 línea ilegible del filtro omitida; "
         "el archivo original se conservará aparte."},
        {"\xFF\r\n+5493415550000\r\n\xE9",
         "✅ Listo. (Números en filtro histórico: 1) ⚠️ 2 líneas ilegibles del filtro omitidas; "
         "el archivo original se conservará aparte."},
    };
    for (const auto& c : cases) {
        korvante::testing::write_file(path("suppress_numbers.txt"), c.content);
        suppress().load();
        // Every make_app builds a new window, so the status is worked out again from the fresh
        // load.
        EXPECT_EQ(make_app().status(), c.status);
    }
}

// The *_safe calls queue work onto the UI thread, and it must run in the order it was posted.
TEST_F(AppTest, PostsFromAWorkerRunInOrder) {
    App& app = make_app();
    std::thread worker([&] {
        app.update_status_safe("A");
        app.update_progress_safe(0.25);
        app.update_status_safe("B");
        app.update_progress_safe(0.5);
    });
    // Joining before any event processing makes sure all four posts are queued before the check.
    worker.join();
    // Nothing runs before the UI thread gets back to its event loop.
    EXPECT_NE(app.status(), "B");
    drain_posted();
    EXPECT_EQ(app.status(), "B");
    // A progress of 0.5 must land as half the bar's maximum.
    EXPECT_EQ(app.progressbar()->value(), app.progressbar()->maximum() / 2);
}

// enable_ui is queued like the other posts, so the last call made wins, from the UI thread or a
// worker.
TEST_F(AppTest, EnableUiKeepsTheOrderOfCalls) {
    App& app = make_app();
    app.enable_ui(false);
    app.enable_ui(true);
    drain_posted();
    EXPECT_TRUE(app.btn_buscar()->isEnabled());
    EXPECT_TRUE(app.btn_batch()->isEnabled());

    // True then false from a worker must leave the buttons disabled, not in whichever state landed
    // last.
    std::thread worker([&] {
        app.enable_ui(true);
        app.enable_ui(false);
    });
    worker.join();
    drain_posted();
    EXPECT_FALSE(app.btn_buscar()->isEnabled());
    EXPECT_FALSE(app.btn_batch()->isEnabled());
    // Only the two run buttons and "Limpiar Lista" change.
    EXPECT_TRUE(app.btn_excel()->isEnabled());
    // "Limpiar Lista" follows the run buttons, so it is disabled too.
    EXPECT_FALSE(app.btn_limpiar()->isEnabled());
    EXPECT_TRUE(app.btn_vaciar()->isEnabled());
    EXPECT_TRUE(app.entry_rubro()->isEnabled());
}

TEST_F(AppTest, AnExceptionInAPostedCallGoesToStderrAndTheLoopGoesOn) {
    App& app = make_app();
    std::stringstream captured;
    // std::cerr is sent to a string stream so the exception's message can be read back.
    auto* old = std::cerr.rdbuf(captured.rdbuf());
    app.update_status_safe("before");
    app.post([] { throw std::runtime_error("boom in posted call"); });
    app.update_status_safe("after");
    drain_posted();
    // Restored before any check, so cerr never points into `captured` once it is destroyed.
    std::cerr.rdbuf(old);
    EXPECT_NE(captured.str().find("boom in posted call"), std::string::npos);
    // "after" was posted behind the throwing call, so seeing it proves the queue kept running.
    EXPECT_EQ(app.status(), "after");
}

// With no contacts, each click only shows a dialog: the status stays the same and batch stays
// enabled, so no run started.
TEST_F(AppTest, BatchAndExportWithAnEmptyListOnlySaySo) {
    App& app = make_app();
    const QString before = app.status();
    QTest::mouseClick(app.btn_batch(), Qt::LeftButton);
    QTest::mouseClick(app.btn_excel(), Qt::LeftButton);
    drain_posted();
    EXPECT_EQ(app.status(), before);
    // Dialogs are recorded in click order.
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(dialogs_->shown[0].title, "Vacio");
    EXPECT_EQ(dialogs_->shown[0].text, "No hay contactos cargados.");
    EXPECT_EQ(dialogs_->shown[1].title, "Exportar");
    EXPECT_EQ(dialogs_->shown[1].text, "No hay prospectos para exportar.");
    EXPECT_TRUE(app.btn_batch()->isEnabled());
}

// `other` is built by hand, outside make_app, on its own folder. It still shares the fake dialogs
// and gets its own fixed key, because make_app is not there to set one.
TEST_F(AppTest, TwoWindowsWithTheirOwnFoldersDoNotSeeEachOther) {
    TempDir other_dir;
    write_file(other_dir / "suppress_numbers.txt", "+5493415550000\n+5493415550001");
    auto other_workspace = std::make_shared<Workspace>(other_dir.path());
    other_workspace->SUPPRESS.load();
    AppOptions other_options;
    other_options.dialogs = dialogs_;
    other_options.workspace = other_workspace;
    other_options.places.api_key = "test-key";
    App other(std::move(other_options));
    App& app = make_app();

    EXPECT_EQ(app.status(), "✅ Listo. (Números en filtro histórico: 0)");
    EXPECT_EQ(other.status(), "✅ Listo. (Números en filtro histórico: 2)");
    // One "yes" is queued for the confirmation that vaciar_filtro is expected to ask.
    dialogs_->yes_no_answers = {true};
    other.vaciar_filtro();
    EXPECT_FALSE(std::filesystem::exists(other_dir / "suppress_numbers.txt"));
    // Emptying the filter leaves a kpis.csv in the other folder only; the fixture's folder and
    // suppression set stay untouched.
    EXPECT_TRUE(std::filesystem::exists(other_dir / "kpis.csv"));
    EXPECT_FALSE(std::filesystem::exists(path("kpis.csv")));
    EXPECT_EQ(suppress().size(), 0u);
}
