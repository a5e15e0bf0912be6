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

namespace {

std::string count_text(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string requests_text(int n) {
    return count_text(static_cast<std::size_t>(n), "consulta", "consultas");
}

}  // namespace

void SearchRun::run_all(const SearchRequest& request, const StopToken& stop) {
    log_failure_reported_ = false;
    run_failure_.clear();
    cap_reached_ = false;
    HttpSession session(&stop);
    RequestBudget budget(request.request_cap);
    // What a zoned run cost is said when it ends, however it ends.
    // (Appended to a named text, not `"literal" + std::string`, which GCC 12 at -O2 wrongly flags.)
    auto spent = [&] {
        std::string text;
        if (request.by_zones) text.append(" ").append(requests_text(budget.used())).append(" a Places.");
        return text;
    };
    const std::size_t n = request.cities.size();
    std::size_t failed = 0;
    try {
        for (std::size_t i = 0; i < n; ++i) {
            sink_.status("🏙️ Ciudad " + std::to_string(i + 1) + "/" + std::to_string(n) + ": Buscando '" +
                         request.rubro + "' en '" + request.cities[i] + "'...");
            const bool done =
                request.by_zones
                    ? _do_zoned_search(request.rubro, request.cities[i], request.limit, stop, &session, budget)
                    : _do_search(request.rubro, request.cities[i], request.limit, stop, &session);
            if (!done) ++failed;
            if (!run_failure_.empty()) {
                // One dialog said it already; the other cities would only repeat it.
                sink_.status("❌ Búsqueda detenida: " + run_failure_);
                return;
            }
            if (cap_reached_) {
                sink_.status("⛔ Búsqueda detenida: se alcanzó el tope de " + requests_text(budget.cap()) +
                             " a Places. " + std::to_string(contacts_.size()) + " resultados totales.");
                return;
            }
            // No pause after the last city: a stop then would call a finished search stopped.
            if (i + 1 < n && stop.wait_for(city_pause_s_)) throw StopRequested{};
        }
    } catch (const StopRequested&) {
        // The cities already merged stay, with their log rows; the city in progress is dropped
        // (a zoned one keeps the zones it searched).
        sink_.status("⏹ Búsqueda detenida. " + std::to_string(contacts_.size()) + " resultados totales." + spent());
        throw;
    }
    const std::string total = std::to_string(contacts_.size()) + " resultados totales." + spent();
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
        merge_city(city, records, notice, stop);
    } catch (const StopRequested&) {
        throw;
    } catch (const std::exception& e) {
        report_city_failure(e);
        return false;
    }
    sink_.progress(0);
    return true;
}

bool SearchRun::_do_zoned_search(const std::string& rubro, const std::string& city, int limit, const StopToken& stop,
                                 HttpSession* session, RequestBudget& budget) {
    city_for_log_.set(city);
    ZonedResult found;
    try {
        std::string notice;
        found = places_.search_zoned(
            rubro, city, limit, budget,
            [this, &city](const ZoneStatus& at) {
                sink_.status("🗺️ " + city + ": zona " + std::to_string(at.zone) + " de " + std::to_string(at.zones) +
                             " · " + requests_text(at.requests));
            },
            [this](double value) { sink_.progress(value); },
            [this, &notice](const std::string& text) {
                notice = text;
                sink_.status(text);
            },
            &stop, session);
        merge_city(city, found.records, notice, stop,
                   "🗺️ " + count_text(found.zones, "zona", "zonas") + " · " + requests_text(budget.used()));
    } catch (const StopRequested&) {
        throw;
    } catch (const std::exception& e) {
        report_city_failure(e);
        return false;
    }
    sink_.progress(0);
    if (found.stopped) throw StopRequested{};
    cap_reached_ = found.capped;
    return true;
}

void SearchRun::merge_city(const std::string& city, const std::vector<Contact>& records, const std::string& notice,
                           const StopToken& stop, const std::string& extra) {
    const auto merged = contacts_.merge(records);
    // Rows are written after the table lock is released: a log that cannot be written
    // must never cost a lead that was found (and paid for).
    log_new_leads(city, merged.added, stop);
    sink_.leads_changed();
    std::string line = "🔎 Encontrados: " + std::to_string(records.size()) +
                       " | Agregados nuevos: " + std::to_string(merged.added.size()) +
                       " | Total en lista: " + std::to_string(merged.total);
    if (!extra.empty()) line += " | " + extra;
    if (!notice.empty()) line += " | " + notice;
    // The leads are in the list all the same; the user must know they will not be there
    // after a restart.
    if (!merged.store_error.empty()) line += " | ⚠️ " + merged.store_error;
    sink_.status(line);
}

void SearchRun::report_city_failure(const std::exception& error) {
    const std::string text = redact_secret(error.what(), places_.config().api_key);
    sink_.status("❌ Error API: " + text);
    sink_.city_failed(text);
    if (fails_every_city(error)) run_failure_ = text;
    sink_.progress(0);
}

void SearchRun::log_new_leads(const std::string& city, const std::vector<Contact>& added, const StopToken& stop) {
    if (LeadStore* store = contacts_.store()) {
        std::vector<ActivityRow> rows;
        rows.reserve(added.size());
        const std::string ts = kpi_timestamp_now();
        for (const Contact& c : added) rows.push_back(ActivityRow{ts, city, "buscado", c.nombre, c.telefono, ""});
        store->log_team_activity(rows);
        // The city's leads and rows go to the team's server, when there is one; a stop leaves
        // them kept locally for the next sync.
        store->sync(&stop);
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
