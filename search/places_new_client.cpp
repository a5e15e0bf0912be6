#include "search/places_new_client.h"

#include <algorithm>
#include <optional>

namespace korvante {

namespace {

const char* const SEARCH_TEXT_PATH = "/v1/places:searchText";
const char* const FIELD_MASK =
    "places.id,places.displayName,places.internationalPhoneNumber,places.nationalPhoneNumber,places.websiteUri,"
    "nextPageToken";

nlohmann::ordered_json search_text_page(const std::string& query, int page_size, const std::string& page_token,
                                        const PlacesConfig& cfg) {
    nlohmann::ordered_json body{
        {"textQuery", query}, {"languageCode", "es"}, {"regionCode", "ar"}, {"pageSize", page_size}};
    if (!page_token.empty())
        body["pageToken"] = page_token;

    HttpRequest request;
    request.method = "POST";
    request.url = places_detail::join_url(cfg.new_base_url, SEARCH_TEXT_PATH);
    // The key travels in a header only, so it never shows up in a URL, a proxy log or an error text.
    request.headers = {
        {"Content-Type", "application/json"}, {"X-Goog-Api-Key", cfg.api_key}, {"X-Goog-FieldMask", FIELD_MASK}};
    request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

    const HttpResponse response = places_detail::send_with_retries(std::move(request), cfg);
    places_detail::throw_for_error_status(response, cfg.api_key);
    return places_detail::parse_json_object(response.body);
}

}  // namespace

namespace places_detail {

// The service reports failures as an HTTP error status with {"error": {"code", "message", "status"}};
// its status and message say far more than the bare HTTP status line (e.g. which API to enable).
void throw_for_error_status(const HttpResponse& response, const std::string& api_key) {
    if (response.status < 400 || response.status > 599)
        return;
    const auto body = nlohmann::ordered_json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_object()) {
        const auto it = body.find("error");
        if (it != body.end() && it->is_object()) {
            // google.rpc.ErrorInfo says why, more reliably than the prose of the message.
            std::string reason;
            if (const auto details = it->find("details"); details != it->end() && details->is_array()) {
                for (const auto& detail : *details) {
                    reason = text_member(detail, "reason");
                    if (!reason.empty())
                        break;
                }
            }
            throw_service_error(text_member(*it, "status"), text_member(*it, "message"), api_key, reason);
        }
    }
    raise_for_status(response);
}

SearchPage read_searchtext_page(const nlohmann::ordered_json& data) {
    SearchPage page;
    if (const auto it = data.find("places"); it != data.end() && it->is_array())
        page.results.assign(it->begin(), it->end());
    page.next_page_token = text_member(data, "nextPageToken");
    return page;
}

PlaceFields read_new_place(const nlohmann::ordered_json& place) {
    const auto name_it = place.find("displayName");  // end() for anything but an object
    PlaceFields fields{name_it != place.end() ? text_member(*name_it, "text") : std::string(),
                       text_member(place, "internationalPhoneNumber"), text_member(place, "websiteUri")};
    if (fields.raw_phone.empty())
        fields.raw_phone = text_member(place, "nationalPhoneNumber");
    return fields;
}

}  // namespace places_detail

std::vector<Contact> fetch_places_new(const std::string& rubro, const std::string& ciudad, int limite,
                                      const ProgressCallback& cb, const PlacesConfig& config,
                                      const std::function<void()>& on_accepted) {
    using namespace places_detail;
    if (config.api_key.empty())
        throw PlacesKeyMissing();
    std::optional<HttpSession> own_session;
    const PlacesConfig cfg = with_session(config, own_session);

    const std::string query = text_query(rubro, ciudad);
    const auto places = collect_pages(limite, cfg, [&](const std::string& page_token, std::size_t missing) {
        // Ask only for what the limit still needs. A limit of 0 still sends one small query, as
        // the legacy client does, so that a key the service refuses is reported either way.
        const int page_size = static_cast<int>(std::clamp<std::size_t>(missing, 1, RESULTS_PER_PAGE));
        return read_searchtext_page(search_text_page(query, page_size, page_token, cfg));
    });

    if (on_accepted)
        on_accepted();

    // No Places request follows the search, so every site can wait in the pool at once.
    CityRecords records(places.size(), cfg, cb);
    for (std::size_t i = 0; i < places.size(); ++i) records.add(i, read_new_place(places[i]));
    return records.finish();
}

}  // namespace korvante
