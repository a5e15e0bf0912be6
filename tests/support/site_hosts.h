#pragma once

// Several loopback web servers playing the businesses' sites, each a host of its own to the
// client (libcurl tells hosts apart by name and port, and every server has its own port).
// Every host serves the same pages. The hosts count the requests they are holding at once,
// on each host and on all together, and a test can hold a request back in its own hook:
// what the hook waits for is counted as in flight.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/loopback_server.h"

namespace korvante::testing {

class SiteHosts {
public:
    // Runs on a server thread for every request, before the page is answered.
    using Hook = std::function<void(int host, const std::string& path)>;

    explicit SiteHosts(int hosts) : per_host_(static_cast<std::size_t>(hosts), 0) {
        for (int host = 0; host < hosts; ++host) {
            auto server = std::make_unique<LoopbackServer>();
            server->server().Get("/.*", [this, host](const httplib::Request& req, httplib::Response& res) {
                serve(host, req, res);
            });
            server->start();
            servers_.push_back(std::move(server));
        }
    }

    ~SiteHosts() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        for (auto& server : servers_) server->stop();
    }

    SiteHosts(const SiteHosts&) = delete;
    SiteHosts& operator=(const SiteHosts&) = delete;

    std::string url(int host, const std::string& path) const {
        return servers_.at(static_cast<std::size_t>(host))->url(path);
    }

    // Served by every host; any other path is a 404.
    void add_page(const std::string& path, std::string html, int status = 200) {
        std::lock_guard lock(mutex_);
        pages_[path] = {status, std::move(html)};
    }

    void on_request(Hook hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    // For hooks: waits until the hosts shut down or `seconds` pass; true when they shut down.
    // A stalled site is a hook that holds its request this way.
    bool hold(double seconds) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return closing_; });
    }

    // For hooks: waits until `ready` holds (asked under the hosts' lock after every arrival),
    // the hosts shut down or `seconds` pass; true when `ready` held.
    bool hold_until(const std::function<bool(int in_flight)>& ready, double seconds) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return closing_ || ready(in_flight_); }) &&
               !closing_;
    }

    int in_flight() const {
        std::lock_guard lock(mutex_);
        return in_flight_;
    }
    int peak_in_flight() const {
        std::lock_guard lock(mutex_);
        return peak_;
    }
    int peak_on_one_host() const {
        std::lock_guard lock(mutex_);
        return peak_on_one_host_;
    }
    // "<host>:<path>" of every request, in the order they arrived.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve(int host, const httplib::Request& req, httplib::Response& res) {
        Hook hook;
        {
            std::lock_guard lock(mutex_);
            auto& on_host = per_host_[static_cast<std::size_t>(host)];
            ++on_host;
            ++in_flight_;
            peak_ = std::max(peak_, in_flight_);
            peak_on_one_host_ = std::max(peak_on_one_host_, on_host);
            requests_.push_back(std::to_string(host) + ":" + req.path);
            hook = hook_;
        }
        changed_.notify_all();
        if (hook)
            hook(host, req.path);
        std::pair<int, std::string> page{404, "not found"};
        {
            std::lock_guard lock(mutex_);
            if (const auto it = pages_.find(req.path); it != pages_.end())
                page = it->second;
            // Counted out before the answer leaves, so a client never sees its transfer end
            // while the hosts still count it.
            --per_host_[static_cast<std::size_t>(host)];
            --in_flight_;
        }
        changed_.notify_all();
        res.status = page.first;
        res.set_content(page.second, "text/html; charset=utf-8");
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool closing_ = false;
    std::map<std::string, std::pair<int, std::string>> pages_;
    Hook hook_;
    std::vector<int> per_host_;
    int in_flight_ = 0;
    int peak_ = 0;
    int peak_on_one_host_ = 0;
    std::vector<std::string> requests_;
    std::vector<std::unique_ptr<LoopbackServer>> servers_;  // last: their threads stop first
};

}  // namespace korvante::testing
