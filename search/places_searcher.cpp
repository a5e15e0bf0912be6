#include "search/places_searcher.h"

#include "search/places_new_client.h"

namespace korvante {

namespace {

const char* const SWITCH_NOTICE =
    "ℹ️ Google rechazó la clave en la Places API clásica; se usa Places API (New), que sí la acepta.";
const char* const ENABLE_HINT =
    " (Google rechazó la clave en la Places API clásica y en Places API (New): habilitá \"Places API (New)\" "
    "en el proyecto de Google Cloud de la clave.)";

}  // namespace

PlacesSearcher::PlacesSearcher(PlacesConfig cfg)
    : cfg_(std::move(cfg)), active_(cfg_.api == PlacesApi::New ? PlacesApi::New : PlacesApi::Legacy) {}

std::vector<Contact> PlacesSearcher::search(const std::string& rubro, const std::string& ciudad, int limite,
                                            const ProgressCallback& progress,
                                            const std::function<void(const std::string&)>& notice) {
    if (active_.load() == PlacesApi::New)
        return fetch_places_new(rubro, ciudad, limite, progress, cfg_);
    if (cfg_.api == PlacesApi::Legacy)
        return fetch_places(rubro, ciudad, limite, progress, cfg_);

    try {
        return fetch_places(rubro, ciudad, limite, progress, cfg_);
    } catch (const PlacesServiceError& error) {
        // Keys of Cloud projects created after the legacy service closed get REQUEST_DENIED there.
        if (error.status() != "REQUEST_DENIED")
            throw;
    }

    std::vector<Contact> contacts;
    try {
        contacts = fetch_places_new(rubro, ciudad, limite, progress, cfg_);
    } catch (const PlacesServiceError& error) {
        throw PlacesServiceError(error.status(), error.message() + ENABLE_HINT);
    }
    active_.store(PlacesApi::New);
    if (notice)
        notice(SWITCH_NOTICE);
    return contacts;
}

}  // namespace korvante
