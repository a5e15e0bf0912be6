#include "search/zoned_search.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

#include "search/places_new_client.h"

namespace korvante {

namespace {

using places_detail::PlaceFields;
using places_detail::SearchPage;

const char* const TEXT_SEARCH_PATH = "/maps/api/place/textsearch/json";
const char* const NEARBY_SEARCH_PATH = "/maps/api/place/nearbysearch/json";
const char* const DETAILS_PATH = "/maps/api/place/details/json";
const char* const DETAILS_FIELDS = "name,international_phone_number,formatted_phone_number,website";
const char* const SEARCH_TEXT_PATH = "/v1/places:searchText";
const char* const BOUNDS_FIELD_MASK = "places.id,places.viewport,places.location";
const char* const ZONE_FIELD_MASK =
    "places.id,places.displayName,places.internationalPhoneNumber,places.nationalPhoneNumber,places.websiteUri,"
    "places.location,nextPageToken";
// The largest radius Nearby Search takes.
constexpr double NEARBY_RADIUS_MAX_M = 50'000.0;

std::string coordinate_text(double value) {
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 7);
    return {text.data(), written.ptr};
}

std::optional<double> number_member(const nlohmann::ordered_json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

const nlohmann::ordered_json& member(const nlohmann::ordered_json& object, const char* key) {
    static const nlohmann::ordered_json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

std::optional<GeoPoint> point_from(const nlohmann::ordered_json& object, const char* lat_key, const char* lng_key) {
    const auto lat = number_member(object, lat_key);
    const auto lng = number_member(object, lng_key);
    if (!lat || !lng)
        return std::nullopt;
    return GeoPoint{*lat, *lng};
}

std::optional<GeoBounds> bounds_from(std::optional<GeoPoint> low, std::optional<GeoPoint> high) {
    if (!low || !high || low->lat >= high->lat || low->lng >= high->lng)
        return std::nullopt;
    return GeoBounds{*low, *high};
}

// The places of one city, each read as soon as it is found, in the order found. Their sites
// are read side by side while the zones go on, as CityRecords does for a plain search.
class ZonedRecords {
public:
    explicit ZonedRecords(const PlacesConfig& cfg)
        : one_at_a_time_(cfg.scrape_concurrency <= 1),
          sites_(*cfg.session, places_detail::scrape_options(cfg), cfg.scrape_concurrency) {}

    void add(const PlaceFields& place) {
        const std::size_t index = slots_.size();
        slots_.push_back({place, std::nullopt});
        sites_.add(place.website,
                   [this, index](const SiteReport& report) { slots_[index].scraped = report.found; });
    }
    std::size_t size() const { return slots_.size(); }
    void before_next_request() {
        if (one_at_a_time_)
            sites_.wait_all();
    }
    std::vector<Contact> finish() {
        sites_.wait_all();
        return records();
    }
    // After a stop: nothing more can be waited for, so the sites not read yet give nothing.
    std::vector<Contact> records() const {
        std::vector<Contact> contacts;
        for (const Slot& slot : slots_) {
            if (auto record = places_detail::contact_from(slot.place, slot.scraped.value_or(ScrapeResult{})))
                contacts.push_back(std::move(*record));
        }
        return contacts;
    }

private:
    struct Slot {
        PlaceFields place;
        std::optional<ScrapeResult> scraped;
    };
    std::vector<Slot> slots_;
    bool one_at_a_time_;
    SiteScrapePool sites_;
};

// One zone's answer: where its places are, and whether it was full.
struct ZoneAnswer {
    std::vector<GeoPoint> positions;
    bool full = false;
};

class ZonedSearch {
public:
    ZonedSearch(PlacesApi api, const std::string& rubro, const std::string& ciudad, RequestBudget& budget,
                const PlacesConfig& cfg)
        : api_(api), rubro_(rubro), ciudad_(ciudad), budget_(budget), cfg_(cfg), records_(cfg) {}

    std::optional<GeoBounds> city_bounds() { return api_ == PlacesApi::New ? new_city_bounds() : legacy_city_bounds(); }

    // Searches `zone`, keeping each page's places as it comes (up to `wanted` in all), so that
    // a cap or a stop between two pages keeps what was paid for.
    ZoneAnswer search(const GeoBounds& zone, std::size_t wanted) {
        ZoneAnswer answer;
        std::size_t returned = 0;
        places_detail::collect_pages(
            static_cast<int>(ZONE_FULL_RESULTS), cfg_, [&](const std::string& page_token, std::size_t) {
                before_request();
                SearchPage page =
                    api_ == PlacesApi::New ? new_zone_page(zone, page_token) : legacy_zone_page(zone, page_token);
                returned += page.results.size();
                keep(page.results, wanted, answer.positions);
                return page;
            });
        answer.full = returned >= ZONE_FULL_RESULTS;
        return answer;
    }

    ZonedRecords& records() { return records_; }

private:
    // Keeps the places not seen before, up to `wanted` in all, and notes every position.
    void keep(const std::vector<nlohmann::ordered_json>& places, std::size_t wanted, std::vector<GeoPoint>& positions) {
        for (const auto& place : places) {
            if (api_ == PlacesApi::New) {
                keep_new(place, wanted);
            } else {
                keep_legacy(place, wanted);
            }
            const auto position = api_ == PlacesApi::New ? places_detail::read_new_location(place)
                                                         : places_detail::read_legacy_location(place);
            if (position)
                positions.push_back(*position);
        }
    }

    void before_request() {
        if (sent_ > 0)
            records_.before_next_request();
        budget_.spend();
        ++sent_;
    }

    std::optional<GeoBounds> legacy_city_bounds() {
        before_request();
        const auto data = _google_get(places_detail::join_url(cfg_.base_url, TEXT_SEARCH_PATH),
                                      {{"query", places_detail::city_query(ciudad_)},
                                       {"key", cfg_.api_key},
                                       {"region", "ar"},
                                       {"language", "es"}},
                                      cfg_);
        return places_detail::read_legacy_city_bounds(data, cfg_.api_key);
    }

    nlohmann::ordered_json post_search_text(const nlohmann::ordered_json& body, const char* field_mask) {
        HttpRequest request;
        request.method = "POST";
        request.url = places_detail::join_url(cfg_.new_base_url, SEARCH_TEXT_PATH);
        request.headers = {
            {"Content-Type", "application/json"}, {"X-Goog-Api-Key", cfg_.api_key}, {"X-Goog-FieldMask", field_mask}};
        request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        const HttpResponse response = places_detail::send_with_retries(std::move(request), cfg_);
        places_detail::throw_for_error_status(response, cfg_.api_key);
        return places_detail::parse_json_object(response.body);
    }

    std::optional<GeoBounds> new_city_bounds() {
        before_request();
        const nlohmann::ordered_json body{{"textQuery", places_detail::city_query(ciudad_)},
                                          {"includedType", "locality"},
                                          {"languageCode", "es"},
                                          {"regionCode", "ar"},
                                          {"pageSize", 1}};
        return places_detail::read_new_city_bounds(post_search_text(body, BOUNDS_FIELD_MASK));
    }

    SearchPage new_zone_page(const GeoBounds& zone, const std::string& page_token) {
        auto corner = [](const GeoPoint& p) {
            return nlohmann::ordered_json{{"latitude", p.lat}, {"longitude", p.lng}};
        };
        nlohmann::ordered_json body{
            {"textQuery", rubro_},
            {"languageCode", "es"},
            {"regionCode", "ar"},
            {"pageSize", places_detail::RESULTS_PER_PAGE},
            {"locationRestriction", {{"rectangle", {{"low", corner(zone.low)}, {"high", corner(zone.high)}}}}}};
        if (!page_token.empty())
            body["pageToken"] = page_token;
        return places_detail::read_searchtext_page(post_search_text(body, ZONE_FIELD_MASK));
    }

    SearchPage legacy_zone_page(const GeoBounds& zone, const std::string& page_token) {
        const GeoCircle circle = circle_around(zone);
        const double radius = std::clamp(std::ceil(circle.radius_m), 1.0, NEARBY_RADIUS_MAX_M);
        QueryParams params{{"location", coordinate_text(circle.centre.lat) + "," + coordinate_text(circle.centre.lng)},
                           {"radius", std::to_string(static_cast<long>(radius))},
                           {"keyword", rubro_},
                           {"key", cfg_.api_key},
                           {"language", "es"}};
        if (!page_token.empty())
            params.emplace_back("pagetoken", page_token);
        return places_detail::read_textsearch_page(
            _google_get(places_detail::join_url(cfg_.base_url, NEARBY_SEARCH_PATH), params, cfg_), cfg_.api_key);
    }

    bool first_time(const std::string& id, std::size_t wanted) {
        return !id.empty() && records_.size() < wanted && seen_.insert(id).second;
    }

    void keep_new(const nlohmann::ordered_json& place, std::size_t wanted) {
        if (first_time(places_detail::text_member(place, "id"), wanted))
            records_.add(places_detail::read_new_place(place));
    }

    void keep_legacy(const nlohmann::ordered_json& result, std::size_t wanted) {
        const std::string place_id = places_detail::text_member(result, "place_id");
        if (!first_time(place_id, wanted))
            return;
        // The same pacing as a plain search: a pause before every fifth details request.
        if (details_ > 0 && details_ % 5 == 0)
            places_detail::pause(cfg_, PlacesPause::Details, cfg_.details_pause_s);
        ++details_;
        before_request();
        const auto details = _google_get(
            places_detail::join_url(cfg_.base_url, DETAILS_PATH),
            {{"place_id", place_id}, {"fields", DETAILS_FIELDS}, {"key", cfg_.api_key}, {"language", "es"}}, cfg_);
        if (const std::optional<PlaceFields> place = places_detail::read_details(details))
            records_.add(*place);
    }

    PlacesApi api_;
    const std::string& rubro_;
    const std::string& ciudad_;
    RequestBudget& budget_;
    const PlacesConfig& cfg_;
    ZonedRecords records_;
    std::set<std::string> seen_;
    int sent_ = 0;
    int details_ = 0;
};

}  // namespace

void RequestBudget::spend() {
    if (used_ >= cap_)
        throw RequestCapReached{};
    ++used_;
}

namespace places_detail {

std::string city_query(const std::string& ciudad) {
    return ciudad + ", Argentina";
}

std::optional<GeoBounds> read_legacy_city_bounds(const nlohmann::ordered_json& data, const std::string& api_key) {
    const SearchPage page = read_textsearch_page(data, api_key);
    auto viewport_of = [](const nlohmann::ordered_json& result) {
        const auto& viewport = member(member(result, "geometry"), "viewport");
        return bounds_from(point_from(member(viewport, "southwest"), "lat", "lng"),
                           point_from(member(viewport, "northeast"), "lat", "lng"));
    };
    auto is_locality = [](const nlohmann::ordered_json& result) {
        const auto& types = member(result, "types");
        return types.is_array() && std::find(types.begin(), types.end(), "locality") != types.end();
    };
    for (const auto& result : page.results) {
        if (is_locality(result)) {
            if (auto bounds = viewport_of(result))
                return bounds;
        }
    }
    for (const auto& result : page.results) {
        if (auto bounds = viewport_of(result))
            return bounds;
    }
    return std::nullopt;
}

std::optional<GeoBounds> read_new_city_bounds(const nlohmann::ordered_json& data) {
    for (const auto& place : read_searchtext_page(data).results) {
        const auto& viewport = member(place, "viewport");
        if (auto bounds = bounds_from(point_from(member(viewport, "low"), "latitude", "longitude"),
                                      point_from(member(viewport, "high"), "latitude", "longitude")))
            return bounds;
    }
    return std::nullopt;
}

std::optional<GeoPoint> read_legacy_location(const nlohmann::ordered_json& result) {
    return point_from(member(member(result, "geometry"), "location"), "lat", "lng");
}

std::optional<GeoPoint> read_new_location(const nlohmann::ordered_json& place) {
    return point_from(member(place, "location"), "latitude", "longitude");
}

}  // namespace places_detail

ZonedResult fetch_places_zoned(PlacesApi api, const std::string& rubro, const std::string& ciudad, int limite,
                               RequestBudget& budget, const ZoneCallback& on_zone, const ProgressCallback& progress,
                               const PlacesConfig& config, const std::function<void()>& on_accepted) {
    if (config.api_key.empty())
        throw PlacesKeyMissing();
    std::optional<HttpSession> own_session;
    const PlacesConfig cfg = places_detail::with_session(config, own_session);
    const auto wanted = static_cast<std::size_t>(std::clamp(limite, 0, ZONED_LIMIT_MAX));

    ZonedResult result;
    ZonedSearch search(api, rubro, ciudad, budget, cfg);
    if (progress)
        progress(0.0);
    try {
        const std::optional<GeoBounds> bounds = search.city_bounds();
        if (on_accepted)
            on_accepted();
        if (!bounds)
            throw std::runtime_error("Google Places no dio los límites de '" + ciudad + "'");
        ZonePlan plan(*bounds, api == PlacesApi::New ? ZoneShape::Rectangle : ZoneShape::Circle);
        while (search.records().size() < wanted) {
            const std::optional<GeoBounds> zone = plan.next();
            if (!zone)
                break;
            result.zones = plan.searched();
            if (on_zone)
                on_zone({plan.searched(), plan.known(), budget.used()});
            const ZoneAnswer answer = search.search(*zone, wanted);
            plan.finish(answer.positions, answer.full);
            if (progress)
                progress(static_cast<double>(plan.searched()) /
                         static_cast<double>(std::max<std::size_t>(plan.known(), 1)));
        }
    } catch (const RequestCapReached&) {
        result.capped = true;
    } catch (const StopRequested&) {
        result.stopped = true;
        result.records = search.records().records();
        return result;
    }
    result.records = search.records().finish();
    if (progress)
        progress(1.0);
    return result;
}

}  // namespace korvante
