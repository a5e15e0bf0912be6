#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/stop_token.h"
#include "records/contact_table.h"
#include "search/places_searcher.h"

namespace korvante {

// Where a search run reports to. The window implements it by posting to the UI thread;
// every call comes from the worker thread and must return at once.
class SearchSink {
public:
    virtual ~SearchSink() = default;
    virtual void status(const std::string& text) = 0;
    virtual void progress(double value) = 0;
    // The contact table changed: redraw the list and the dashboard.
    virtual void leads_changed() = 0;
    // A city failed: the error dialog, with the text already shown in the status line.
    virtual void city_failed(const std::string& text) = 0;
    // The activity log could not be written; reported once per run.
    virtual void log_failed(const std::string& text) = 0;
};

struct SearchRequest {
    std::string rubro;
    std::vector<std::string> cities;
    int limit = 30;
    // "Ciudad completa (por zonas)": each city searched whole, zone by zone.
    bool by_zones = false;
    // Places requests a zoned run may send, every city together.
    int request_cap = REQUEST_CAP_DEFAULT;
};

// The multi-city search: city after city on the calling (worker) thread, each city's leads
// merged into the contact table with a "buscado" row per new lead.
class SearchRun {
public:
    SearchRun(PlacesSearcher& places, ContactTable& contacts, Guarded<std::string>& city_for_log,
              std::filesystem::path kpi_file, SearchSink& sink, double city_pause_s = 1.0);

    // One HTTP session serves the whole run, so its connections carry over from city to city.
    void run_all(const SearchRequest& request, const StopToken& stop);
    // One city; every failure but a stop request is reported and absorbed. Without a session
    // the city's search makes one of its own. False when the city failed.
    bool _do_search(const std::string& rubro, const std::string& city, int limit, const StopToken& stop,
                    HttpSession* session = nullptr);

    // One city by zones. Its places are merged even when a stop or the cap ends it early:
    // every zone searched was paid for. False when the city failed.
    bool _do_zoned_search(const std::string& rubro, const std::string& city, int limit, const StopToken& stop,
                          HttpSession* session, RequestBudget& budget);

private:
    // Merges a city's records, logs the new leads and shows the city's line (with `extra`).
    void merge_city(const std::string& city, const std::vector<Contact>& records, const std::string& notice,
                    const StopToken& stop, const std::string& extra = "");
    // A failed city: status, dialog, and the end of the run when every city would fail too.
    void report_city_failure(const std::exception& error);
    void log_new_leads(const std::string& city, const std::vector<Contact>& added, const StopToken& stop);

    PlacesSearcher& places_;
    ContactTable& contacts_;
    Guarded<std::string>& city_for_log_;
    std::filesystem::path kpi_file_;
    SearchSink& sink_;
    double city_pause_s_;
    bool log_failure_reported_ = false;
    // Set by a failure that every later city would meet as well (the key): the run ends.
    std::string run_failure_;
    // The cap stopped the run after the city in progress was merged.
    bool cap_reached_ = false;
};

}  // namespace korvante
