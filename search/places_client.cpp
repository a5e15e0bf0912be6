/*
 * Searches one business category in one city through the legacy Places web service and turns the
 * results into contact records. fetch_places makes sure a session exists, pages through Text
 * Search with collect_pages, then asks Place Details for each result's name, phone and web site,
 * pausing before every fifth request. CityRecords keeps one slot per result, hands each web site
 * to the scrape pool and builds the contact once the site is read; finish waits for all sites and
 * returns the records in result order. The places_detail helpers for retrying, pausing, JSON
 * reading and error building are shared with the new-service client.
 */
#include "search/places_client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <system_error>

#include "search/phone_normalizer.h"
#include "search/text_util.h"

namespace korvante {

namespace {

const char* const TEXT_SEARCH_PATH = "/maps/api/place/textsearch/json";
const char* const DETAILS_PATH = "/maps/api/place/details/json";
// These are the four members read_details reads; the details answer is limited to them.
const char* const DETAILS_FIELDS = "name,international_phone_number,formatted_phone_number,website";

// A variable set to the empty text counts as unset: an empty service address is never meant.
std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

// A whole number, brought into 1 to 8 (0 and below read as "one at a time"); anything else
// gives the default.
int scrape_concurrency_from(const std::string& text) {
    const std::string_view digits = trim_ascii(text);
    long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars must consume the whole trimmed text: "3x" stops at the x and gives the default,
    // as does "". "-2" parses and the clamp raises it to 1, while a large value is lowered to
    // SCRAPE_CONCURRENCY_MAX.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return SCRAPE_CONCURRENCY_DEFAULT;
    return static_cast<int>(std::clamp<long>(value, 1, SCRAPE_CONCURRENCY_MAX));
}

}  // namespace

PlacesConfig PlacesConfig::from_env() {
    PlacesConfig cfg;
    cfg.api_key = env_or("GOOGLE_API_KEY", "");
    cfg.base_url = env_or("KORVANTE_PLACES_BASE_URL", "https://maps.googleapis.com");
    cfg.new_base_url = env_or("KORVANTE_PLACES_NEW_BASE_URL", "https://places.googleapis.com");
    const std::string setting = env_or("KORVANTE_PLACES_API", "auto");
    const std::string_view api = trim_ascii(setting);
    // Any value other than legacy or new, case ignored after trimming, gives Auto, typos included.
    cfg.api = equals_ignoring_case(api, "legacy") ? PlacesApi::Legacy
              : equals_ignoring_case(api, "new")  ? PlacesApi::New
                                                  : PlacesApi::Auto;
    cfg.scrape_concurrency = scrape_concurrency_from(env_or("KORVANTE_SCRAPE_CONCURRENCY", ""));
    // Only "1" exactly, after trimming, turns this on; "true" or "yes" leave it off.
    cfg.scrape_allow_local = trim_ascii(env_or("KORVANTE_SITES_ALLOW_LOCAL", "")) == "1";
    return cfg;
}

bool fails_every_city(const std::exception& error) {
    // Any exception of a type other than these two gives false.
    if (dynamic_cast<const PlacesKeyMissing*>(&error) != nullptr) return true;
    const auto* refused = dynamic_cast<const PlacesServiceError*>(&error);
    if (refused == nullptr) return false;
    // REQUEST_DENIED (legacy) and PERMISSION_DENIED (new) refuse the key or the project; an
    // invalid key comes back from the new service as INVALID_ARGUMENT with its reason.
    const std::string& status = refused->status();
    const std::string& reason = refused->reason();
    return status == "REQUEST_DENIED" || status == "PERMISSION_DENIED" || reason == "API_KEY_INVALID" ||
           reason == "SERVICE_DISABLED" || reason == "API_KEY_SERVICE_BLOCKED" || reason == "API_KEY_API_BLOCKED";
}

// The base is built before the members, so the what() text reads status and message before the
// moves below take them.
PlacesServiceError::PlacesServiceError(std::string status, std::string message, std::string reason)
    : std::runtime_error("TextSearch: " + status + " " + message),
      status_(std::move(status)),
      message_(std::move(message)),
      reason_(std::move(reason)) {}

namespace places_detail {

std::string text_query(const std::string& rubro, const std::string& ciudad) {
    return rubro + " en " + ciudad + ", Argentina";
}

int page_count(int limite) {
    // Examples: limite 30 gives 30/20+1 = 2 pages; limite 20 also gives 2, but collect_pages stops
    // after the first once 20 results are in; 0 or a negative limite gives 1.
    return std::max(1, limite / RESULTS_PER_PAGE + 1);
}

std::vector<nlohmann::ordered_json> collect_pages(
    int limite, const PlacesConfig& cfg,
    const std::function<SearchPage(const std::string& page_token, std::size_t missing)>& fetch_page) {
    // A negative limite wants 0 results; the first page is still fetched, with missing 0, and the
    // results are then cut to none.
    const auto wanted = static_cast<std::size_t>(std::max(0, limite));
    std::vector<nlohmann::ordered_json> results;
    std::string page_token;
    for (int page = 0, pages = page_count(limite); page < pages; ++page) {
        // A fresh page token only becomes valid after a short delay on Google's side.
        if (!page_token.empty())
            pause(cfg, PlacesPause::FollowUpPage, cfg.page_pause_s);
        // The subtraction is guarded so `missing` cannot wrap below zero once enough results are
        // in.
        SearchPage fetched = fetch_page(page_token, wanted > results.size() ? wanted - results.size() : 0);
        results.insert(results.end(), std::make_move_iterator(fetched.results.begin()),
                       std::make_move_iterator(fetched.results.end()));
        if (results.size() >= wanted)
            break;
        page_token = std::move(fetched.next_page_token);
        if (page_token.empty())
            break;
    }
    // A last page can overshoot: with limite 30 and two pages of 20, the 40 results are cut to 30.
    results.resize(std::min(results.size(), wanted));
    return results;
}

std::string join_url(const std::string& base, const std::string& path) {
    std::string url = base;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + path;
}

// The returned config points into `own` when no session was given, so `own` must outlive every use
// of it; fetch_places keeps it on its stack for the whole search.
PlacesConfig with_session(const PlacesConfig& cfg, std::optional<HttpSession>& own) {
    PlacesConfig with = cfg;
    if (with.session == nullptr)
        with.session = &own.emplace(cfg.stop);
    return with;
}

void pause(const PlacesConfig& cfg, PlacesPause kind, double seconds) {
    // The callback runs before the wait, whichever of the three ways below does the waiting.
    if (cfg.on_pause)
        cfg.on_pause(kind, seconds);
    if (cfg.session != nullptr) {
        cfg.session->wait_for(seconds);
        return;
    }
    if (cfg.stop != nullptr) {
        // A true result means the stop token was raised during the wait.
        if (cfg.stop->wait_for(seconds))
            throw StopRequested{};
        return;
    }
    // With neither session nor stop token, a local token that nobody raises makes this a plain
    // wait.
    const StopToken never_raised;
    never_raised.wait_for(seconds);
}

HttpResponse send_with_retries(HttpRequest request, const PlacesConfig& cfg) {
    request.user_agent = USER_AGENT;
    request.connect_timeout_s = cfg.request_timeout_s;
    request.data_timeout_s = cfg.request_timeout_s;
    request.stop = cfg.stop;
    // attempts below 1 still sends once. With 3, the first two connection failures each pause then
    // retry, and the third is rethrown.
    const int attempts = std::max(1, cfg.attempts);
    for (int attempt = 1;; ++attempt) {
        try {
            // Only HttpConnectError is retried; any other exception leaves at once without a
            // pause.
            return cfg.session != nullptr ? cfg.session->perform(request) : http_request(request);
        } catch (const HttpConnectError&) {
            if (attempt >= attempts)
                throw;
        }
        pause(cfg, PlacesPause::Retry, cfg.retry_pause_s);
    }
}

nlohmann::ordered_json parse_json_object(const std::string& body) {
    // An empty object has no status, so read_textsearch_page reports it under MISSING_STATUS.
    if (body.empty())
        return nlohmann::ordered_json::object();
    // The parser's own message quotes the offending bytes; keep the text ours and short.
    auto parsed = nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        throw HttpError("Respuesta inválida de Google Places: no es JSON");
    if (!parsed.is_object())
        throw HttpError("Respuesta inválida de Google Places: se esperaba un objeto JSON");
    return parsed;
}

std::string text_member(const nlohmann::ordered_json& object, const char* key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

void throw_service_error(std::string status, std::string message, const std::string& api_key,
                         const std::string& reason) {
    // An empty status is replaced before redaction so the message never shows a blank status.
    if (status.empty())
        status = MISSING_STATUS;
    throw PlacesServiceError(redact_secret(std::move(status), api_key), redact_secret(std::move(message), api_key),
                             redact_secret(reason, api_key));
}

SearchPage read_textsearch_page(const nlohmann::ordered_json& data, const std::string& api_key) {
    const std::string status = text_member(data, "status");
    // ZERO_RESULTS is no error; its answer usually has an empty or missing results array, which
    // gives an empty page.
    if (status != "OK" && status != "ZERO_RESULTS")
        throw_service_error(status, text_member(data, "error_message"), api_key);
    SearchPage page;
    if (const auto it = data.find("results"); it != data.end() && it->is_array())
        page.results.assign(it->begin(), it->end());
    page.next_page_token = text_member(data, "next_page_token");
    return page;
}

std::optional<PlaceFields> read_details(const nlohmann::ordered_json& details) {
    if (text_member(details, "status") != "OK")
        return std::nullopt;
    const auto it = details.find("result");
    // A missing or non-object result becomes an empty object, so every field reads "" and
    // contact_from later drops the place for having no name.
    const auto result = it != details.end() && it->is_object() ? *it : nlohmann::ordered_json::object();
    PlaceFields place{text_member(result, "name"), text_member(result, "international_phone_number"),
                      text_member(result, "website")};
    if (place.raw_phone.empty())
        place.raw_phone = text_member(result, "formatted_phone_number");
    return place;
}

std::optional<Contact> contact_from(const PlaceFields& place, const ScrapeResult& scraped) {
    const std::string nombre(trim_ascii(place.name));
    std::optional<NormalizedPhone> phone = normalize_phone_ar_with_type(place.raw_phone);
    // No record without a trimmed name or without a phone normalize_phone_ar_with_type accepts.
    if (nombre.empty() || !phone)
        return std::nullopt;
    return Contact{nombre, std::move(phone->telefono), place.website, scraped.email, scraped.instagram,
                   scraped.facebook, phone->tipo_linea, scraped.whatsapp};
}

ScrapeOptions scrape_options(const PlacesConfig& cfg) {
    ScrapeOptions options;
    options.timeout_s = cfg.scrape_timeout_s;
    options.total_timeout_s = cfg.scrape_total_timeout_s;
    options.max_body_bytes = cfg.scrape_max_body_bytes;
    options.stop = cfg.stop;
    options.allow_local = cfg.scrape_allow_local;
    options.max_extra_pages = cfg.scrape_max_extra_pages;
    options.wa_link_base = cfg.scrape_wa_link_base;
    return options;
}

CityRecords::CityRecords(std::size_t total, const PlacesConfig& cfg, const ProgressCallback& progress)
    : records_(total),
      reports_(total),
      one_at_a_time_(cfg.scrape_concurrency <= 1),
      progress_(progress),
      sites_(*cfg.session, scrape_options(cfg), cfg.scrape_concurrency) {
    // With no results nothing is reported here; finish reports 1 directly.
    if (progress_ && total > 0)
        progress_(0.0);
}

void CityRecords::skip(std::size_t index) {
    complete(index, std::nullopt);
}

void CityRecords::add(std::size_t index, const PlaceFields& place) {
    // The place is captured by copy because the caller's PlaceFields can be gone when the site
    // finishes. `this` is captured too: sites_ is the last member, so it is destroyed before the
    // vectors it writes into.
    sites_.add(place.website, [this, index, place](const SiteReport& report) {
        reports_[index] = report;
        complete(index, contact_from(place, report.found));
    });
}

void CityRecords::before_next_request() {
    if (one_at_a_time_)
        sites_.wait_all();
}

std::vector<Contact> CityRecords::finish() {
    sites_.wait_all();
    if (progress_)
        progress_(1.0);
    // Only results that produced a record take part in the shared-address check.
    std::vector<SiteReport*> reports;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (records_[i])
            reports.push_back(&reports_[i]);
    }
    drop_vendor_addresses(reports);
    std::vector<Contact> contacts;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (!records_[i])
            continue;
        // drop_vendor_addresses may have changed the report's email, so the copy taken in
        // contact_from is overwritten here.
        records_[i]->email = reports_[i].found.email;
        contacts.push_back(std::move(*records_[i]));
    }
    return contacts;
}

void CityRecords::complete(std::size_t index, std::optional<Contact> record) {
    records_[index] = std::move(record);
    ++completed_;
    // The last result's own report would be the 1 that finish gives.
    if (progress_ && completed_ < records_.size())
        progress_(static_cast<double>(completed_) / static_cast<double>(records_.size()));
}

}  // namespace places_detail

nlohmann::ordered_json _google_get(const std::string& url, const QueryParams& params, const PlacesConfig& cfg) {
    HttpRequest request;
    request.url = url;
    request.params = params;
    const HttpResponse response = places_detail::send_with_retries(std::move(request), cfg);
    // HTTP error statuses raise here, after retries; only connection failures were retried.
    raise_for_status(response);
    return places_detail::parse_json_object(response.body);
}

std::vector<Contact> fetch_places(const std::string& rubro, const std::string& ciudad, int limite,
                                  const ProgressCallback& update_progress_cb, const PlacesConfig& config) {
    using namespace places_detail;
    // The key is checked before any session or request exists.
    if (config.api_key.empty())
        throw PlacesKeyMissing();
    std::optional<HttpSession> own_session;
    const PlacesConfig cfg = with_session(config, own_session);

    const std::string text_search_url = join_url(cfg.base_url, TEXT_SEARCH_PATH);
    const std::string details_url = join_url(cfg.base_url, DETAILS_PATH);
    const std::string query = text_query(rubro, ciudad);
    // The legacy Text Search has no page size, so how many results are missing is ignored.
    const auto results = collect_pages(limite, cfg, [&](const std::string& page_token, std::size_t) {
        QueryParams params{{"query", query}, {"key", cfg.api_key}, {"region", "ar"}, {"language", "es"}};
        if (!page_token.empty())
            params.emplace_back("pagetoken", page_token);
        return read_textsearch_page(_google_get(text_search_url, params, cfg), cfg.api_key);
    });

    CityRecords records(results.size(), cfg, update_progress_cb);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // With one site at a time, this waits for the previous place's site before the next
        // details request.
        if (i > 0)
            records.before_next_request();
        // Pauses before results 5, 10, 15 and so on, between groups of five details requests.
        if (i > 0 && i % 5 == 0)
            pause(cfg, PlacesPause::Details, cfg.details_pause_s);

        const std::string place_id = text_member(results[i], "place_id");
        if (place_id.empty()) {
            // The slot still completes so the record order and the progress count stay aligned
            // with the results.
            records.skip(i);
            continue;
        }
        const auto details = _google_get(
            details_url, {{"place_id", place_id}, {"fields", DETAILS_FIELDS}, {"key", cfg.api_key}, {"language", "es"}},
            cfg);
        if (const std::optional<PlaceFields> place = read_details(details)) {
            records.add(i, *place);
        } else {
            records.skip(i);
        }
    }
    return records.finish();
}

}  // namespace korvante
