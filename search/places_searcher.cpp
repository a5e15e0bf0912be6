/*
 * Chooses, for each search, between the classic Places service and Places API (New), and adds a
 * hint that fits the refusal to a refused key's error. Each search copies the configuration under
 * the mutex, applies its own stop token and session, and hands with_fallback a lambda that runs
 * one service. In auto mode the classic service goes first. Its REQUEST_DENIED sends the search to
 * the new service, whose first accepted request sets active_ to New for every later search until
 * set_config changes the key or the service choice.
 */
#include "search/places_searcher.h"

#include "search/places_new_client.h"

namespace korvante {

namespace {

const char* const SWITCH_NOTICE =
    "ℹ️ Google rechazó la clave en la Places API clásica; se usa Places API (New), que sí la acepta.";

const char* const INVALID_KEY_HINT =
    " (Google dice que la clave no es válida: revisá que la clave de ⚙️ Ajustes (o GOOGLE_API_KEY) esté completa, "
    "sin espacios ni comillas, tal como figura en Credenciales de Google Cloud.)";
const char* const ENABLE_HINT =
    " (Google rechazó la clave en la Places API clásica y en Places API (New): habilitá \"Places API (New)\" "
    "en el proyecto de Google Cloud de la clave.)";
const char* const RESTRICTED_HINT =
    " (Las restricciones de API de la clave no incluyen Places API (New): agregala en Google Cloud, "
    "Credenciales, la clave, Restricciones de API.)";

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Enabling a service does not fix a mistyped key, and a key restricted away from the service
// needs its restrictions changed, not the service: each refusal gets the hint for its cause.
std::string hint_for(const PlacesServiceError& error) {
    // The invalid-key test runs first, so a refusal that matches it and a later test gets
    // INVALID_KEY_HINT; a refusal that matches nothing gets "" and its message stays as it was.
    const std::string& reason = error.reason();
    const std::string& message = error.message();
    if (reason == "API_KEY_INVALID" || contains(message, "API key not valid") ||
        contains(message, "API key is invalid") || contains(message, "provided API key is invalid")) {
        return INVALID_KEY_HINT;
    }
    if (reason == "API_KEY_SERVICE_BLOCKED" || reason == "API_KEY_API_BLOCKED" || contains(message, "are blocked")) {
        return RESTRICTED_HINT;
    }
    if (reason == "SERVICE_DISABLED" || contains(message, "has not been used") || contains(message, "is disabled")) {
        return ENABLE_HINT;
    }
    return "";
}

}  // namespace

PlacesSearcher::PlacesSearcher(PlacesConfig cfg)
    : cfg_(std::move(cfg)), active_(cfg_.api == PlacesApi::New ? PlacesApi::New : PlacesApi::Legacy) {}

PlacesConfig PlacesSearcher::config() const {
    const std::lock_guard lock(mutex_);
    return cfg_;
}

void PlacesSearcher::set_config(PlacesConfig cfg) {
    const std::lock_guard lock(mutex_);
    // Sending the same key and service choice again keeps a switch to New that was already made.
    if (cfg.api != cfg_.api || cfg.api_key != cfg_.api_key)
        active_ = cfg.api == PlacesApi::New ? PlacesApi::New : PlacesApi::Legacy;
    cfg_ = std::move(cfg);
}

PlacesConfig PlacesSearcher::config_for(const StopToken* stop, HttpSession* session) const {
    // A copy taken under the mutex: a set_config during the search leaves this search's settings
    // as they were.
    PlacesConfig cfg = config();
    if (stop != nullptr)
        cfg.stop = stop;
    if (session != nullptr)
        cfg.session = session;
    return cfg;
}

// `search(api, on_accepted)` searches with one service; `on_accepted` (may be empty) runs
// once that service has answered its first request.
template <typename Search>
auto PlacesSearcher::with_fallback(const PlacesConfig& cfg, const std::function<void(const std::string&)>& notice,
                                   const Search& search) {
    // After a switch, or with New chosen, the classic service is not tried again.
    if (active_.load() == PlacesApi::New)
        return search(PlacesApi::New, std::function<void()>{});
    if (cfg.api == PlacesApi::Legacy)
        return search(PlacesApi::Legacy, std::function<void()>{});

    try {
        // Only a PlacesServiceError with status REQUEST_DENIED falls through to the new service;
        // every other error propagates from here.
        return search(PlacesApi::Legacy, std::function<void()>{});
    } catch (const PlacesServiceError& error) {
        // Keys of Cloud projects created after the legacy service closed get REQUEST_DENIED there.
        if (error.status() != "REQUEST_DENIED")
            throw;
    }

    try {
        return search(PlacesApi::New, std::function<void()>([&] {
                          active_.store(PlacesApi::New);
                          if (notice)
                              notice(SWITCH_NOTICE);
                      }));
    } catch (const PlacesServiceError& error) {
        // active_ is New here only if the new service accepted a request, so such a failure keeps
        // its own message; otherwise the hint for the new service's refusal is appended.
        if (active_.load() == PlacesApi::New)
            throw;  // accepted the key, failed later: not a key problem
        throw PlacesServiceError(error.status(), error.message() + hint_for(error), error.reason());
    }
}

std::vector<Contact> PlacesSearcher::search(const std::string& rubro, const std::string& ciudad, int limite,
                                            const ProgressCallback& progress,
                                            const std::function<void(const std::string&)>& notice,
                                            const StopToken* stop, HttpSession* session) {
    const PlacesConfig cfg = config_for(stop, session);
    // Both returns must share one type for the lambda's return type to be deduced; the classic
    // client gets no on_accepted, since only the new service's acceptance switches the mode.
    return with_fallback(cfg, notice, [&](PlacesApi api, const std::function<void()>& on_accepted) {
        if (api == PlacesApi::New)
            return fetch_places_new(rubro, ciudad, limite, progress, cfg, on_accepted);
        return fetch_places(rubro, ciudad, limite, progress, cfg);
    });
}

ZonedResult PlacesSearcher::search_zoned(const std::string& rubro, const std::string& ciudad, int limite,
                                         RequestBudget& budget, const ZoneCallback& on_zone,
                                         const ProgressCallback& progress,
                                         const std::function<void(const std::string&)>& notice, const StopToken* stop,
                                         HttpSession* session) {
    const PlacesConfig cfg = config_for(stop, session);
    return with_fallback(cfg, notice, [&](PlacesApi api, const std::function<void()>& on_accepted) {
        return fetch_places_zoned(api, rubro, ciudad, limite, budget, on_zone, progress, cfg, on_accepted);
    });
}

}  // namespace korvante
