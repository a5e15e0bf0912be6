// "🔍 Buscar": reads the form on the UI thread, then searches city after city on one
// worker thread that reaches the window only by posting.

#include <QLineEdit>

#include "app/app.h"
#include "app/search_form.h"
#include "app/ui_post.h"
#include "records/kpi_log.h"
#include "search/places_searcher.h"
#include "search/text_util.h"

namespace korvante {

void App::_search_thread() {
    const QString rubro = entry_rubro->text().trimmed();
    const QString cities_text = entry_city->text().trimmed();
    const int limit = parse_limit(entry_limit->text());
    if (rubro.isEmpty() || cities_text.isEmpty()) {
        dialogs().warning("Atención", "Ingresá rubro y ciudad.");
        return;
    }
    const std::vector<std::string> cities = split_cities(cities_text);

    enable_ui(false);
    update_progress_safe(0);
    update_status_safe("Iniciando búsqueda multi-ciudad...");
    // The previous run has already re-enabled the buttons, so its thread is at its end.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this, rubro = rubro.toStdString(), cities, limit] {
        try {
            run_all(rubro, cities, limit);
        } catch (const StopRequested&) {
            // The window is closing: leave quietly.
        }
    });
}

void App::run_all(const std::string& rubro, const std::vector<std::string>& cities, int limit) {
    const std::size_t n = cities.size();
    for (std::size_t i = 0; i < n; ++i) {
        update_status_safe(QString("🏙️ Ciudad %1/%2: Buscando '%3' en '%4'...")
                               .arg(i + 1)
                               .arg(n)
                               .arg(QString::fromStdString(rubro), QString::fromStdString(cities[i])));
        _do_search(rubro, cities[i], limit);
        if (stop_.wait_for(options_.city_pause_s)) throw StopRequested{};
    }
    update_status_safe(QString("✅ Búsqueda finalizada. %1 resultados totales.").arg(contacts.size()));
    enable_ui(true);
}

void App::_do_search(const std::string& rubro, const std::string& city, int limit) {
    city_for_log.set(city);
    try {
        const auto records = places_->search(
            rubro, city, limit, [this](double value) { update_progress_safe(value); },
            [this](const std::string& notice) { update_status_safe(QString::fromStdString(notice)); });
        const auto merged = contacts.merge(
            records, [&city](const Contact& c) { log_kpi("buscado", city, c.nombre, c.telefono, ""); });
        post([this] { refresh_tree(); });
        post([this] { update_dashboard(); });
        update_status_safe(QString("🔎 Encontrados: %1 | Agregados nuevos: %2 | Total en lista: %3")
                               .arg(records.size())
                               .arg(merged.added)
                               .arg(merged.total));
    } catch (const StopRequested&) {
        throw;
    } catch (const std::exception& e) {
        const QString text = QString::fromStdString(redact_secret(e.what(), places_->config().api_key));
        update_status_safe("❌ Error API: " + text);
        post([this, text] { dialogs().error("Error", text); });
    }
    update_progress_safe(0);
}

}  // namespace korvante
