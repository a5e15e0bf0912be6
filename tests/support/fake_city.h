/*
 * Builds a reproducible city of businesses and answers both Places services' HTTP endpoints over
 * it from one loopback server. The constructor places and shuffles the businesses before
 * registering handlers and starting the server, so no handler sees a partial list. Each handler
 * takes the one mutex, counts its request kind before any key check, filters the businesses in
 * relevance order through matches, and hands the list to page. page slices 20 places, records
 * their ids in served_, and stores a cursor for the next token; the classic and new handlers share
 * that cursor table. Tests read the counts and served ids after a search to check its cost and
 * coverage.
 */
#pragma once

// A loopback server that plays both Google Places services over one city with geography:
// businesses of one rubro placed in the city's rectangle (a dense centre, a few clusters,
// sparse edges), each with a relevance that has nothing to do with where it is. Any search
// answers the first 60 matches by that relevance, 20 a page, as the services do:
//
// - classic: Text Search for "<city>, Argentina" (the locality and its geometry.viewport),
//   Text Search for "<rubro> en <city>, Argentina" (the whole city), Nearby Search
//   (location, radius, keyword) and Place Details (name and phone);
// - Places API (New): searchText for the city with includedType "locality" (places.viewport),
//   for the rubro restricted to locationRestriction.rectangle, or for the plain query.
//
// Point PlacesConfig::base_url and new_base_url at base_url().

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "search/zone_planner.h"
#include "tests/support/loopback_server.h"

namespace korvante::testing {

// The phone is "+54 351 4" followed by 100000 + index, so business 7 gets "+54 351 4100007". The
// place_id is "c" plus the index given at placement, before the shuffle.
struct CityBusiness {
    std::string place_id;
    std::string name;
    std::string phone;  // international form
    GeoPoint at;
};

// The two bounds kinds are the city viewport lookups. LegacyTextSearch counts every other classic
// text search, including follow-up pages.
enum class CityRequest { LegacyBounds, LegacyTextSearch, Nearby, Details, NewBounds, NewSearch };

class FakeCity {
public:
    // With 60 results at most and 20 per page, any search ends after 3 pages.
    static constexpr std::size_t MAX_RESULTS = 60;
    static constexpr std::size_t PAGE_SIZE = 20;

    explicit FakeCity(int businesses = 1000, std::uint64_t seed = 7, std::string city = "Córdoba",
                      std::string rubro = "Inmobiliaria", std::string key = "test-key")
        : city_(std::move(city)), rubro_(std::move(rubro)), key_(std::move(key)) {
        place(businesses, seed);
        auto& server = loopback_.server();
        // A zoned search sends thousands of requests, so the limit on requests per kept-alive
        // connection is raised to keep them from being cut off.
        server.set_keep_alive_max_count(100000);
        server.Get("/maps/api/place/textsearch/json",
                   [this](const httplib::Request& req, httplib::Response& res) { legacy_text_search(req, res); });
        server.Get("/maps/api/place/nearbysearch/json",
                   [this](const httplib::Request& req, httplib::Response& res) { nearby_search(req, res); });
        server.Get("/maps/api/place/details/json",
                   [this](const httplib::Request& req, httplib::Response& res) { details(req, res); });
        server.Post("/v1/places:searchText",
                    [this](const httplib::Request& req, httplib::Response& res) { new_search_text(req, res); });
        loopback_.start();
    }

    FakeCity(const FakeCity&) = delete;
    FakeCity& operator=(const FakeCity&) = delete;

    std::string base_url() const { return loopback_.base_url(); }
    const GeoBounds& bounds() const { return bounds_; }
    const std::vector<CityBusiness>& businesses() const { return businesses_; }
    const std::string& rubro() const { return rubro_; }
    const std::string& city() const { return city_; }

    // A kind never requested has no map entry and reads as 0.
    int requests(CityRequest kind) const {
        std::lock_guard lock(mutex_);
        const auto it = counts_.find(kind);
        return it == counts_.end() ? 0 : it->second;
    }
    // Sums every kind, including bounds lookups, details and refused requests.
    int all_requests() const {
        std::lock_guard lock(mutex_);
        int total = 0;
        for (const auto& [kind, n] : counts_) total += n;
        return total;
    }
    // The place ids every search page handed out so far.
    std::set<std::string> served() const {
        std::lock_guard lock(mutex_);
        return served_;
    }
    // The classic service refuses the key, as it does for keys of Cloud projects created after
    // it closed to new ones.
    void refuse_classic() {
        // Only the classic handlers check this flag; the new service still accepts the key.
        std::lock_guard lock(mutex_);
        classic_refused_ = true;
    }

private:
    using json = nlohmann::ordered_json;

    // Metres per degree of latitude. Degrees of longitude are shorter by cos(latitude), which
    // lng_scale applies.
    static constexpr double METRES_PER_DEGREE = 111'320.0;

    // splitmix64: the same businesses on every platform and standard library.
    struct Random {
        std::uint64_t state;
        std::uint64_t next() {
            std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
            z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
            return z ^ (z >> 31U);
        }
        // The top 53 bits scaled by 2^-53 give a value in [0, 1).
        double uniform() { return static_cast<double>(next() >> 11U) * 0x1.0p-53; }
        double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
        // Box–Muller transform. 1 - uniform() lies in (0, 1], so the log never sees zero.
        double gauss() {
            const double u = 1.0 - uniform();
            return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * uniform());
        }
    };

    // Half the businesses fall around the centre with a 1500 m spread, 30% around one of four
    // clusters with a 350 m spread, and 20% fall uniformly anywhere. Cluster centres stay 0.03°
    // inside the edges. Points that land outside the rectangle are discarded and redrawn, so the
    // loop ends with exactly count businesses inside.
    void place(int count, std::uint64_t seed) {
        bounds_ = {{-31.50, -64.30}, {-31.32, -64.10}};  // about 20 km by 19 km
        const GeoPoint centre = bounds_.centre();
        // Converts a spread in metres to degrees of longitude at the centre's latitude, so a cloud
        // of points is as wide east–west as north–south.
        const double lng_scale = METRES_PER_DEGREE * std::cos(centre.lat * std::numbers::pi / 180.0);
        Random random{seed};
        std::vector<GeoPoint> clusters;
        for (int i = 0; i < 4; ++i) {
            clusters.push_back({random.uniform(bounds_.low.lat + 0.03, bounds_.high.lat - 0.03),
                                random.uniform(bounds_.low.lng + 0.03, bounds_.high.lng - 0.03)});
        }
        auto near = [&](const GeoPoint& at, double spread_m) {
            return GeoPoint{at.lat + random.gauss() * spread_m / METRES_PER_DEGREE,
                            at.lng + random.gauss() * spread_m / lng_scale};
        };
        while (static_cast<int>(businesses_.size()) < count) {
            const double kind = random.uniform();
            GeoPoint at;
            if (kind < 0.5) {
                at = near(centre, 1500);
            } else if (kind < 0.8) {
                at = near(clusters[random.next() % clusters.size()], 350);
            } else {
                at = {random.uniform(bounds_.low.lat, bounds_.high.lat),
                      random.uniform(bounds_.low.lng, bounds_.high.lng)};
            }
            if (!bounds_.contains(at))
                continue;
            const std::size_t i = businesses_.size();
            businesses_.push_back({std::string("c") + std::to_string(i), rubro_ + " " + std::to_string(i),
                                   std::string("+54 351 4") + std::to_string(100000 + i), at});
        }
        // Relevance: a shuffle, whatever the position.
        for (std::size_t i = businesses_.size(); i > 1; --i)
            std::swap(businesses_[i - 1], businesses_[random.next() % i]);
        // Built after the shuffle so each id maps to the business's final index.
        for (std::size_t i = 0; i < businesses_.size(); ++i) by_id_[businesses_[i].place_id] = i;
    }

    std::string city_query() const { return city_ + ", Argentina"; }
    std::string plain_query() const { return rubro_ + " en " + city_ + ", Argentina"; }

    // Callers already hold mutex_.
    void counted(CityRequest kind) { ++counts_[kind]; }

    static void send(httplib::Response& res, int status, const json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    }

    template <typename Inside>
    std::vector<std::size_t> matches(Inside inside) const {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < businesses_.size() && found.size() < MAX_RESULTS; ++i) {
            if (inside(businesses_[i].at))
                found.push_back(i);
        }
        return found;
    }

    // One page of `list` from `offset`, with the token of the next one ("" when none).
    std::pair<std::vector<std::size_t>, std::string> page(const std::vector<std::size_t>& list, std::size_t offset,
                                                          std::size_t size) {
        std::vector<std::size_t> shown;
        for (std::size_t i = offset; i < list.size() && shown.size() < size; ++i) {
            shown.push_back(list[i]);
            served_.insert(businesses_[list[i]].place_id);
        }
        std::string token;
        if (offset + shown.size() < list.size()) {
            token = std::string("page-") + std::to_string(cursors_.size() + 1);
            cursors_[token] = {list, offset + shown.size()};
        }
        return {shown, token};
    }

    json legacy_result(std::size_t i) const {
        const auto& b = businesses_[i];
        return json{{"place_id", b.place_id},
                    {"name", b.name},
                    {"geometry", {{"location", {{"lat", b.at.lat}, {"lng", b.at.lng}}}}}};
    }

    // A refusal is sent with status 200 and REQUEST_DENIED in the body, not as an HTTP error. The
    // caller has already counted the request.
    bool legacy_key_refused(const httplib::Request& req, httplib::Response& res) const {
        if (!classic_refused_ && req.get_param_value("key") == key_)
            return false;
        send(res, 200, json{{"results", json::array()}, {"status", "REQUEST_DENIED"}, {"error_message", "denied"}});
        return true;
    }

    // A classic search answer over `list`, or its follow-up page.
    void legacy_pages(const httplib::Request& req, httplib::Response& res, std::vector<std::size_t> list) {
        std::size_t offset = 0;
        if (const std::string token = req.get_param_value("pagetoken"); !token.empty()) {
            const auto it = cursors_.find(token);
            if (it == cursors_.end())
                return send(res, 200, json{{"results", json::array()}, {"status", "INVALID_REQUEST"}});
            list = it->second.first;
            offset = it->second.second;
        }
        const auto [shown, token] = page(list, offset, PAGE_SIZE);
        json results = json::array();
        for (const std::size_t i : shown) results.push_back(legacy_result(i));
        json body{{"html_attributions", json::array()}, {"results", results}};
        if (!token.empty())
            body["next_page_token"] = token;
        body["status"] = list.empty() ? "ZERO_RESULTS" : "OK";
        send(res, 200, body);
    }

    // Only the exact "<city>, Argentina" query returns the locality and its viewport. Any other
    // query is counted as a text search. It matches everything only when it is the plain query or
    // carries a page token; otherwise it matches nothing.
    void legacy_text_search(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        const std::string query = req.get_param_value("query");
        if (query == city_query()) {
            counted(CityRequest::LegacyBounds);
            if (legacy_key_refused(req, res))
                return;
            const GeoPoint c = bounds_.centre();
            const json result{{"place_id", "ciudad"},
                              {"name", city_},
                              {"types", {"locality", "political"}},
                              {"geometry",
                               {{"location", {{"lat", c.lat}, {"lng", c.lng}}},
                                {"viewport",
                                 {{"northeast", {{"lat", bounds_.high.lat}, {"lng", bounds_.high.lng}}},
                                  {"southwest", {{"lat", bounds_.low.lat}, {"lng", bounds_.low.lng}}}}}}}};
            return send(res, 200, json{{"results", json::array({result})}, {"status", "OK"}});
        }
        counted(CityRequest::LegacyTextSearch);
        if (legacy_key_refused(req, res))
            return;
        const bool ours = query == plain_query() || !req.get_param_value("pagetoken").empty();
        legacy_pages(req, res, ours ? matches([](const GeoPoint&) { return true; }) : std::vector<std::size_t>{});
    }

    // A location without a comma or a missing radius gets INVALID_REQUEST. The keyword must equal
    // the rubro exactly. A business matches when its distance from the centre is at most the
    // radius in metres.
    void nearby_search(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        counted(CityRequest::Nearby);
        if (legacy_key_refused(req, res))
            return;
        const std::string location = req.get_param_value("location");
        const auto comma = location.find(',');
        if (comma == std::string::npos || req.get_param_value("radius").empty())
            return send(res, 200, json{{"results", json::array()}, {"status", "INVALID_REQUEST"}});
        const GeoPoint centre{std::stod(location.substr(0, comma)), std::stod(location.substr(comma + 1))};
        const double radius = std::stod(req.get_param_value("radius"));
        const bool ours = req.get_param_value("keyword") == rubro_;
        legacy_pages(req, res,
                     ours ? matches([&](const GeoPoint& at) { return distance_m(centre, at) <= radius; })
                          : std::vector<std::size_t>{});
    }

    // An unknown place_id answers NOT_FOUND. Otherwise only the name and the international phone
    // are returned.
    void details(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        counted(CityRequest::Details);
        if (legacy_key_refused(req, res))
            return;
        const auto it = by_id_.find(req.get_param_value("place_id"));
        if (it == by_id_.end())
            return send(res, 200, json{{"status", "NOT_FOUND"}});
        const auto& b = businesses_[it->second];
        send(res, 200, json{{"result", {{"name", b.name}, {"international_phone_number", b.phone}}}, {"status", "OK"}});
    }

    static json lat_lng(const GeoPoint& p) { return json{{"latitude", p.lat}, {"longitude", p.lng}}; }

    // Returns no point unless both latitude and longitude are present.
    static std::optional<GeoPoint> point_of(const json& object) {
        if (!object.is_object() || !object.contains("latitude") || !object.contains("longitude"))
            return std::nullopt;
        return GeoPoint{object["latitude"].get<double>(), object["longitude"].get<double>()};
    }

    // The body is parsed without exceptions, so a malformed body reads as an empty query. A bounds
    // lookup needs both the city query and includedType "locality". Anything else is counted as a
    // search, before the key and field-mask checks.
    void new_search_text(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        const json request = json::parse(req.body, nullptr, false);
        const std::string query = request.is_object() ? request.value("textQuery", std::string()) : std::string();
        const bool for_bounds = query == city_query() && request.value("includedType", std::string()) == "locality";
        counted(for_bounds ? CityRequest::NewBounds : CityRequest::NewSearch);
        if (req.get_header_value("X-Goog-Api-Key") != key_) {
            return send(res, 403,
                        json{{"error", {{"code", 403}, {"message", "denied"}, {"status", "PERMISSION_DENIED"}}}});
        }
        const std::string mask = req.get_header_value("X-Goog-FieldMask");
        if (mask.empty()) {
            return send(
                res, 400,
                json{{"error", {{"code", 400}, {"message", "FieldMask is required"}, {"status", "INVALID_ARGUMENT"}}}});
        }
        // Fields are checked by substring of the mask, so "places.location" is found anywhere in
        // it.
        auto asked = [&mask](const std::string& field) { return mask.find(field) != std::string::npos; };
        if (for_bounds) {
            json city{{"id", "ciudad"}};
            if (asked("places.location"))
                city["location"] = lat_lng(bounds_.centre());
            if (asked("places.viewport"))
                city["viewport"] = {{"low", lat_lng(bounds_.low)}, {"high", lat_lng(bounds_.high)}};
            return send(res, 200, json{{"places", json::array({city})}});
        }

        std::vector<std::size_t> list;
        std::size_t offset = 0;
        // A page token takes precedence over the query. A query that matches none of the branches
        // leaves the list empty and gets an empty page.
        if (const std::string token = request.value("pageToken", std::string()); !token.empty()) {
            const auto it = cursors_.find(token);
            if (it == cursors_.end()) {
                return send(
                    res, 400,
                    json{{"error",
                          {{"code", 400}, {"message", "Invalid page token."}, {"status", "INVALID_ARGUMENT"}}}});
            }
            list = it->second.first;
            offset = it->second.second;
        } else if (query == plain_query()) {
            list = matches([](const GeoPoint&) { return true; });
        } else if (query == rubro_) {
            // A rubro query must carry both corners of a rectangle, or it gets a 400. Membership
            // in the zone is decided by GeoBounds::contains.
            const json& restriction = request.value("locationRestriction", json::object());
            const json& rectangle = restriction.value("rectangle", json::object());
            const auto low = point_of(rectangle.value("low", json::object()));
            const auto high = point_of(rectangle.value("high", json::object()));
            if (!low || !high) {
                return send(res, 400,
                            json{{"error",
                                  {{"code", 400}, {"message", "rectangle required"}, {"status", "INVALID_ARGUMENT"}}}});
            }
            const GeoBounds zone{*low, *high};
            list = matches([&zone](const GeoPoint& at) { return zone.contains(at); });
        }
        // pageSize is capped at 20, and a pageSize of 0 means 20. For example, 50 becomes 20 and 5
        // stays 5.
        const std::size_t size = std::min<std::size_t>(PAGE_SIZE, request.value("pageSize", PAGE_SIZE));
        const auto [shown, token] = page(list, offset, size == 0 ? PAGE_SIZE : size);
        json body = json::object();
        // An empty page answers an object without a places key.
        if (!shown.empty()) {
            json places = json::array();
            for (const std::size_t i : shown) {
                const auto& b = businesses_[i];
                // The phone comes with each place, so the new service needs no details calls.
                json p{{"id", b.place_id}, {"internationalPhoneNumber", b.phone}};
                if (asked("places.location"))
                    p["location"] = lat_lng(b.at);
                p["displayName"] = {{"text", b.name}, {"languageCode", "es"}};
                places.push_back(p);
            }
            body["places"] = places;
        }
        if (!token.empty())
            body["nextPageToken"] = token;
        send(res, 200, body);
    }

    std::string city_;
    std::string rubro_;
    std::string key_;
    GeoBounds bounds_;
    std::vector<CityBusiness> businesses_;
    // place_id to index into businesses_, used by details.
    std::map<std::string, std::size_t> by_id_;
    mutable std::mutex mutex_;
    // Holds only the kinds that have been requested.
    std::map<CityRequest, int> counts_;
    std::set<std::string> served_;
    bool classic_refused_ = false;
    // Token to (list copy, next offset), shared by classic and new paging.
    std::map<std::string, std::pair<std::vector<std::size_t>, std::size_t>> cursors_;
    LoopbackServer loopback_;  // last: its thread stops before the members above go away
};

}  // namespace korvante::testing
