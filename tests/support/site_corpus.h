#pragma once

// The corpus of small business sites in tests/search/site_corpus/: one JSON file per site with
// its pages ("/path": html, or {"status": n, "body": html}, or {"redirect": url}), the address
// its listing gives when that is not its home page (an Instagram, Facebook or wa.me address),
// the wa.link codes it uses and the truth: the business's own addresses (any of them is a
// right answer), its WhatsApp number, and for channel listings the handle or page.
//
// CorpusSites serves every site on a loopback port of its own (so each is a site of its own
// to the reader) and the short links on one more. In the pages "{{origin}}" stands for the
// site's own address.

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "records/contact.h"
#include "tests/support/loopback_server.h"

namespace korvante::testing {

struct CorpusPage {
    int status = 200;
    std::string body;
    std::string redirect;
};

struct CorpusSite {
    std::string name;
    std::string note;
    std::string listing;  // "" : the site's own home page
    std::map<std::string, CorpusPage> pages;
    std::map<std::string, std::string> short_links;
    std::set<std::string> emails;  // lower case
    std::string whatsapp;
    std::string instagram;
    std::string facebook;
};

inline std::vector<CorpusSite> load_site_corpus(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".json")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<CorpusSite> sites;
    for (const auto& file : files) {
        std::ifstream in(file);
        const nlohmann::json data = nlohmann::json::parse(in);
        CorpusSite site;
        site.name = file.stem().string();
        site.note = data.value("note", "");
        site.listing = data.value("listing", "");
        for (const auto& [path, page] : data.at("pages").items()) {
            CorpusPage served;
            if (page.is_string()) {
                served.body = page.get<std::string>();
            } else {
                served.status = page.value("status", 200);
                served.body = page.value("body", "");
                served.redirect = page.value("redirect", "");
            }
            site.pages[path] = served;
        }
        if (data.contains("short_links")) {
            for (const auto& [code, target] : data.at("short_links").items())
                site.short_links[code] = target.get<std::string>();
        }
        const auto& truth = data.at("truth");
        for (const auto& email : truth.at("emails")) {
            std::string lower = email.get<std::string>();
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            site.emails.insert(lower);
        }
        site.whatsapp = truth.value("whatsapp", "");
        site.instagram = truth.value("instagram", "");
        site.facebook = truth.value("facebook", "");
        sites.push_back(std::move(site));
    }
    return sites;
}

class CorpusSites {
public:
    explicit CorpusSites(const std::filesystem::path& dir) : sites_(load_site_corpus(dir)) {
        std::map<std::string, std::string> short_links;
        for (const CorpusSite& site : sites_) short_links.insert(site.short_links.begin(), site.short_links.end());
        short_links_.server().new_task_queue = [] { return new httplib::ThreadPool(2); };
        short_links_.server().Get("/(.*)", [short_links](const httplib::Request& req, httplib::Response& res) {
            const auto it = short_links.find(req.matches[1]);
            if (it == short_links.end()) {
                res.status = 404;
                return;
            }
            res.set_redirect(it->second, 301);
        });
        short_links_.start();
        for (const CorpusSite& site : sites_) {
            auto server = std::make_unique<LoopbackServer>();
            // Sixty servers at the library's default of eight threads each would be a crowd.
            server->server().new_task_queue = [] { return new httplib::ThreadPool(2); };
            LoopbackServer* self = server.get();
            server->server().Get(".*", [this, &site, self](const httplib::Request& req, httplib::Response& res) {
                {
                    std::lock_guard lock(mutex_);
                    ++requests_[site.name];
                }
                const auto it = site.pages.find(req.path);
                if (it == site.pages.end()) {
                    res.status = 404;
                    res.set_content("<html><body>Página no encontrada</body></html>", "text/html");
                    return;
                }
                if (!it->second.redirect.empty()) {
                    res.set_redirect(it->second.redirect, 302);
                    return;
                }
                std::string body = it->second.body;
                const std::string origin = self->base_url();
                for (std::size_t at = body.find("{{origin}}"); at != std::string::npos;
                     at = body.find("{{origin}}", at + origin.size()))
                    body.replace(at, 10, origin);
                res.status = it->second.status;
                res.set_content(body, "text/html; charset=utf-8");
            });
            server->start();
            servers_.push_back(std::move(server));
        }
    }

    CorpusSites(const CorpusSites&) = delete;
    CorpusSites& operator=(const CorpusSites&) = delete;

    const std::vector<CorpusSite>& sites() const { return sites_; }
    // The web address site `i`'s listing gives.
    std::string listing_url(std::size_t i) const {
        return sites_.at(i).listing.empty() ? servers_.at(i)->url("/") : sites_.at(i).listing;
    }
    std::string short_link_base() const { return short_links_.base_url(); }
    // Requests site `i` got.
    int requests(std::size_t i) const {
        std::lock_guard lock(mutex_);
        const auto it = requests_.find(sites_.at(i).name);
        return it == requests_.end() ? 0 : it->second;
    }

private:
    std::vector<CorpusSite> sites_;
    mutable std::mutex mutex_;
    std::map<std::string, int> requests_;
    LoopbackServer short_links_;
    std::vector<std::unique_ptr<LoopbackServer>> servers_;  // last: their threads stop first
};

// Recall and precision of one channel over the corpus.
struct ChannelScore {
    int expected = 0;  // sites whose truth has one
    int right = 0;     // sites where the found one is in the truth
    int wrong = 0;     // sites where one was found that the truth does not have
    std::vector<std::string> misses;

    double recall() const { return expected == 0 ? 1.0 : static_cast<double>(right) / expected; }
    double precision() const { return right + wrong == 0 ? 1.0 : static_cast<double>(right) / (right + wrong); }
};

struct CorpusScore {
    ChannelScore email;
    ChannelScore whatsapp;
};

// `found[i]` is what the search gave for site i (its e-mail and WhatsApp number).
inline CorpusScore score_corpus(const std::vector<CorpusSite>& sites, const std::vector<Contact>& found) {
    CorpusScore score;
    const auto judge = [](ChannelScore& channel, const std::string& name, const std::set<std::string>& truth,
                          std::string got) {
        std::transform(got.begin(), got.end(), got.begin(), [](unsigned char c) { return std::tolower(c); });
        channel.expected += truth.empty() ? 0 : 1;
        if (got.empty()) {
            if (!truth.empty())
                channel.misses.push_back(name + ": nothing found");
        } else if (truth.count(got) != 0) {
            ++channel.right;
        } else {
            ++channel.wrong;
            channel.misses.push_back(name + ": wrong " + got);
        }
    };
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const CorpusSite& site = sites[i];
        judge(score.email, site.name, site.emails, found[i].email);
        judge(score.whatsapp, site.name,
              site.whatsapp.empty() ? std::set<std::string>{} : std::set<std::string>{site.whatsapp},
              found[i].whatsapp);
    }
    return score;
}

}  // namespace korvante::testing
