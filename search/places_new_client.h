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

}  // namespace korvante
