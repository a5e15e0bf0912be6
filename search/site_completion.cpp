/*
 * Picks the leads worth a site visit and fills their missing contact fields from what each site's
 * scrape finds. complete_from_sites queues every lead's site on one SiteScrapePool over an HTTP
 * session bound to the stop token. Each report is merged into the table as soon as it arrives, and
 * a StopRequested ends the reading with the counts reached so far.
 */
#include "search/site_completion.h"

#include "search/http_client.h"
#include "search/site_scrape_pool.h"

namespace korvante {

std::vector<Contact> leads_to_read_sites_of(const std::vector<Contact>& leads) {
    std::vector<Contact> worth;
    for (const Contact& c : leads)
        if (!c.website.empty() && c.email.empty())
            worth.push_back(c);
    return worth;
}

SiteCompletionResult complete_from_sites(const std::vector<Contact>& leads, ContactTable& table, ScrapeOptions options,
                                         int concurrency, const StopToken& stop,
                                         const std::function<void(std::size_t done, std::size_t total)>& progress) {
    SiteCompletionResult result;
    options.stop = &stop;
    HttpSession session(&stop);
    try {
        SiteScrapePool pool(session, options, concurrency);
        for (const Contact& lead : leads) {
            // The lead's phone is copied into the callback and is the only field of gained taken
            // from the lead.
            pool.add(lead.website, [&, phone = lead.telefono](const SiteReport& report) {
                const ScrapeResult& found = report.found;
                ++result.read;
                Contact gained;
                gained.telefono = phone;
                gained.email = found.email;
                gained.instagram = found.instagram;
                gained.facebook = found.facebook;
                gained.whatsapp = found.whatsapp;
                // Each site as it ends: a stop keeps what the sites before it gave.
                const ContactTable::CompleteResult completed = table.complete({gained});
                result.completed += completed.completed.size();
                // Only the latest store error is kept.
                if (!completed.store_error.empty())
                    result.problem = completed.store_error;
                if (progress)
                    progress(result.read, leads.size());
            });
        }
        pool.wait_all();
    } catch (const StopRequested&) {
        result.stopped = true;
    }
    return result;
}

}  // namespace korvante
