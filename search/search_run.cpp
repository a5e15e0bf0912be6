#include "search/search_run.h"

#include <exception>

#include "records/kpi_log.h"
#include "search/text_util.h"

namespace korvante {

SearchRun::SearchRun(PlacesSearcher& places, ContactTable& contacts, Guarded<std::string>& city_for_log,
                     std::filesystem::path kpi_file, SearchSink& sink, double city_pause_s)
    : places_(places),
      contacts_(contacts),
      city_for_log_(city_for_log),
      kpi_file_(std::move(kpi_file)),
      sink_(sink),
      city_pause_s_(city_pause_s) {}

void SearchRun::run_all(const SearchRequest& request, const StopToken& stop) {
    log_failure_reported_ = false;
    run_failure_.clear();
    HttpSession session(&stop);
    const std::size_t n = request.cities.size();
    std::size_t failed = 0;
    try {
        for (std::size_t i = 0; i < n; ++i) {
            sink_.status("🏙️ Ciudad " + std::to_string(i + 1) + "/" + std::to_string(n) + ": Buscando '" +
                         request.rubro + "' en '" + request.cities[i] + "'...");
            if (!_do_search(request.rubro, request.cities[i], request.limit, stop, &session)) ++failed;
            if (!run_failure_.empty()) {
                // One dialog said it already; the other cities would only repeat it.
                sink_.status("❌ Búsqueda detenida: " + run_failure_);
                return;
            }
            // No pause after the last city: a stop then would call a finished search stopped.
            if (i + 1 < n && stop.wait_for(city_pause_s_)) throw StopRequested{};
        }
    } catch (const StopRequested&) {
        // The cities already merged stay, with their log rows; the city in progress is dropped.
        sink_.status("⏹ Búsqueda detenida. " + std::to_string(contacts_.size()) + " resultados totales.");
        throw;
    }
    const std::string total = std::to_string(contacts_.size()) + " resultados totales.";
    if (failed == 0) {
        sink_.status("✅ Búsqueda finalizada. " + total);
    } else {
        sink_.status("⚠️ Búsqueda finalizada con errores en " + std::to_string(failed) + " de " + std::to_string(n) +
                     (n == 1 ? " ciudad. " : " ciudades. ") + total);
    }
}

bool SearchRun::_do_search(const std::string& rubro, const std::string& city, int limit, const StopToken& stop,
                           HttpSession* session) {
    city_for_log_.set(city);
    try {
        std::string notice;
        const auto records = places_.search(
            rubro, city, limit, [this](double value) { sink_.progress(value); },
            [this, &notice](const std::string& text) {
                // Shown at once, and again with the city's result so it can be read.
                notice = text;
                sink_.status(text);
            },
            &stop, session);
        const auto merged = contacts_.merge(records);
        // Rows are written after the table lock is released: a log that cannot be written
        // must never cost a lead that was found (and paid for).
        log_new_leads(city, merged.added);
        sink_.leads_changed();
        std::string line = "🔎 Encontrados: " + std::to_string(records.size()) +
                           " | Agregados nuevos: " + std::to_string(merged.added.size()) +
                           " | Total en lista: " + std::to_string(merged.total);
        if (!notice.empty()) line += " | " + notice;
        // The leads are in the list all the same; the user must know they will not be there
        // after a restart.
        if (!merged.store_error.empty()) line += " | ⚠️ " + merged.store_error;
        sink_.status(line);
    } catch (const StopRequested&) {
        throw;
    } catch (const std::exception& e) {
        const std::string text = redact_secret(e.what(), places_.config().api_key);
        sink_.status("❌ Error API: " + text);
        sink_.city_failed(text);
        if (fails_every_city(e)) run_failure_ = text;
        sink_.progress(0);
        return false;
    }
    sink_.progress(0);
    return true;
}

void SearchRun::log_new_leads(const std::string& city, const std::vector<Contact>& added) {
    if (LeadStore* store = contacts_.store()) {
        std::vector<ActivityRow> rows;
        rows.reserve(added.size());
        const std::string ts = kpi_timestamp_now();
        for (const Contact& c : added) rows.push_back(ActivityRow{ts, city, "buscado", c.nombre, c.telefono, ""});
        store->log_team_activity(rows);
        // The city's leads and rows go to the team's server, when there is one.
        store->sync();
    }
    for (const Contact& c : added) {
        try {
            log_kpi("buscado", city, c.nombre, c.telefono, "", kpi_file_);
        } catch (const std::exception& e) {
            if (!log_failure_reported_) {
                log_failure_reported_ = true;
                sink_.log_failed(e.what());
            }
        }
    }
}

}  // namespace korvante
