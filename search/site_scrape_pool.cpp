/*
 * Runs many SiteReading loops side by side over an asynchronous HttpSession, and each site has one
 * transfer in flight at a time. Added sites wait in waiting_ with a host key. start_waiting moves
 * them into running_ while the pool and the per-host limits allow. Each finished transfer feeds
 * that site's reading and starts its next page; when the site has no more pages it is removed, its
 * room is freed and its done is called.
 */
#include "search/site_scrape_pool.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "search/site_links.h"

namespace korvante {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// "name:port" in lower case; "" for an address libcurl cannot read (it then fails at once).
std::string host_of(const std::string& url) {
    const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    char* host = nullptr;
    char* port = nullptr;
    std::string key;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        key = std::string(host) + ":" + port;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    // curl_free accepts null, so both strings are freed whether or not the gets succeeded.
    curl_free(host);
    curl_free(port);
    return key;
}

}  // namespace

SiteScrapePool::SiteScrapePool(HttpSession& session, ScrapeOptions options, int concurrency)
    : session_(session),
      options_(std::move(options)),
      concurrency_(static_cast<std::size_t>(std::clamp(concurrency, 1, SCRAPE_CONCURRENCY_MAX))) {}

SiteScrapePool::~SiteScrapePool() {
    for (const auto& [key, running] : running_) session_.cancel(running.transfer);
}

void SiteScrapePool::add(const std::string& url, Done done) {
    // These sites need no request, so done gets the report at once without taking a place in the
    // queue.
    if (url.empty() || channel_of_listing_site(url)) {
        done(SiteReading(url, options_).report());
        return;
    }
    waiting_.push_back({url, host_of(url), std::move(done)});
    start_waiting();
}

void SiteScrapePool::wait_all() {
    session_.wait_until([this] { return unfinished() == 0; });
}

void SiteScrapePool::start_waiting() {
    // One site per pass: a site that fails to start calls its `done` at once, which may add
    // another site, so no iterator is held across a launch.
    bool launched = true;
    while (launched && running_.size() < concurrency_) {
        launched = false;
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            // A site whose host is full is skipped rather than blocking the sites behind it; the
            // remaining sites keep their order.
            if (per_host_[it->host] >= SCRAPES_PER_HOST)
                continue;
            Site site = std::move(*it);
            waiting_.erase(it);
            launch(std::move(site));
            launched = true;
            break;
        }
    }
}

void SiteScrapePool::launch(Site site) {
    const std::size_t key = next_key_++;
    // The key, not an iterator, reaches the completion callback. A callback whose key is no longer
    // in running_ is ignored.
    Running running{0, std::move(site.host), std::move(site.done), std::make_unique<SiteReading>(site.url, options_)};
    // A site none of whose pages could be started never takes room: done runs at once.
    if (!start_next_page(key, running)) {
        running.done(running.reading->report());
        return;
    }
    ++per_host_[running.host];
    running_.emplace(key, std::move(running));
}

bool SiteScrapePool::start_next_page(std::size_t key, Running& running) {
    while (const std::optional<HttpRequest> request = running.reading->next_request()) {
        try {
            running.transfer =
                session_.start(*request, [this, key](const HttpOutcome& outcome) { finished(key, outcome); });
            return true;
        } catch (const StopRequested&) {
            throw;
        } catch (...) {
            // An address that cannot be requested has nothing to give; the site's next page may.
            HttpOutcome failed;
            failed.error = std::current_exception();
            running.reading->page_read(failed);
        }
    }
    return false;
}

void SiteScrapePool::finished(std::size_t key, const HttpOutcome& outcome) {
    const auto it = running_.find(key);
    if (it == running_.end())
        return;
    it->second.reading->page_read(outcome);
    if (start_next_page(key, it->second))
        return;
    Running done = std::move(it->second);
    running_.erase(it);
    // The site's room is freed and waiting sites are started before done runs. The entry was moved
    // out of running_ first, so a done that adds sites cannot disturb it.
    --per_host_[done.host];
    const SiteReport report = done.reading->report();
    start_waiting();
    done.done(report);
}

}  // namespace korvante
