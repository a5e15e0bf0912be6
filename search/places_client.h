#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/stop_token.h"
#include "records/contact.h"
#include "search/http_client.h"
#include "search/site_scrape_pool.h"
#include "search/site_scraper.h"

namespace korvante {

enum class PlacesApi { Legacy, New, Auto };

// Why the client is about to wait; reported to PlacesConfig::on_pause.
enum class PlacesPause { Retry, FollowUpPage, Details };

struct PlacesConfig {
    std::string api_key;                                         // GOOGLE_API_KEY
    std::string base_url = "https://maps.googleapis.com";        // KORVANTE_PLACES_BASE_URL
    std::string new_base_url = "https://places.googleapis.com";  // KORVANTE_PLACES_NEW_BASE_URL
    PlacesApi api = PlacesApi::Auto;                             // KORVANTE_PLACES_API: legacy | new | auto
    int attempts = 3;
    double retry_pause_s = 1.0;
    double request_timeout_s = 25.0;
    double page_pause_s = 2.0;
    double details_pause_s = 0.3;
    double scrape_timeout_s = 10.0;        // connect and silence limit of a site fetch
    double scrape_total_timeout_s = 20.0;  // all the pages of one site together
    int scrape_max_extra_pages = 4;        // pages of a site read after its home page
    std::string scrape_wa_link_base = "https://wa.link";  // ScrapeOptions::wa_link_base
    std::size_t scrape_max_body_bytes = std::size_t{5} << 20;
    // KORVANTE_SITES_ALLOW_LOCAL=1: web sites are read from any address, the local network
    // and this machine included (ScrapeOptions::allow_local). The Places requests go wherever
    // their base addresses say either way.
    bool scrape_allow_local = false;
    // KORVANTE_SCRAPE_CONCURRENCY: web sites of a city read at once, 1 to 8. With 1 each site
    // is read before the next Places request, one after the other.
    int scrape_concurrency = SCRAPE_CONCURRENCY_DEFAULT;
    const StopToken* stop = nullptr;
    // Where the requests go; none: each search makes a session of its own. A search run hands
    // its own to every city, so the connections outlive a city.
    HttpSession* session = nullptr;
    // Called before every pause; lets a caller see where the client waits without timing it.
    std::function<void(PlacesPause, double seconds)> on_pause;

    static PlacesConfig from_env();
};

using ProgressCallback = std::function<void(double)>;

// A Places service refused a Text Search: what() is "TextSearch: {status} {message}".
class PlacesServiceError : public std::runtime_error {
public:
    PlacesServiceError(std::string status, std::string message, std::string reason = "");
    const std::string& status() const { return status_; }
    const std::string& message() const { return message_; }
    // The machine-readable cause when the service gives one (e.g. "API_KEY_INVALID").
    const std::string& reason() const { return reason_; }

private:
    std::string status_;
    std::string message_;
    std::string reason_;
};

// No key to search with: what() is "Falta GOOGLE_API_KEY".
class PlacesKeyMissing : public std::runtime_error {
public:
    PlacesKeyMissing() : std::runtime_error("Falta GOOGLE_API_KEY") {}
};

// True for a failure that every city of a run would meet again: no key, a key the service
// refuses or does not know, a service not enabled for it. A run stops at the first.
bool fails_every_city(const std::exception& error);

// One GET to the legacy service with retries on connection failures and time-outs.
// Returns the body as a JSON object (an empty object for an empty body).
nlohmann::ordered_json _google_get(const std::string& url, const QueryParams& params, const PlacesConfig& cfg);

// The businesses of one category in one city, through the legacy Places web service.
std::vector<Contact> fetch_places(const std::string& rubro, const std::string& ciudad, int limite = 30,
                                  const ProgressCallback& update_progress_cb = {},
                                  const PlacesConfig& cfg = PlacesConfig::from_env());

// Pieces the legacy and the new Places clients share.
namespace places_detail {

inline constexpr const char* USER_AGENT = "Mozilla/5.0 (KORVANTE/2.0)";
inline constexpr int RESULTS_PER_PAGE = 20;
// Shown for {status} when a Text Search answer carries no status at all (e.g. an empty body).
inline constexpr const char* MISSING_STATUS = "SIN_ESTADO";

std::string text_query(const std::string& rubro, const std::string& ciudad);
int page_count(int limite);

// One Text Search page: its results and the token of the next page ("" when there is none).
struct SearchPage {
    std::vector<nlohmann::ordered_json> results;
    std::string next_page_token;
};
// The paging rule both services share: at most page_count(limite) pages, a pause before
// each follow-up page, no further page once `limite` results are in or no token came back.
// `fetch_page` gets the page token ("" for the first page) and how many results are still
// missing. Returns the first `limite` results.
std::vector<nlohmann::ordered_json> collect_pages(
    int limite, const PlacesConfig& cfg,
    const std::function<SearchPage(const std::string& page_token, std::size_t missing)>& fetch_page);
std::string join_url(const std::string& base, const std::string& path);

// `cfg` with a session for its requests: the one it names, else `own`, made here.
PlacesConfig with_session(const PlacesConfig& cfg, std::optional<HttpSession>& own);

// Waits through the stop token (throws StopRequested when it is raised); the sites being
// read go on meanwhile.
void pause(const PlacesConfig& cfg, PlacesPause kind, double seconds);

// Sends `request` up to cfg.attempts times while the connection fails or times out.
// Does not look at the HTTP status.
HttpResponse send_with_retries(HttpRequest request, const PlacesConfig& cfg);

// Empty body: empty object. Anything but a JSON object: HttpError with a short text.
nlohmann::ordered_json parse_json_object(const std::string& body);

// The member as text; "" when the value is no object, or the member is missing, null or not text.
std::string text_member(const nlohmann::ordered_json& object, const char* key);

// Builds the error with the key blanked out of every piece that came from the server.
[[noreturn]] void throw_service_error(std::string status, std::string message, const std::string& api_key,
                                      const std::string& reason = "");

// What either service says about one place, as the answer gives it.
struct PlaceFields {
    std::string name;       // not trimmed yet
    std::string raw_phone;  // the international number, else the national (formatted) one
    std::string website;
};

// One legacy Text Search answer. A status other than OK or ZERO_RESULTS throws
// PlacesServiceError, with the key blanked out of what the server sent.
SearchPage read_textsearch_page(const nlohmann::ordered_json& data, const std::string& api_key);

// The place of a legacy Place Details answer; nothing when its status is not OK.
std::optional<PlaceFields> read_details(const nlohmann::ordered_json& details);

// How the sites of a search are read: the time-outs, size limit and stop token of `cfg`.
ScrapeOptions scrape_options(const PlacesConfig& cfg);

// The record for a place once its web site has been scraped (or when it has none): only
// when the place has a name and a usable phone.
std::optional<Contact> contact_from(const PlaceFields& place, const ScrapeResult& scraped);

// The records of one city, in the order of its results. Each result completes at once when
// it has no web site, else once its site has been read; the sites are read side by side on
// cfg.session (cfg.scrape_concurrency at once) while the Places requests go on, and the site
// of a place that is then dropped is read all the same. Progress counts completed results,
// so it climbs 0, 1/n, 2/n ... up to 1 whatever order the sites finish in.
class CityRecords {
public:
    // cfg.session must be set (see with_session).
    CityRecords(std::size_t total, const PlacesConfig& cfg, const ProgressCallback& progress);

    // Result `index` gives no record (no place id, or its details are not OK).
    void skip(std::size_t index);
    // Result `index` is `place`; its record follows once its site is read.
    void add(std::size_t index, const PlaceFields& place);
    // Called before each Places request after the first. With one site at a time it waits
    // for the site before, so sites and requests alternate as they always did.
    void before_next_request();
    // Waits for every site, reports 1 and returns the records. An address found on the
    // sites of VENDOR_SITES_MIN or more of the city's businesses is no lead's own: each of
    // them gets its next best address instead.
    std::vector<Contact> finish();

private:
    void complete(std::size_t index, std::optional<Contact> record);

    std::vector<std::optional<Contact>> records_;
    std::vector<SiteReport> reports_;
    std::size_t completed_ = 0;
    bool one_at_a_time_;
    const ProgressCallback& progress_;
    SiteScrapePool sites_;
};

}  // namespace places_detail

}  // namespace korvante
