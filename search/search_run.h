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

private:
    void log_new_leads(const std::string& city, const std::vector<Contact>& added);

    PlacesSearcher& places_;
    ContactTable& contacts_;
    Guarded<std::string>& city_for_log_;
    std::filesystem::path kpi_file_;
    SearchSink& sink_;
    double city_pause_s_;
    bool log_failure_reported_ = false;
    // Set by a failure that every later city would meet as well (the key): the run ends.
    std::string run_failure_;
};

}  // namespace korvante
