// The dashboard tab in the real window: its charts drawn from the activity log.

#include <QAccessible>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QBarSeries>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "app/dashboard_panel.h"
#include "app_fixture.h"
#include "records/kpi_log.h"
#include "records/kpi_stats.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

std::vector<QString>* captured_messages = nullptr;

void capture_message(QtMsgType type, const QMessageLogContext& /*context*/, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && captured_messages != nullptr) captured_messages->push_back(text);
}

// Every message Qt gives while it lives (warnings and worse).
class MessageCapture {
public:
    MessageCapture() {
        captured_messages = &messages;
        previous_ = qInstallMessageHandler(capture_message);
    }
    ~MessageCapture() {
        qInstallMessageHandler(previous_);
        captured_messages = nullptr;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::vector<QString> messages;

private:
    QtMessageHandler previous_;
};

std::vector<int> bar_values(QChartView* view, int set) {
    const auto* series = qobject_cast<QAbstractBarSeries*>(view->chart()->series().at(0));
    const QBarSet* bars = series->barSets().at(set);
    std::vector<int> out;
    out.reserve(static_cast<std::size_t>(bars->count()));
    for (int i = 0; i < bars->count(); ++i) out.push_back(static_cast<int>(bars->at(i)));
    return out;
}

TEST_F(AppTest, DashboardChartsDrawTheLogInTheRealWindowWithoutWarnings) {
    const std::string today = today_local_date();
    const QDate day = QDate::fromString(QString::fromStdString(today), Qt::ISODate);
    const auto date = [&](int days_ago) { return day.addDays(-days_ago).toString(Qt::ISODate).toStdString(); };
    std::string log = "ts,ciudad,accion,nombre,telefono,extra\r\n";
    const auto row = [&](int days_ago, const std::string& accion) {
        log += date(days_ago) + "T10:00:00,Rosario," + accion + ",\"Pérez, Gómez\",+5493415550000,\r\n";
    };
    for (const char* accion : {"enviado_sel", "enviado_sel", "lote_open", "fallo_open_sel", "lote_fallo", "buscado",
                               "buscado", "buscado", "vaciar_filtro"})
        row(0, accion);
    row(1, "lote_open");
    row(1, "lote_open");
    row(1, "buscado");
    row(29, "buscado");
    row(30, "buscado");  // before the charts' first day
    log += "2025-02-30T10:00:00,,buscado,X,+5493415550001,\r\nbasura,sin,formato\r\n";
    write_file(path("kpis.csv"), log);

    MessageCapture capture;
    App& app = make_app();
    app.show();
    DashboardPanel* panel = app.dashboard_panel();
    ASSERT_NE(panel, nullptr);
    // The charts are made when the tab is first shown, and showing it reads the log.
    EXPECT_EQ(panel->chart_chats(), nullptr);
    app.tabview()->setCurrentWidget(app.tab_stats());
    ASSERT_NE(panel->chart_chats(), nullptr);
    EXPECT_EQ(bar_values(panel->chart_leads(), 0)[29], 3);

    // A refresh while the tab is hidden (as a search posts one) is drawn when it is shown.
    app.tabview()->setCurrentWidget(app.tab_search());
    app.update_dashboard();
    app.tabview()->setCurrentWidget(app.tab_stats());
    QImage picture = app.grab().toImage();
    EXPECT_FALSE(picture.isNull());
    EXPECT_EQ(bar_values(panel->chart_leads(), 0)[29], 3);

    // The refresh button redraws from the log as it is now.
    log += date(0) + "T11:00:00,,buscado,Nuevo,+5493415550002,\r\n";
    write_file(path("kpis.csv"), log);
    QTest::mouseClick(panel->btn_refresh_stats(), Qt::LeftButton);
    picture = app.grab().toImage();
    EXPECT_FALSE(picture.isNull());

    std::vector<int> single(KPI_CHART_DAYS, 0), batch(KPI_CHART_DAYS, 0), failed(KPI_CHART_DAYS, 0),
        found(KPI_CHART_DAYS, 0);
    single[29] = 2;
    batch[29] = 1;
    failed[29] = 2;
    found[29] = 4;
    batch[28] = 2;
    found[28] = 1;
    found[0] = 1;
    EXPECT_EQ(bar_values(panel->chart_chats(), 0), single);
    EXPECT_EQ(bar_values(panel->chart_chats(), 1), batch);
    EXPECT_EQ(bar_values(panel->chart_chats(), 2), failed);
    EXPECT_EQ(bar_values(panel->chart_leads(), 0), found);
    EXPECT_EQ(app.metric_sent()->text(), "3");

    // The drawing says nothing to a screen reader; the name and description carry it.
    const QString first = day.addDays(-29).toString("dd/MM");
    const QString last = day.toString("dd/MM");
    EXPECT_EQ(panel->chart_chats()->accessibleName(), "Chats abiertos por día");
    EXPECT_EQ(panel->chart_chats()->accessibleDescription(),
              QString("Últimos 30 días, del %1 al %2: 5 chats abiertos (2 individuales, 3 en lote) y 2 fallidos. "
                      "Hoy: 2 individuales, 1 en lote, 2 fallidos.")
                  .arg(first, last));
    EXPECT_EQ(panel->chart_leads()->accessibleName(), "Leads encontrados por día");
    EXPECT_EQ(panel->chart_leads()->accessibleDescription(),
              QString("Últimos 30 días, del %1 al %2: 6 leads encontrados. Hoy: 4. Día con más: %2, con 4.")
                  .arg(first, last));
    QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(panel->chart_chats());
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->text(QAccessible::Description), panel->chart_chats()->accessibleDescription());

    // Both charts fit the 1100 x 600 window below the cards, at a readable size.
    const QRect window_rect = app.rect();
    for (QChartView* view : {panel->chart_chats(), panel->chart_leads()}) {
        const QRect r(view->mapTo(&app, QPoint(0, 0)), view->size());
        EXPECT_TRUE(window_rect.contains(r)) << view->objectName().toStdString();
        EXPECT_GE(r.height(), 150) << view->objectName().toStdString();
        EXPECT_GT(r.top(), app.metric_total()->mapTo(&app, QPoint(0, app.metric_total()->height())).y());
    }
    EXPECT_EQ(app.size(), QSize(1100, 600));
    EXPECT_TRUE(capture.messages.empty()) << capture.messages.front().toStdString();
}

TEST_F(AppTest, TheSentCardAgreesWithTheChartAndSaysWhenTheLogCannotBeRead) {
    // A row saved by a spreadsheet in Latin-1 among today's sends spoils no figure.
    const std::string today = today_local_date();
    write_file(path("kpis.csv"), "ts,ciudad,accion,nombre,telefono,extra\r\n" + today +
                                     "T09:00:00,Rosario,enviado_sel,A,+5493415550001,\r\n"
                                     "2024-03-01T10:00:00,C\xf3rdoba,buscado,B,+5493515550002,\r\n" +
                                     today + "T09:30:00,Rosario,lote_open,C,+5493415550003,\r\n");
    App& app = make_app();
    app.update_dashboard();
    EXPECT_EQ(app.metric_sent()->text(), "2");

    // No number at all rather than a number that is too low.
    std::filesystem::remove(path("kpis.csv"));
    std::filesystem::create_directories(path("kpis.csv"));
    app.update_dashboard();
    EXPECT_TRUE(app.metric_sent()->text().startsWith("? (No se pudo leer kpis.csv")) << app.metric_sent()->text().toStdString();
}

TEST_F(AppTest, TheDashboardTabShowsTheLogAsItStandsWhenItIsShown) {
    App& app = make_app();
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    EXPECT_EQ(app.metric_sent()->text(), "0");
    // Written by something else while the search tab was in front.
    log_kpi("enviado_sel", "Rosario", "Alfa", "+5493415550001", "", path("kpis.csv"));
    app.tabview()->setCurrentIndex(1);
    EXPECT_EQ(app.metric_sent()->text(), "1");
}

}  // namespace
