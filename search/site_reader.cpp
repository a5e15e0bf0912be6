/*
 * Reads one business's site as a pull loop: the caller takes a request from next_request, performs
 * it, and hands the outcome to page_read, which reads the page and may queue more pages. report
 * then ranks the addresses gathered. Pages wait in queue_ while the one being fetched sits in
 * current_, so each page_read must answer the next_request that came before it. read_site runs
 * that loop one request at a time. drop_vendor_addresses compares the reports of many sites and
 * removes addresses that several businesses share.
 */
#include "search/site_reader.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "search/email_finder.h"
#include "search/site_links.h"
#include "search/whatsapp_finder.h"

namespace korvante {

namespace {

// Below this a request could not even connect; the site is left as it is.
constexpr double LEAST_SECONDS_FOR_A_REQUEST = 0.05;

// Lower ranks sort first in report: an address at the site's own domain beats one from a contact,
// about or legal page, which beats any other.
enum Rank { OWN_DOMAIN = 0, CONTACT_PAGE = 1, ELSEWHERE = 2 };

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string bare_host(std::string_view url) {
    const std::optional<UrlParts> parts = split_url(url);
    if (!parts)
        return {};
    std::string host = parts->host;
    if (host.starts_with("www."))
        host.erase(0, 4);
    return host;
}

// The address's domain is the site's host, or one lies under the other
// ("tienda.negocio.com.ar" and "negocio.com.ar").
bool at_own_domain(std::string_view address, const std::string& host) {
    if (host.empty())
        return false;
    // With no "@", find returns npos, and npos + 1 wraps to 0, so the whole address is compared as
    // the domain.
    const std::string domain = lowered(address.substr(address.find('@') + 1));
    const auto under = [](const std::string& inner, const std::string& outer) {
        // The dot check keeps "minegocio.com.ar" from counting as lying under "negocio.com.ar",
        // while "tienda.negocio.com.ar" does.
        return inner.size() > outer.size() && inner.ends_with(outer) && inner[inner.size() - outer.size() - 1] == '.';
    };
    return domain == host || under(domain, host) || under(host, domain);
}

std::string site_root(std::string_view url) {
    const std::optional<UrlParts> parts = split_url(url);
    if (!parts)
        return {};
    std::string root = parts->scheme + "://" + parts->host;
    if (!parts->port.empty())
        root += ":" + parts->port;
    return root;
}

}  // namespace

// An empty url leaves the queue empty, so next_request gives nothing and the report is blank. A
// channel address is only recorded and is never requested.
SiteReading::SiteReading(std::string url, ScrapeOptions options) : options_(std::move(options)) {
    if (url.empty())
        return;
    channel_ = channel_of_listing_site(url);
    if (channel_)
        return;
    site_ = site_key(url);
    host_ = bare_host(url);
    queue_.push_back({std::move(url), Kind::Home});
}

double SiteReading::seconds_left() const {
    if (!started_ || options_.total_timeout_s <= 0)
        return options_.total_timeout_s <= 0 ? 1e9 : options_.total_timeout_s;
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - *started_;
    return options_.total_timeout_s - spent.count();
}

// Once an own-domain address (the best rank) and a WhatsApp number are both in, no later page can
// improve the result.
bool SiteReading::done_early() const {
    const bool own_address =
        std::any_of(emails_.begin(), emails_.end(), [](const Found& found) { return found.rank == OWN_DOMAIN; });
    return own_address && !social_.whatsapp.empty();
}

std::optional<HttpRequest> SiteReading::next_request() {
    current_.reset();
    if (done_early())
        queue_.clear();
    // The short link is tried once, only after every queued page is done and no page gave a
    // number, and only the first code found is used.
    if (queue_.empty() && social_.whatsapp.empty() && !short_links_.empty() && !short_link_tried_ && requests_ > 0) {
        short_link_tried_ = true;
        queue_.push_back({options_.wa_link_base + "/" + short_links_.front(), Kind::ShortLink});
    }
    if (queue_.empty())
        return std::nullopt;
    // The clock starts at the first request, so time spent waiting in a pool does not count
    // against the site.
    if (!started_)
        started_ = std::chrono::steady_clock::now();
    const double left = seconds_left();
    // When even a connection no longer fits, the rest of the queue is dropped as well, not just
    // this page.
    if (left < LEAST_SECONDS_FOR_A_REQUEST) {
        queue_.clear();
        return std::nullopt;
    }
    current_ = std::move(queue_.front());
    queue_.pop_front();
    HttpRequest request = site_request(current_->url, options_);
    // Each request gets only what is left of the site's budget. With 20 s in total and 14.5 s
    // spent, a 10 s connect timeout becomes 5.5 s.
    if (options_.total_timeout_s > 0) {
        request.total_timeout_s = left;
        request.connect_timeout_s = std::min(request.connect_timeout_s, left);
        request.data_timeout_s = std::min(request.data_timeout_s, left);
    }
    // Redirects are not followed, so the response keeps redirect_url, the short link's target, for
    // whatsapp_of_link to read.
    if (current_->kind == Kind::ShortLink) {
        request.follow_redirects = false;
        request.max_redirects = 0;
    }
    ++requests_;
    return request;
}

void SiteReading::page_read(const HttpOutcome& outcome) {
    if (!current_)
        return;
    // current_ is emptied first, so a second page_read without a new request returns at the guard
    // above.
    const Pending page = std::move(*current_);
    current_.reset();
    try {
        outcome.rethrow_if_failed();
    } catch (const StopRequested&) {
        throw;
    } catch (...) {
        // A page that cannot be read adds nothing; when it is the home page the site is
        // not there and nothing else is asked of it.
        if (page.kind == Kind::Home)
            queue_.clear();
        return;
    }
    const HttpResponse& response = outcome.response;
    if (page.kind == Kind::ShortLink) {
        std::optional<std::string> number = whatsapp_of_link(response.redirect_url);
        if (!number && response.status == 200) {
            const WhatsAppFindings found = find_whatsapp(response.body);
            if (!found.numbers.empty())
                number = found.numbers.front();
        }
        if (number)
            social_.whatsapp = *number;
        return;
    }
    if (response.status != 200) {
        if (page.kind == Kind::Home)
            queue_.clear();
        return;
    }
    // The final address after redirects is used when known, so links resolve against where the
    // page really came from.
    const std::string page_url = response.url.empty() ? page.url : response.url;
    // A contact link that leads off the site (a redirect to a builder's or agency's page) is
    // not the business's.
    if (page.kind == Kind::Home) {
        // The home page fixes the site that later pages must match. A contact page that redirected
        // to another site is not read.
        home_site_ = site_key(page_url);
        home_host_ = bare_host(page_url);
    } else if (site_key(page_url) != home_site_) {
        return;
    }
    read_page(response.body, page.kind);
    if (page.kind == Kind::Home && options_.max_extra_pages > 0) {
        std::vector<std::string> links =
            contact_page_links(response.body, page_url, static_cast<std::size_t>(options_.max_extra_pages));
        if (links.empty())
            links.push_back(site_root(page_url) + "/contacto");
        for (auto& link : links) queue_.push_back({std::move(link), Kind::Extra});
    }
}

void SiteReading::read_page(std::string_view body, Kind kind) {
    // Duplicates are found ignoring case and the first spelling is kept. The rank is set at first
    // sighting, so an address first seen on the home page keeps that rank even if a contact page
    // shows it again.
    for (const std::string& address : find_emails(body)) {
        if (!seen_emails_.insert(lowered(address)).second)
            continue;
        // Both the listing's host and the host reached after redirects count as the site's own
        // domain.
        const bool own = at_own_domain(address, host_) || at_own_domain(address, home_host_);
        const int rank = own ? OWN_DOMAIN : (kind == Kind::Extra ? CONTACT_PAGE : ELSEWHERE);
        emails_.push_back({address, rank});
    }
    const WhatsAppFindings whatsapp = find_whatsapp(body);
    // The first number found wins; later pages do not replace it. Short-link codes collect in page
    // order without duplicates.
    if (social_.whatsapp.empty() && !whatsapp.numbers.empty())
        social_.whatsapp = whatsapp.numbers.front();
    for (const std::string& code : whatsapp.short_links) {
        if (std::find(short_links_.begin(), short_links_.end(), code) == short_links_.end())
            short_links_.push_back(code);
    }
    // Instagram and Facebook are taken from the first page that gives each one.
    const ScrapeResult plain = extract_info_from_text(body);
    if (social_.instagram.empty())
        social_.instagram = plain.instagram;
    if (social_.facebook.empty())
        social_.facebook = plain.facebook;
}

SiteReport SiteReading::report() const {
    SiteReport report;
    report.site = site_;
    report.requests = requests_;
    if (channel_) {
        report.found = *channel_;
        return report;
    }
    report.found = social_;
    std::vector<Found> ranked = emails_;
    // A stable sort keeps the order found within each rank.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Found& a, const Found& b) { return a.rank < b.rank; });
    for (const Found& found : ranked) report.emails.push_back(found.address);
    if (!report.emails.empty())
        report.found.email = report.emails.front();
    return report;
}

// Each request blocks until it ends. Any failure other than StopRequested becomes the outcome's
// error, so the reading decides what it means.
SiteReport read_site(const std::string& url, const ScrapeOptions& options) {
    SiteReading reading(url, options);
    while (const std::optional<HttpRequest> request = reading.next_request()) {
        HttpOutcome outcome;
        try {
            outcome.response = http_request(*request);
        } catch (const StopRequested&) {
            throw;
        } catch (...) {
            outcome.error = std::current_exception();
        }
        reading.page_read(outcome);
    }
    return reading.report();
}

// An address counts once per site however many pages showed it. Reports with no site are not
// counted but are still filtered: with min_sites 3, an address found on three sites is removed
// from those three and from any site-less report that has it.
void drop_vendor_addresses(std::vector<SiteReport*>& reports, std::size_t min_sites) {
    std::map<std::string, std::set<std::string>> sites_of;
    for (const SiteReport* report : reports) {
        if (report->site.empty())
            continue;
        for (const std::string& address : report->emails) sites_of[lowered(address)].insert(report->site);
    }
    for (SiteReport* report : reports) {
        std::erase_if(report->emails, [&](const std::string& address) {
            const auto it = sites_of.find(lowered(address));
            return it != sites_of.end() && it->second.size() >= min_sites;
        });
        // The best address is chosen again because the previous first one may have been removed.
        report->found.email = report->emails.empty() ? std::string() : report->emails.front();
    }
}

}  // namespace korvante
