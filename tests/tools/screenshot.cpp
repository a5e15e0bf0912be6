// Saves a PNG of the real KORVANTE window: korvante_screenshot out.png [--demo] [--tab stats] [--ajustes] [--hold ms]
// With --demo a loopback stand-in for the Places service and the businesses' web sites
// answers a search first, so the picture shows a list of leads.
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app/settings_dialog.h"
#include "records/workspace.h"
#include "support/fake_places.h"

using namespace korvante;
using korvante::testing::FakeBusiness;
using korvante::testing::FakePlaces;

namespace {

void pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Four weeks of a user's activity before today, so that the dashboard's charts have a shape.
void write_demo_history(const std::filesystem::path& kpi_file) {
    std::string log = "ts,ciudad,accion,nombre,telefono,extra\r\n";
    const QDate today = QDate::currentDate();
    for (int back = 29; back >= 1; --back) {
        const QDate day = today.addDays(-back);
        if (day.dayOfWeek() == 7) continue;  // Sundays off
        const std::string ts = day.toString(Qt::ISODate).toStdString() + "T10:00:00";
        const int wave = (back * 7) % 11;
        const auto rows = [&](const char* action, int count) {
            for (int i = 0; i < count; ++i)
                log += ts + ",Rosario," + action + ",Negocio,+54934155" + std::to_string(10000 + back * 100 + i) + ",\r\n";
        };
        rows("buscado", 18 + 3 * wave);
        rows("enviado_sel", 2 + wave % 4);
        rows("lote_open", 10 + wave);
        rows("lote_fallo", wave % 3);
    }
    std::FILE* out = std::fopen(kpi_file.string().c_str(), "wb");
    if (out == nullptr) return;
    std::fwrite(log.data(), 1, log.size(), out);
    std::fclose(out);
}

std::unique_ptr<FakePlaces> demo_places() {
    auto places = std::make_unique<FakePlaces>("demo-key");
    places->add_site("/costa", "<a href='mailto:info@costaazul.com.ar'>x</a> instagram.com/costaazul/");
    places->add_site("/andes", "contacto: ventas@andesprop.com facebook.com/andesprop");
    places->add_site("/rio", "instagram.com/rio.bienes");
    places->set_businesses("Inmobiliaria en Rosario, Argentina",
                           {{"r1", "Costa Azul Propiedades", "+54 9 341 555-0101", "", places->site_url("/costa")},
                            {"r2", "Inmobiliaria del Río", "", "0341 15-555-0102", places->site_url("/rio")},
                            {"r3", "Zeta Negocios", "+54 341 555-0103", "", ""},
                            {"r4", "Ábaco Inmuebles", "+54 341 555-0104", "", ""}});
    places->set_businesses("Inmobiliaria en Córdoba, Argentina",
                           {{"c1", "Andes Propiedades", "+54 9 351 555-0201", "", places->site_url("/andes")},
                            {"c2", "Barrio Norte Bienes Raíces", "+54 351 555-0202", "", ""}});
    places->set_businesses("Inmobiliaria en Mendoza, Argentina",
                           {{"m1", "Casa Cuyo", "+54 9 261 555-0301", "", ""},
                            {"m2", "Mendoza Hogar", "+54 261 555-0302", "", places->site_url("/costa")}});
    return places;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: korvante_screenshot out.png [--demo] [--tab stats] [--ajustes] [--hold ms]\n");
        return 2;
    }
    const QString out = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    bool stats_tab = false;
    bool demo = false;
    bool ajustes = false;
    // Stays open this long after saving, for tools that still ask the window questions.
    int hold_ms = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--demo") demo = true;
        if (arg == "--ajustes") ajustes = true;
        if (arg == "--hold" && i + 1 < argc) hold_ms = std::atoi(argv[++i]);
        if (arg == "--tab" && i + 1 < argc) stats_tab = std::string(argv[++i]) == "stats";
    }
    apply_dark_theme();

    std::unique_ptr<FakePlaces> places;
    AppOptions options;
    // The demo's activity log and files stay out of the user's folder.
    QTemporaryDir demo_dir;
    options.workspace = std::make_shared<Workspace>(demo ? std::filesystem::path(demo_dir.path().toStdString())
                                                         : std::filesystem::path());
    if (demo) {
        places = demo_places();
        options.places.api_key = "demo-key";
        options.places.base_url = places->base_url();
        options.places.new_base_url = places->base_url();
        options.places.api = PlacesApi::Legacy;
        options.places.page_pause_s = 0;
        options.places.details_pause_s = 0;
        options.places.scrape_allow_local = true;  // the demo's sites are served on loopback
        options.city_pause_s = 0.05;
        options.workspace->SUPPRESS.assign({"+5493415550103"});
        write_demo_history(options.workspace->kpi_file());
    } else {
        options.workspace->SUPPRESS.load();
    }
    App window(options);
    window.show();
    pump(300);
    if (demo) {
        window.btn_buscar()->click();
        QElapsedTimer timer;
        timer.start();
        while (!window.status().startsWith("✅ Búsqueda finalizada") && timer.elapsed() < 20000) pump(50);
        window.update_dashboard();
        // A picture of an empty list proves nothing: the demo fails unless every lead is listed.
        const LeadListModel* model = window.scroll_list()->lead_model();
        QStringList names;
        for (int row = 0; row < model->rowCount(); ++row)
            names << QString::fromStdString(model->row_at(row).contact.nombre);
        const QStringList expected = {"Andes Propiedades", "Barrio Norte Bienes Raíces", "Casa Cuyo",
                                      "Costa Azul Propiedades", "Inmobiliaria del Río", "Mendoza Hogar",
                                      "Zeta Negocios", "Ábaco Inmuebles"};
        if (names != expected) {
            std::fprintf(stderr, "demo search listed [%s], expected [%s]\n", qPrintable(names.join(", ")),
                         qPrintable(expected.join(", ")));
            return 1;
        }
    }
    if (stats_tab) window.tabview()->setCurrentIndex(1);
    pump(700);
    if (ajustes) {
        // The settings dialog as the window opens it, over the window (a kept key can be removed).
        SettingsDialog dialog(window.settings(), ApiKeyState{false, true, KeyringState::Open},
                              ApiKeyActions{{}, [](const ApiKeyActions::Answer&) {}}, &window);
        dialog.show();
        pump(500);
        if (!dialog.grab().save(out)) {
            std::fprintf(stderr, "could not save %s\n", argv[1]);
            return 1;
        }
        return 0;
    }
    if (!window.grab().save(out)) {
        std::fprintf(stderr, "could not save %s\n", argv[1]);
        return 1;
    }
    pump(hold_ms);
    return 0;
}
