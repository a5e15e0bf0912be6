#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "base/stop_token.h"
#include "records/contact_table.h"
#include "search/site_scraper.h"

namespace korvante {

// The leads whose web site is worth reading: they have one and no e-mail yet.
std::vector<Contact> leads_to_read_sites_of(const std::vector<Contact>& leads);

struct SiteCompletionResult {
    std::size_t read = 0;       // sites read to their end (well or not)
    std::size_t completed = 0;  // leads that gained a field from theirs
    bool stopped = false;
    std::string problem;  // a store that could not keep what was found, "" when none
};

// Reads the web site of each lead, `concurrency` at a time (SiteScrapePool's limits), and
// fills that lead's empty fields in `table` with what its page gives; a field that holds
// something is never replaced. `progress` hears (done, total) after each site. A stop ends the
// reading at once and keeps what was found.
SiteCompletionResult complete_from_sites(const std::vector<Contact>& leads, ContactTable& table, ScrapeOptions options,
                                         int concurrency, const StopToken& stop,
                                         const std::function<void(std::size_t done, std::size_t total)>& progress = {});

}  // namespace korvante
