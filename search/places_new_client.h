#pragma once

#include <string>
#include <vector>

#include "records/contact.h"
#include "search/places_client.h"

namespace korvante {

// The businesses of one category in one city, through Places API (New): its Text Search
// already carries name, phones and web site, so no details request follows. `on_accepted`
// runs once the first page has come back, before any web site is scraped.
std::vector<Contact> fetch_places_new(const std::string& rubro, const std::string& ciudad, int limite = 30,
                                      const ProgressCallback& cb = {},
                                      const PlacesConfig& cfg = PlacesConfig::from_env(),
                                      const std::function<void()>& on_accepted = {});

// How the client reads the new service's answers, on their own.
namespace places_detail {

// A 4xx/5xx answer throws: PlacesServiceError when its body carries the service's error
// object (key blanked out), else HttpStatusError. Any other status returns.
void throw_for_error_status(const HttpResponse& response, const std::string& api_key);

// One searchText answer: its places and the next page token.
SearchPage read_searchtext_page(const nlohmann::ordered_json& data);

// What one element of "places" says about itself.
PlaceFields read_new_place(const nlohmann::ordered_json& place);

}  // namespace places_detail

}  // namespace korvante
