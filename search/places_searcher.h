#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "records/contact.h"
#include "search/places_client.h"
#include "search/zoned_search.h"

namespace korvante {

// Picks the Places client for the whole process. In auto mode it starts with the legacy
// service and moves to Places API (New) for good once the legacy service refuses the key.
// One per App; one worker at a time may search, any thread may ask active_api() or change the
// configuration, which the next search uses.
class PlacesSearcher {
public:
    explicit PlacesSearcher(PlacesConfig cfg = PlacesConfig::from_env());

    // `notice` receives a one-off status text as soon as auto mode has switched to the new
    // service, before that city's places are scraped. `stop` (when given) replaces the
    // configured stop token for this search; `session` (when given) carries its requests.
    std::vector<Contact> search(const std::string& rubro, const std::string& ciudad, int limite,
                                const ProgressCallback& progress,
                                const std::function<void(const std::string&)>& notice = {},
                                const StopToken* stop = nullptr, HttpSession* session = nullptr);

    // The whole city by zones (fetch_places_zoned), with the same choice of service: in auto
    // mode a refusal of the classic service's first request moves to the new one for good.
    ZonedResult search_zoned(const std::string& rubro, const std::string& ciudad, int limite, RequestBudget& budget,
                             const ZoneCallback& on_zone, const ProgressCallback& progress,
                             const std::function<void(const std::string&)>& notice = {},
                             const StopToken* stop = nullptr, HttpSession* session = nullptr);

    PlacesApi active_api() const { return active_.load(); }  // Legacy or New
    PlacesConfig config() const;
    // A new key or service choice starts again from the choice's first service.
    void set_config(PlacesConfig cfg);

private:
    PlacesConfig config_for(const StopToken* stop, HttpSession* session) const;
    // Runs `search` on the classic service, or on the new one when the classic refuses the key.
    template <typename Search>
    auto with_fallback(const PlacesConfig& cfg, const std::function<void(const std::string&)>& notice,
                       const Search& search);

    mutable std::mutex mutex_;
    PlacesConfig cfg_;
    std::atomic<PlacesApi> active_;
};

}  // namespace korvante
