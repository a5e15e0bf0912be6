#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/stop_token.h"
#include "search/http_client.h"

namespace korvante {

// Contact channels found on a business's own web page; each field is empty when not found.
struct ScrapeResult {
    std::string email;      // the address exactly as the page writes it
    std::string instagram;  // "@" and the handle
    std::string facebook;   // the page name (first path segment)
    std::string whatsapp{};  // E.164, from the business's own WhatsApp link

    bool operator==(const ScrapeResult&) const = default;
};

struct ScrapeOptions {
    double timeout_s = 10.0;        // for connecting and for each wait for data
    // For all the requests of one site together: a site that trickles cannot hold the search.
    double total_timeout_s = 20.0;
    std::size_t max_body_bytes = std::size_t{5} << 20;  // what arrives beyond this is not read
    const StopToken* stop = nullptr;
    // Anyone can suggest a business's web address, so by default a site is read only from the
    // public internet (is_public_address), on the first request and on every redirect, and
    // never through a proxy: a site must not make the program call on the user's router or
    // a service of this machine. True reads any address (tests, scraping an intranet).
    bool allow_local = false;
    // Pages of the site read after the home page (contact, about, legal pages); 0 reads the
    // home page alone.
    int max_extra_pages = 4;
    // Where wa.link short links are resolved: a link's code is asked for under this address.
    std::string wa_link_base = "https://wa.link";
};

// Reads the site at `url` (http or https, redirects followed): its home page and its contact
// pages, as SiteReading (search/site_reader.h) says, and picks the contact channels out of
// them. A site that cannot be read, or that lies off the public internet, gives the empty
// result; only a raised stop token escapes, as StopRequested.
ScrapeResult extract_info_from_url(const std::string& url, const ScrapeOptions& options = {});

// The request for one page of a site, with the limits of `options`; and what the home page
// alone yields, matched by extract_info_from_text (only StopRequested escapes).
HttpRequest site_request(const std::string& url, const ScrapeOptions& options);
ScrapeResult scraped_from(const HttpOutcome& outcome);

// The matching on its own: e-mail (skipping image file names such as logo@2x.png when a
// real address follows), Instagram handle and Facebook page, over the raw bytes. Linear in
// the size of the page whatever it holds.
ScrapeResult extract_info_from_text(std::string_view page);

// Every match of the e-mail pattern in `text`, in order and without overlap, as the scanner
// above finds them (image names included). Linear.
std::vector<std::string_view> email_pattern_matches(std::string_view text);

}  // namespace korvante
