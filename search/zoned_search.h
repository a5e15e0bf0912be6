#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "records/contact.h"
#include "search/places_client.h"
#include "search/zone_planner.h"

namespace korvante {

// "Ciudad completa (por zonas)" takes up to this many leads per city.
inline constexpr int ZONED_LIMIT_MAX = 2000;
// "Tope de consultas a Places por búsqueda".
inline constexpr int REQUEST_CAP_DEFAULT = 300;
inline constexpr int REQUEST_CAP_MIN = 10;
inline constexpr int REQUEST_CAP_MAX = 100000;

// Thrown before a request that the cap no longer allows.
struct RequestCapReached {};

// The Places requests of one search run, every city together: each is billed to the user's
// key, so the run counts them and sends none beyond the cap.
class RequestBudget {
public:
    explicit RequestBudget(int cap = REQUEST_CAP_DEFAULT) : cap_(cap) {}

    // Before a request: counts it, or throws RequestCapReached when the cap is used up.
    void spend();
    int used() const { return used_; }
    int cap() const { return cap_; }

private:
    int cap_;
    int used_ = 0;
};

// Where a zoned search is: the zone being searched (from 1), the zones known so far and the
// run's requests so far.
struct ZoneStatus {
    std::size_t zone = 0;
    std::size_t zones = 0;
    int requests = 0;
};
using ZoneCallback = std::function<void(const ZoneStatus&)>;

// What a zoned search of one city found. A stop or the cap ends it early with the places
// found until then: with a stop their sites are left unread.
struct ZonedResult {
    std::vector<Contact> records;
    std::size_t zones = 0;  // zones searched
    bool capped = false;
    bool stopped = false;
};

// The businesses of one category in the whole of one city: its bounds from the service, then
// zone after zone (see ZonePlan), each place kept once by its id, until the zones are done or
// `limite` places are in. `api` is Legacy (Nearby Search and Place Details) or New (Text
// Search restricted to the zone). `on_accepted` runs once the service answered the first
// request. Every other failure ends the city as a plain search does.
ZonedResult fetch_places_zoned(PlacesApi api, const std::string& rubro, const std::string& ciudad, int limite,
                               RequestBudget& budget, const ZoneCallback& on_zone, const ProgressCallback& progress,
                               const PlacesConfig& cfg, const std::function<void()>& on_accepted = {});

namespace places_detail {

// The text asked for a city's own place ("Córdoba, Argentina").
std::string city_query(const std::string& ciudad);

// The bounds in a classic Text Search answer for the city: the viewport of its first
// locality, else of its first result; none when no result has one.
std::optional<GeoBounds> read_legacy_city_bounds(const nlohmann::ordered_json& data, const std::string& api_key);
// The same for a Places API (New) answer (places[].viewport).
std::optional<GeoBounds> read_new_city_bounds(const nlohmann::ordered_json& data);

// A place's position: geometry.location (classic) or location (New); none when missing.
std::optional<GeoPoint> read_legacy_location(const nlohmann::ordered_json& result);
std::optional<GeoPoint> read_new_location(const nlohmann::ordered_json& place);

}  // namespace places_detail

}  // namespace korvante
