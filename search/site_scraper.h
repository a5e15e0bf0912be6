#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/stop_token.h"
#include "search/http_client.h"

namespace korvante {

// Contact channels found on a business's own web page; each field is empty when not found.
struct ScrapeResult {
    std::string email;      // the address exactly as the page writes it
    std::string instagram;  // "@" and the handle
    std::string facebook;   // the page name (first path segment)
    std::string whatsapp;   // E.164, from the business's own WhatsApp link

    bool operator==(const ScrapeResult&) const = default;
};

struct ScrapeOptions {
    double timeout_s = 10.0;        // for connecting and for each wait for data
    double total_timeout_s = 15.0;  // for the whole fetch: a site that trickles cannot hold the search
    std::size_t max_body_bytes = std::size_t{5} << 20;  // what arrives beyond this is not read
    const StopToken* stop = nullptr;
    // Anyone can suggest a business's web address, so by default a site is read only from the
    // public internet (is_public_address), on the first request and on every redirect, and
    // never through a proxy: a site must not make the program call on the user's router or
    // a service of this machine. True reads any address (tests, scraping an intranet).
    bool allow_local = false;
};

// Fetches the one page at `url` (http or https, redirects followed) and picks the contact
// channels out of its raw text. A page that cannot be read, or that lies off the public
// internet, gives the empty result; only a raised stop token escapes, as StopRequested.
ScrapeResult extract_info_from_url(const std::string& url, const ScrapeOptions& options = {});

// The two halves of extract_info_from_url, for fetching many sites at once: the request
// for the page, and what its outcome yields (only StopRequested escapes).
HttpRequest site_request(const std::string& url, const ScrapeOptions& options);
ScrapeResult scraped_from(const HttpOutcome& outcome);

// The matching on its own: e-mail (skipping image file names such as logo@2x.png when a
// real address follows), Instagram handle and Facebook page, over the raw bytes. Linear in
// the size of the page whatever it holds.
ScrapeResult extract_info_from_text(std::string_view page);

}  // namespace korvante
