/*
 * Serves fake Places answers and web pages for client tests from one in-process HTTP server. Each
 * request passes through serve(), which records it and its timeline label under one mutex. It then
 * either sends a canned FakeAnswer, picked by the request's position among requests to the same
 * endpoint, or hands off to that endpoint's handler. Both search services page the same per-query
 * business lists and share one table of page tokens, each tied to the query it was issued for.
 */
#pragma once

// One loopback server that plays both Google Places services (the legacy Text Search and
// Place Details web service, and Places API (New) Text Search) plus the businesses' own web
// sites. Point PlacesConfig::base_url and new_base_url at base_url().
//
// Businesses are configured per Text Search query ("{rubro} en {ciudad}, Argentina"); the
// server pages them, hands out page tokens, checks the key per service, counts requests per
// endpoint and keeps a timeline of what it served, into which a test can write its own notes
// (e.g. where the client paused).

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "records/contact.h"
#include "search/places_client.h"
#include "tests/support/loopback_server.h"

namespace korvante::testing {

// One business as both services report it. The same list feeds legacy Text Search pages, Place
// Details lookups by place_id and the new searchText pages.
struct FakeBusiness {
    std::string place_id;  // empty: the legacy Text Search result carries no place_id
    std::string name;
    std::string international_phone;    // international_phone_number / internationalPhoneNumber
    std::string national_phone;         // formatted_phone_number / nationalPhoneNumber
    std::string website;                // see FakePlaces::site_url for a page served here
    std::string details_status = "OK";  // legacy Place Details answers this status instead of the result
};

enum class FakeEndpoint { TextSearch, Details, SearchTextNew, Site };

// Replaces the normal answer of one request.
struct FakeAnswer {
    int status = 200;  // 0: after the delay, answer normally
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // hold the answer back this long (for client time-outs)
};

// A snapshot of one request, copied into the fake's log so tests can inspect it after the handler
// has returned.
struct FakeRequest {
    FakeEndpoint endpoint;
    std::string method;
    std::string target;                                      // path and raw query string, exactly as sent
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in the order sent
    httplib::Headers headers;
    std::string body;
    int remote_port = 0;  // tells the client's connections apart

    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    // First match wins, and a missing name yields an empty string: for "?key=a&key=b" this returns
    // "a".
    std::string param(const std::string& name) const {
        for (const auto& [key, value] : query) {
            if (key == name)
                return value;
        }
        return {};
    }
    // Keeps duplicates and the order sent, so a test can check exactly which parameters went out.
    std::vector<std::string> param_names() const {
        std::vector<std::string> names;
        for (const auto& entry : query) names.push_back(entry.first);
        return names;
    }
};

class FakePlaces {
public:
    static constexpr const char* LEGACY_DENIED_MESSAGE =
        "You're calling a legacy API, which is not enabled for your project.";
    static constexpr const char* NEW_DENIED_MESSAGE =
        "Places API (New) has not been used in this project before or it is disabled.";

    // By default one key is accepted by both services. The catch-all site route is registered
    // after the three service routes, and the server starts only once every route exists.
    explicit FakePlaces(const std::string& key = "test-key") : legacy_keys_{key}, new_keys_{key} {
        auto& server = loopback_.server();
        // Google's front ends keep a connection for many requests; the server's default of 5
        // would hide whether a client reuses its connections.
        server.set_keep_alive_max_count(1000);
        server.Get("/maps/api/place/textsearch/json", [this](const httplib::Request& req, httplib::Response& res) {
            serve(FakeEndpoint::TextSearch, req, res);
        });
        server.Get("/maps/api/place/details/json", [this](const httplib::Request& req, httplib::Response& res) {
            serve(FakeEndpoint::Details, req, res);
        });
        server.Post("/v1/places:searchText", [this](const httplib::Request& req, httplib::Response& res) {
            serve(FakeEndpoint::SearchTextNew, req, res);
        });
        server.Get("/.*", [this](const httplib::Request& req, httplib::Response& res) {
            serve(FakeEndpoint::Site, req, res);
        });
        loopback_.start();
    }

    // closing_ is set under the lock and every waiter woken first. A handler holding back a
    // delayed answer then returns at once, instead of keeping the server's stop waiting for the
    // full delay.
    ~FakePlaces() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        loopback_.stop();
    }

    FakePlaces(const FakePlaces&) = delete;
    FakePlaces& operator=(const FakePlaces&) = delete;

    std::string base_url() const { return loopback_.base_url(); }
    // Use as a business's website to have the client fetch a page added with add_site.
    std::string site_url(const std::string& path) const { return loopback_.url(path); }

    // --- configuration ---------------------------------------------------------------

    void set_businesses(const std::string& query, std::vector<FakeBusiness> businesses) {
        // Replaces any earlier list for that query. The key must equal the decoded query or the
        // textQuery the client sends.
        std::lock_guard lock(mutex_);
        businesses_[query] = std::move(businesses);
    }
    // Results per page on both services (the new one also honours a smaller pageSize).
    void set_page_size(int size) {
        std::lock_guard lock(mutex_);
        page_size_ = size;
    }
    // Keys each service accepts; a key of a new Cloud project works only with the new one.
    void accept_keys(std::set<std::string> legacy, std::set<std::string> fresh) {
        // An empty set makes that service refuse every key.
        std::lock_guard lock(mutex_);
        legacy_keys_ = std::move(legacy);
        new_keys_ = std::move(fresh);
    }
    // The legacy Text Search answers page `page` (0 = first) with this status instead of results.
    void set_legacy_page_status(int page, std::string status, std::string error_message = {}) {
        // The page is derived from the cursor's offset: with page size 20, a token resuming at
        // offset 40 reads page 2.
        std::lock_guard lock(mutex_);
        legacy_page_status_[page] = {std::move(status), std::move(error_message)};
    }
    // The `index`-th request (0 = first) to `endpoint` gets `answer` instead of the normal one.
    void answer_at(FakeEndpoint endpoint, int index, FakeAnswer answer) {
        // Indexes count every request to that endpoint, canned or not. Setting the same pair again
        // replaces the answer.
        std::lock_guard lock(mutex_);
        canned_[{endpoint, index}] = std::move(answer);
    }
    // Matched on the request path alone, so a query string after the path still finds the page.
    void add_site(const std::string& path, std::string html, int status = 200) {
        std::lock_guard lock(mutex_);
        sites_[path] = {status, std::move(html)};
    }
    // Error texts of refused keys quote the key, as a careless proxy might.
    void echo_key_in_errors(bool on) {
        std::lock_guard lock(mutex_);
        echo_key_ = on;
    }

    // --- observation -----------------------------------------------------------------

    int count(FakeEndpoint endpoint) const {
        // Counts refused and canned requests too, since serve() records each request before
        // answering.
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                              [endpoint](const FakeRequest& r) { return r.endpoint == endpoint; }));
    }
    std::vector<FakeRequest> requests(FakeEndpoint endpoint) const {
        std::lock_guard lock(mutex_);
        std::vector<FakeRequest> found;
        for (const auto& r : requests_) {
            if (r.endpoint == endpoint)
                found.push_back(r);
        }
        return found;
    }
    std::vector<FakeRequest> all_requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // How many connections the requests came over.
    int connections() const {
        // Counts distinct client ports, so two connections that happened to use the same port
        // count once.
        std::lock_guard lock(mutex_);
        std::set<int> ports;
        for (const auto& r : requests_) ports.insert(r.remote_port);
        return static_cast<int>(ports.size());
    }
    // What the server served, in order ("textsearch", "details:<id>", "searchText", "site:<path>"),
    // with the test's own notes in between.
    std::vector<std::string> timeline() const {
        std::lock_guard lock(mutex_);
        return timeline_;
    }
    void note(std::string event) {
        // Shares the lock with serve(), so notes and served labels sit in the order they took it.
        std::lock_guard lock(mutex_);
        timeline_.push_back(std::move(event));
    }

private:
    using json = nlohmann::ordered_json;

    // Where a page token resumes: the query it was issued for and the index of the first business
    // on the next page.
    struct Cursor {
        std::string query;
        int offset = 0;
    };

    // Splits the raw target after '?' on '&' and the first '=', skipping empty pairs. A key
    // without '=' gets an empty value, and '+' decodes as a space: "?a=1+2&&b" yields (a, "1 2")
    // and (b, "").
    static std::vector<std::pair<std::string, std::string>> decode_query(const std::string& target) {
        std::vector<std::pair<std::string, std::string>> query;
        const auto mark = target.find('?');
        if (mark == std::string::npos)
            return query;
        std::string rest = target.substr(mark + 1);
        std::size_t start = 0;
        while (start <= rest.size()) {
            auto end = rest.find('&', start);
            if (end == std::string::npos)
                end = rest.size();
            const std::string pair = rest.substr(start, end - start);
            if (!pair.empty()) {
                const auto eq = pair.find('=');
                const std::string key = pair.substr(0, eq);
                const std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
                query.emplace_back(httplib::detail::decode_url(key, true), httplib::detail::decode_url(value, true));
            }
            start = end + 1;
        }
        return query;
    }

    static void send_json(httplib::Response& res, int status, const json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    }

    // Error body in the new service's shape, {error: {code, message, status}}.
    static json new_error(int code, const std::string& status, const std::string& message) {
        return json{{"error", {{"code", code}, {"message", message}, {"status", status}}}};
    }

    // Details labels use the decoded place_id, and site labels use the raw target with any query
    // string. Site breaks out, so every path returns.
    std::string label(FakeEndpoint endpoint, const FakeRequest& r) const {
        switch (endpoint) {
            case FakeEndpoint::TextSearch:
                return "textsearch";
            case FakeEndpoint::Details:
                return "details:" + r.param("place_id");
            case FakeEndpoint::SearchTextNew:
                return "searchText";
            case FakeEndpoint::Site:
                break;
        }
        return "site:" + r.target;
    }

    // Tokens are numbered from the size of cursors_, which never shrinks, so each is new: the
    // first is legacy-1 or new-1, and the next ends in 2 whatever its prefix.
    std::string new_token(const std::string& prefix, const std::string& query, int offset) {
        const std::string token = prefix + std::to_string(cursors_.size() + 1);
        cursors_[token] = {query, offset};
        return token;
    }

    // The whole request is handled under the lock. Its index is the number of earlier requests to
    // the same endpoint, taken before this one is logged, so the first request gets 0 as answer_at
    // expects.
    void serve(FakeEndpoint endpoint, const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        FakeRequest seen{endpoint,    req.method, req.target, decode_query(req.target), req.headers, req.body,
                         req.remote_port};
        const int index = static_cast<int>(std::count_if(
            requests_.begin(), requests_.end(), [endpoint](const FakeRequest& r) { return r.endpoint == endpoint; }));
        requests_.push_back(seen);
        timeline_.push_back(label(endpoint, seen));

        const auto canned = canned_.find({endpoint, index});
        if (canned != canned_.end()) {
            // Copied, because waiting below releases the lock and answer_at may replace the entry
            // meanwhile.
            const FakeAnswer answer = canned->second;
            if (answer.delay.count() > 0) {
                // wait_for releases the lock for the delay, so other requests are served
                // meanwhile. closing_ ends the wait early.
                wake_.wait_for(lock, answer.delay, [this] { return closing_; });
            }
            // Status 0 falls through to the normal answer once the delay is over.
            if (answer.status != 0) {
                res.status = answer.status;
                res.set_content(answer.body, answer.content_type.c_str());
                return;
            }
        }
        // The handlers run with the lock still held and may read or extend the shared maps.
        switch (endpoint) {
            case FakeEndpoint::TextSearch:
                return legacy_text_search(seen, res);
            case FakeEndpoint::Details:
                return legacy_details(seen, res);
            case FakeEndpoint::SearchTextNew:
                return new_search_text(seen, res);
            case FakeEndpoint::Site:
                return site(req, res);
        }
    }

    // With echo on, a refused key k gives the base text followed by " (key k)".
    std::string denied_message(const std::string& base, const std::string& key) const {
        return echo_key_ ? base + " (key " + key + ")" : base;
    }

    // Refusals and token errors come back as HTTP 200 with the problem in the status field, unlike
    // the new service's handler.
    void legacy_text_search(const FakeRequest& r, httplib::Response& res) {
        const std::string key = r.param("key");
        if (legacy_keys_.count(key) == 0) {
            return send_json(res, 200,
                             json{{"error_message", denied_message(LEGACY_DENIED_MESSAGE, key)},
                                  {"results", json::array()},
                                  {"status", "REQUEST_DENIED"}});
        }
        Cursor cursor{r.param("query"), 0};
        // A token must come from cursors_ and belong to the same query, or the answer is
        // INVALID_REQUEST. A valid token restores the stored offset.
        if (const std::string token = r.param("pagetoken"); !token.empty()) {
            const auto it = cursors_.find(token);
            if (it == cursors_.end() || it->second.query != cursor.query) {
                return send_json(res, 200, json{{"results", json::array()}, {"status", "INVALID_REQUEST"}});
            }
            cursor = it->second;
        }
        const int page = page_size_ > 0 ? cursor.offset / page_size_ : 0;
        if (const auto forced = legacy_page_status_.find(page); forced != legacy_page_status_.end()) {
            json body{{"results", json::array()}, {"status", forced->second.first}};
            if (!forced->second.second.empty())
                body["error_message"] = forced->second.second;
            return send_json(res, 200, body);
        }
        // operator[] inserts an empty list for an unknown query, which is then answered as
        // ZERO_RESULTS.
        const auto& list = businesses_[cursor.query];
        // With 45 businesses and page size 20, offset 40 gives end 45: five results and no
        // next_page_token.
        const int end = std::min<int>(static_cast<int>(list.size()), cursor.offset + page_size_);
        json results = json::array();
        for (int i = cursor.offset; i < end; ++i) {
            json result = json::object();
            if (!list[i].place_id.empty())
                result["place_id"] = list[i].place_id;
            result["name"] = list[i].name;
            results.push_back(result);
        }
        json body{{"html_attributions", json::array()}};
        if (end < static_cast<int>(list.size()))
            body["next_page_token"] = new_token("legacy-", cursor.query, end);
        body["results"] = results;
        body["status"] = list.empty() ? "ZERO_RESULTS" : "OK";
        send_json(res, 200, body);
    }

    // Searches every query's list in the map's key order and returns the first business with that
    // id. An empty id never matches.
    const FakeBusiness* find_business(const std::string& place_id) const {
        for (const auto& [query, list] : businesses_) {
            for (const auto& business : list) {
                if (!place_id.empty() && business.place_id == place_id)
                    return &business;
            }
        }
        return nullptr;
    }

    void legacy_details(const FakeRequest& r, httplib::Response& res) {
        const std::string key = r.param("key");
        if (legacy_keys_.count(key) == 0) {
            return send_json(
                res, 200,
                json{{"error_message", denied_message(LEGACY_DENIED_MESSAGE, key)}, {"status", "REQUEST_DENIED"}});
        }
        // Unknown ids get NOT_FOUND. A business with a non-OK details_status gets only that
        // status, without a result.
        const FakeBusiness* business = find_business(r.param("place_id"));
        if (business == nullptr)
            return send_json(res, 200, json{{"status", "NOT_FOUND"}});
        if (business->details_status != "OK")
            return send_json(res, 200, json{{"status", business->details_status}});
        // Phone numbers and website appear only when set, so a test can leave any of them out.
        json result{{"name", business->name}};
        if (!business->international_phone.empty())
            result["international_phone_number"] = business->international_phone;
        if (!business->national_phone.empty())
            result["formatted_phone_number"] = business->national_phone;
        if (!business->website.empty())
            result["website"] = business->website;
        send_json(res, 200, json{{"html_attributions", json::array()}, {"result", result}, {"status", "OK"}});
    }

    // The key comes from the X-Goog-Api-Key header, and a refusal is HTTP 403. Only the field
    // mask's presence is checked, not its contents.
    void new_search_text(const FakeRequest& r, httplib::Response& res) {
        const std::string key = r.header("X-Goog-Api-Key");
        if (new_keys_.count(key) == 0) {
            return send_json(res, 403, new_error(403, "PERMISSION_DENIED", denied_message(NEW_DENIED_MESSAGE, key)));
        }
        if (r.header("X-Goog-FieldMask").empty()) {
            return send_json(res, 400, new_error(400, "INVALID_ARGUMENT", "FieldMask is a required parameter."));
        }
        // Parsed without exceptions: bad JSON becomes a discarded value, which is not an object
        // and gets the 400 below.
        const json request = json::parse(r.body, nullptr, false);
        if (!request.is_object() || !request.contains("textQuery")) {
            return send_json(res, 400, new_error(400, "INVALID_ARGUMENT", "Invalid JSON payload received."));
        }
        Cursor cursor{request.value("textQuery", std::string()), 0};
        if (const std::string token = request.value("pageToken", std::string()); !token.empty()) {
            const auto it = cursors_.find(token);
            if (it == cursors_.end() || it->second.query != cursor.query) {
                return send_json(res, 400, new_error(400, "INVALID_ARGUMENT", "Invalid page token."));
            }
            cursor = it->second;
        }
        // A missing or non-positive pageSize means 20, and then the smallest of it, 20 and
        // page_size_ wins: pageSize 50 with page_size_ 10 gives 10.
        int size = request.value("pageSize", 0);
        if (size <= 0)
            size = 20;
        size = std::min({size, 20, page_size_});

        const auto& list = businesses_[cursor.query];
        const int end = std::min<int>(static_cast<int>(list.size()), cursor.offset + size);
        json body = json::object();
        // An empty page leaves out the places key, so an unknown query gets {}.
        if (cursor.offset < end) {
            json places = json::array();
            for (int i = cursor.offset; i < end; ++i) {
                const auto& b = list[i];
                // A business without place_id gets an id built from its list position, e.g.
                // sin-id-3, since every place here carries an id.
                json place{{"id", b.place_id.empty() ? std::string("sin-id-") + std::to_string(i) : b.place_id}};
                if (!b.national_phone.empty())
                    place["nationalPhoneNumber"] = b.national_phone;
                if (!b.international_phone.empty())
                    place["internationalPhoneNumber"] = b.international_phone;
                if (!b.website.empty())
                    place["websiteUri"] = b.website;
                place["displayName"] = {{"text", b.name}, {"languageCode", "es"}};
                places.push_back(place);
            }
            body["places"] = places;
        }
        if (end < static_cast<int>(list.size()))
            body["nextPageToken"] = new_token("new-", cursor.query, end);
        send_json(res, 200, body);
    }

    void site(const httplib::Request& req, httplib::Response& res) const {
        // Looks up the path without its query string. An unknown path answers 404 in plain text.
        const auto it = sites_.find(req.path);
        if (it == sites_.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        res.status = it->second.first;
        res.set_content(it->second.second, "text/html; charset=utf-8");
    }

    // Guards every field below except loopback_. Each public method and serve() take it.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool closing_ = false;
    std::map<std::string, std::vector<FakeBusiness>> businesses_;
    int page_size_ = 20;
    std::set<std::string> legacy_keys_;
    std::set<std::string> new_keys_;
    // Maps a legacy page index to the status and optional error_message answered in place of
    // results.
    std::map<int, std::pair<std::string, std::string>> legacy_page_status_;
    std::map<std::pair<FakeEndpoint, int>, FakeAnswer> canned_;
    std::map<std::string, std::pair<int, std::string>> sites_;
    // Holds both services' tokens in one map, never erased. A token can be replayed, and one from
    // either service works with the other if its query matches.
    std::map<std::string, Cursor> cursors_;
    bool echo_key_ = false;
    std::vector<FakeRequest> requests_;
    std::vector<std::string> timeline_;
    LoopbackServer loopback_;  // last: its thread stops before the members above go away
};

// Business number i of a numbered list: place id "p{i}", name "Negocio {i}", a Rosario phone
// in international and national form, no web site.
inline FakeBusiness numbered_business(int i) {
    // Appending to a named prefix, not `"literal" + std::string`, which GCC 12 at -O2 wrongly flags (-Wrestrict).
    const std::string number = std::to_string(i);
    // i = 7 gives digits 1007, so the phones read +54 341 555-1007 and 0341 555-1007.
    const std::string digits = std::to_string(1000 + i);
    return {std::string("p") + number,
            std::string("Negocio ") + number,
            std::string("+54 341 555-") + digits,
            std::string("0341 555-") + digits,
            "",
            "OK"};
}

inline std::vector<FakeBusiness> numbered_businesses(int count) {
    std::vector<FakeBusiness> list;
    for (int i = 0; i < count; ++i) list.push_back(numbered_business(i));
    return list;
}

// The lead that numbered_business(i) yields: its number, given without the mobile "9", is a
// fixed line.
inline Contact numbered_contact(int i) {
    // For i = 3 the name is Negocio 3 and the number +5493415551003. The four middle fields are
    // left empty.
    return Contact{std::string("Negocio ") + std::to_string(i),
                   std::string("+549341555") + std::to_string(1000 + i),
                   "",
                   "",
                   "",
                   "",
                   LineType::Fixed};
}

// Details is handled after the switch, so every enumerator gets a label.
inline const char* pause_label(PlacesPause kind) {
    switch (kind) {
        case PlacesPause::Retry:
            return "pause:retry";
        case PlacesPause::FollowUpPage:
            return "pause:page";
        case PlacesPause::Details:
            break;
    }
    return "pause:details";
}

// Both services on `fake`, every pause shrunk to nothing and written into the fake's timeline.
inline PlacesConfig fake_places_config(FakePlaces& fake, const std::string& key = "test-key") {
    // on_pause captures the fake by reference, so the returned config must not outlive it. Both
    // base URLs point at the same server, which serves either service on its own paths.
    PlacesConfig cfg;
    cfg.api_key = key;
    cfg.base_url = fake.base_url();
    cfg.new_base_url = fake.base_url();
    cfg.api = PlacesApi::Auto;
    cfg.retry_pause_s = 0;
    cfg.page_pause_s = 0;
    cfg.details_pause_s = 0;
    cfg.request_timeout_s = 5;
    cfg.scrape_timeout_s = 5;
    cfg.scrape_allow_local = true;  // the businesses' sites are served here, on loopback
    cfg.on_pause = [&fake](PlacesPause kind, double) { fake.note(pause_label(kind)); };
    return cfg;
}

}  // namespace korvante::testing
