#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "search/http_client.h"
#include "search/site_scraper.h"

namespace korvante {

// An address found on the sites of this many different businesses of one search is a web
// agency's or a platform's (its footer sits on every client's site), not the business's.
inline constexpr std::size_t VENDOR_SITES_MIN = 3;

// What the pages of one business's site gave.
struct SiteReport {
    ScrapeResult found;               // the lead's channels; found.email is the first of `emails`
    std::vector<std::string> emails;  // every usable address, best first
    std::string site;                 // site_key of the listing's address; "" when none was read
    int requests = 0;                 // pages (and short links) requested for the site
};

// The reading of one business's site, page by page: the home page; then at most
// ScrapeOptions::max_extra_pages pages of the same site whose link names a contact, about or
// legal page, or "/contacto" once when the home page links to none; then, when no page gave
// a WhatsApp number, the first wa.link short link, with one request whose redirect is read.
// The reading ends early once an address at the site's own domain and a WhatsApp number are
// in. All requests of the site together keep ScrapeOptions::total_timeout_s, each keeps the
// other limits of ScrapeOptions (the public-address rule included). A listing's address that
// is itself a channel (channel_of_listing_site) is not requested at all.
//
// The best address is one at the site's own domain, then one found on a page other than the
// home page, then the rest, each in the order found. Pure apart from the clock; the caller
// makes the requests.
class SiteReading {
public:
    SiteReading(std::string url, ScrapeOptions options);

    // The next request to make; nothing once the site is read (or its time is up).
    std::optional<HttpRequest> next_request();
    // How the request last given by next_request ended. Only StopRequested escapes.
    void page_read(const HttpOutcome& outcome);
    SiteReport report() const;

private:
    enum class Kind { Home, Extra, ShortLink };
    struct Pending {
        std::string url;
        Kind kind;
    };

    void read_page(std::string_view body, Kind kind);
    bool done_early() const;
    double seconds_left() const;

    ScrapeOptions options_;
    std::string site_;
    std::string host_;  // the site's host without "www." and port, for the own-domain rule
    // Where the home page was read from after its redirects: its host counts as the site's
    // own too, and the other pages must lie on its site.
    std::string home_site_;
    std::string home_host_;
    std::optional<ScrapeResult> channel_;
    std::deque<Pending> queue_;
    std::optional<Pending> current_;
    std::optional<std::chrono::steady_clock::time_point> started_;
    bool short_link_tried_ = false;
    struct Found {
        std::string address;
        int rank;
    };
    std::vector<Found> emails_;
    std::unordered_set<std::string> seen_emails_;
    std::vector<std::string> short_links_;
    ScrapeResult social_;
    int requests_ = 0;
};

// Reads the site at `url` as SiteReading says, one request after the other.
SiteReport read_site(const std::string& url, const ScrapeOptions& options = {});

// Drops, from every report, each address found on the sites of `min_sites` or more different
// businesses (told apart by SiteReport::site), and makes the best remaining address the
// report's e-mail.
void drop_vendor_addresses(std::vector<SiteReport*>& reports, std::size_t min_sites = VENDOR_SITES_MIN);

}  // namespace korvante
