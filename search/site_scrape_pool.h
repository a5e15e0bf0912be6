#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "search/http_client.h"
#include "search/site_reader.h"
#include "search/site_scraper.h"

namespace korvante {

inline constexpr int SCRAPE_CONCURRENCY_DEFAULT = 8;
inline constexpr int SCRAPE_CONCURRENCY_MAX = 8;
// Many small businesses share one hosting server, or give a page on a shared platform as
// their site; a burst of requests from one address looks like an attack there.
inline constexpr int SCRAPES_PER_HOST = 2;

// Web sites read side by side on a session: at most `concurrency` at once, and at most
// SCRAPES_PER_HOST at once from one host (its name and port, as libcurl tells hosts apart).
// Sites wait in the order they were added and each starts as soon as the pool and its host
// have room. A site's pages (SiteReading) are read one after the other and the site keeps
// its room until the last. The pool lives on the thread that drives the session.
class SiteScrapePool {
public:
    using Done = std::function<void(const SiteReport&)>;

    SiteScrapePool(HttpSession& session, ScrapeOptions options, int concurrency);
    ~SiteScrapePool();  // aborts the sites still being read
    SiteScrapePool(const SiteScrapePool&) = delete;
    SiteScrapePool& operator=(const SiteScrapePool&) = delete;

    // Reads the site at `url` when there is room; `done` gets what its pages yield, at once
    // for an empty address, a listing's channel address or one that cannot even be
    // requested. A raised stop token escapes from the session call that was driving the
    // transfer, as StopRequested.
    void add(const std::string& url, Done done);
    std::size_t unfinished() const { return waiting_.size() + running_.size(); }
    // Drives the session until every site added so far has been read.
    void wait_all();

private:
    struct Site {
        std::string url;
        std::string host;
        Done done;
    };
    struct Running {
        HttpSession::TransferId transfer = 0;
        std::string host;
        Done done;
        std::unique_ptr<SiteReading> reading;
    };

    void start_waiting();
    void launch(Site site);
    // Starts the site's next page; false when the site is read.
    bool start_next_page(std::size_t key, Running& running);
    void finished(std::size_t key, const HttpOutcome& outcome);

    HttpSession& session_;
    ScrapeOptions options_;
    std::size_t concurrency_;
    std::deque<Site> waiting_;
    std::map<std::size_t, Running> running_;
    std::map<std::string, int> per_host_;
    std::size_t next_key_ = 0;
};

}  // namespace korvante
