/*
 * Tests the site scraper at two levels: pulling an e-mail, an Instagram handle and a Facebook page
 * out of raw markup, and fetching a page over HTTP before scraping it. The e-mail choice is
 * checked against a hand-written model of the e-mail pattern on tens of thousands of random pages.
 * The fetch tests run against loopback servers whose routes cover status codes, redirects, slow,
 * trickling and oversized bodies, and a stop requested mid-request. A test fixture shares one
 * server, a gate that holds blocked handlers and the stop token among these tests.
 */
#include "search/site_scraper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "tests/support/closed_port.h"
#include "tests/support/gate.h"
#include "tests/support/loopback_server.h"
#include "tests/support/tls_loopback_server.h"

namespace korvante {

// gtest calls this to print a ScrapeResult in failure messages, so a mismatch shows all three
// fields.
void PrintTo(const ScrapeResult& r, std::ostream* os) {
    *os << "{email=\"" << r.email << "\", instagram=\"" << r.instagram << "\", facebook=\"" << r.facebook << "\"}";
}

namespace {

using testing::Gate;
using testing::LoopbackServer;

// Aggregate order is email, instagram, facebook, so this leaves both social fields empty.
ScrapeResult email_only(std::string email) {
    return {std::move(email), "", ""};
}

TEST(ExtractInfoFromText, PicksTheChannelsOutOfRawMarkup) {
    const struct {
        const char* page;
        ScrapeResult expected;
    } cases[] = {
        {"", {}},
        {"<a href=\"mailto:ventas@inmobiliaria.com\">Escribinos</a>", email_only("ventas@inmobiliaria.com")},
        {"Contacto: estudio.juridico@abogados.com.ar.", email_only("estudio.juridico@abogados.com.ar")},
        {"Mail: Info@Empresa.COM", email_only("Info@Empresa.COM")},
        // Entities and words are not decoded.
        {"info&#64;empresa.com info [at] empresa.com", {}},
        // Screen-scale image names match the pattern but give way to a real address.
        {"<img src=\"logo@2x.png\"> <p>hola@negocio.com.ar</p>", email_only("hola@negocio.com.ar")},
        {"<img src=\"logo@2x.png\"><img src=\"hero@3x.png\">", email_only("logo@2x.png")},
        {"a@2x.JPG b@2x.Webp c@1x.jpeg icon@2x.gif x@y.com", email_only("icon@2x.gif")},
        {"a@2x.PNG logo@2x.svg", email_only("logo@2x.svg")},
        {"bad@nodomain x@a.b ok@dominio.com", email_only("ok@dominio.com")},
        // Handles and pages end at the first character outside their class.
        {"https://www.instagram.com/mi.negocio_ok/", {"", "@mi.negocio_ok", ""}},
        {"https://instagram.com/p/CxYz123/", {"", "@p", ""}},
        {"https://www.facebook.com/profile.php?id=100012345", {"", "", "profile.php"}},
        {"<img src=\"https://www.facebook.com/tr?id=1&ev=PageView\">", {"", "", "tr"}},
        {"'https://m.facebook.com/Panaderia-La-Espiga'", {"", "", "Panaderia-La-Espiga"}},
        // Nothing before the domain is looked at; capitals are not the domain.
        {"https://notinstagram.com/abc", {"", "@abc", ""}},
        {"https://Instagram.com/abc https://FACEBOOK.COM/abc", {}},
        // A domain followed by nothing usable does not stop the search.
        {"instagram.com/?x instagram.com/real facebook.com/ facebook.com/pagina", {"", "@real", "pagina"}},
        {"<a href='mailto:a@b.co'>x</a> instagram.com/uno instagram.com/dos facebook.com/f1 facebook.com/f2",
         {"a@b.co", "@uno", "f1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_info_from_text(c.page), c.expected) << "page: " << c.page;
    }
}

// The e-mail pattern worked the way a backtracking regex engine works it: greedy parts,
// longest first, leftmost start, the search resuming where the previous match ended.
std::size_t regex_match_end_at(std::string_view t, std::size_t s) {
    // Only ASCII letters count, so bytes such as 0xff never fall in any class.
    auto in = [](char c, std::string_view extra, bool digits) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (digits && c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    };
    // Local part is [A-Za-z0-9._%+-], domain [A-Za-z0-9.-], and the top-level part letters only.
    auto local = [&](char c) { return in(c, "._%+-", true); };
    auto domain = [&](char c) { return in(c, ".-", true); };
    auto letter = [&](char c) { return in(c, "", false); };
    const std::size_t n = t.size();
    std::size_t i_max = s;
    while (i_max < n && local(t[i_max])) ++i_max;
    // Trying '@' positions from the rightmost back mirrors a greedy local part backing off. The
    // bound i > s demands at least one local character.
    for (std::size_t i = i_max; i > s; --i) {
        if (i >= n || t[i] != '@')
            continue;
        std::size_t j_max = i + 1;
        while (j_max < n && domain(t[j_max])) ++j_max;
        for (std::size_t j = j_max; j > i + 1; --j) {
            if (j >= n || t[j] != '.')
                continue;
            std::size_t k = j + 1;
            while (k < n && letter(t[k])) ++k;
            // k >= j + 3 means at least two letters after the dot.
            if (k >= j + 3)
                return k;
        }
    }
    return std::string_view::npos;
}

// Reference for which address the extractor must return: the first non-image match in
// left-to-right order, else the first image match, else empty.
std::string expected_email(std::string_view t) {
    // Works on a lowercased copy so the suffix test ignores case.
    auto is_image = [](std::string lower) {
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (std::string_view suffix : {".png", ".jpg", ".jpeg", ".webp"}) {
            if (lower.size() >= suffix.size() &&
                lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return true;
            }
        }
        return false;
    };
    std::string first;
    std::size_t pos = 0;
    while (pos < t.size()) {
        std::size_t start = pos;
        std::size_t end = std::string_view::npos;
        // Advances the start one byte at a time until some match begins there, as a regex search
        // does.
        for (; start < t.size(); ++start) {
            end = regex_match_end_at(t, start);
            if (end != std::string_view::npos)
                break;
        }
        if (end == std::string_view::npos)
            break;
        std::string match(t.substr(start, end - start));
        if (!is_image(match))
            return match;
        if (first.empty())
            first = match;
        // Resuming at the match end means candidates inside an already matched span are never
        // reconsidered.
        pos = end;
    }
    return first;
}

TEST(ExtractInfoFromText, EmailAgreesWithTheRegexOnRandomText) {
    // Alphabets dense in "@", "." and letters, so that matches, near-misses, image names and
    // overlapping candidates all turn up often.
    const std::string_view alphabets[] = {"ab1.@-_%+ Z\xff:", "aab..@@", "pngjw.@x2", "aZ.@-1", "a.@%", "eJPGpn.@"};
    // A fixed seed keeps every round reproducible, so a printed failing page reruns identically.
    std::mt19937 rng(20240611);
    int found = 0;
    for (int round = 0; round < 60000; ++round) {
        const std::string_view alphabet = alphabets[static_cast<std::size_t>(round) % std::size(alphabets)];
        // Pages are 0 to 23 characters long, so short and empty pages are covered.
        std::string page(rng() % 24, ' ');
        for (auto& c : page) c = alphabet[rng() % alphabet.size()];
        const std::string expected = expected_email(page);
        found += expected.empty() ? 0 : 1;
        // ASSERT stops at the first disagreement instead of reporting thousands of them.
        ASSERT_EQ(extract_info_from_text(page).email, expected) << "page: \"" << page << "\"";
    }
    EXPECT_GT(found, 3000);  // the alphabets really do produce addresses
}

TEST(ExtractInfoFromText, HostileAndBinaryPagesAreScannedWhole) {
    std::string binary;
    // The 4096 bytes are every byte value sixteen times over, NUL included.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i % 256);
    const std::string runs = std::string(200000, 'a') + std::string(200000, '@') + std::string(200000, '.') +
                             "a@a.a@a.a@a.a" + std::string(100000, '-');
    const std::string page = binary + runs + "\xc3\x28 correo@sitio.com.ar \xff\xfe instagram.com/al_final " + binary;

    EXPECT_EQ(extract_info_from_text(page), (ScrapeResult{"correo@sitio.com.ar", "@al_final", ""}));
    EXPECT_EQ(extract_info_from_text(runs), ScrapeResult{});
}

class SiteScraperTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = site.server();
        // Counts hits and records the User-Agent the scraper sent.
        s.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            seen_agent = req.get_header_value("User-Agent");
            res.set_content(HOME, "text/html");
        });
        // The body is always HOME, so an empty result for non-200 codes shows the status is
        // checked, not the content.
        s.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            res.status = std::stoi(req.matches[1]);
            res.set_content(HOME, "text/html");
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/", 301); });
        // Redirects to the fixture's local file, which holds an address and a handle, so any
        // non-empty result would show the file was read.
        s.Get("/to-file", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file://" + local_file.string(), 302);
        });
        // Blocks until the gate opens, so only the client's time-out can end the request.
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            gate.wait();
            res.set_content(HOME, "text/html");
        });
        s.Get("/closing", [this](const httplib::Request&, httplib::Response& res) {
            // Requests the stop while the request is in flight, then blocks, so the scraper must
            // notice the token rather than the response.
            stop.request_stop();
            gate.wait();
            res.set_content(HOME, "text/html");
        });
        s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            // 4 MiB of filler followed by a handle that must still be found, so the body cap lies
            // beyond 4 MiB.
            std::string body(4 << 20, 'x');
            body += " instagram.com/grande ";
            res.set_content(body, "text/html");
        });
        // Past the body cap: the start is scraped, the rest is never read.
        s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            // 8 MiB of filler follows the address, and the handle after it must not be found.
            std::string body = "ventas@grande.com.ar " + std::string(8 << 20, 'x') + " instagram.com/al_final ";
            res.set_content(body, "text/html");
        });
        // Never silent for long, never done: only a limit on the whole fetch ends it.
        s.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/html", [this](size_t offset, httplib::DataSink& sink) {
                // Each call waits 50 ms and ends the stream early if the gate opens. One 'x' per
                // call until offset 200 gives about 10 s before the address is written.
                if (gate.wait_for(0.05) || offset > 200)
                    return false;
                const std::string chunk = offset == 200 ? " tarde@sitio.com.ar " : "x";
                return sink.write(chunk.data(), chunk.size());
            });
        });
        s.Get("/binary", [](const httplib::Request&, httplib::Response& res) {
            std::string body;
            // Since 7 and 256 share no factor, the body passes through every byte value. The
            // octet-stream type and the invalid UTF-8 around the address must not stop the scan.
            for (int i = 0; i < 70000; ++i) body += static_cast<char>((i * 7) % 256);
            body += "\x80\xbf\xc0 ventas@fabrica.com.ar \xed\xa0\x80";
            res.set_content(body, "application/octet-stream");
        });
        // The port is only known after start, and the file name includes it to keep it distinct
        // per server.
        site.start();
        local_file =
            std::filesystem::temp_directory_path() / ("korvante_scrape_" + std::to_string(site.port()) + ".html");
        std::ofstream(local_file) << "privado@local.com instagram.com/local";
    }

    void TearDown() override {
        // Opening the gate first releases handlers still blocked in /slow, /closing or /trickle
        // before the server is stopped.
        gate.open();
        site.stop();
        std::filesystem::remove(local_file);
    }

    ScrapeResult scrape(const std::string& url, double timeout_s = 2.0) {
        ScrapeOptions options;
        options.timeout_s = timeout_s;
        options.stop = &stop;
        // Needed because the fixture server listens on 127.0.0.1.
        options.allow_local = true;
        return extract_info_from_url(url, options);
    }

    static constexpr const char* HOME =
        "<html><body><img src=\"/img/logo@2x.png\"><a href=\"mailto:info@inmobiliaria-sur.com.ar\">mail</a>"
        "<a href=\"https://www.instagram.com/inmo.sur/\">ig</a>"
        "<a href=\"https://www.facebook.com/InmobiliariaSur?ref=web\">fb</a></body></html>";
    const ScrapeResult home_result{"info@inmobiliaria-sur.com.ar", "@inmo.sur", "InmobiliariaSur"};

    LoopbackServer site;
    Gate gate;
    StopToken stop;
    std::atomic<int> hits{0};
    std::string seen_agent;
    std::filesystem::path local_file;
};

TEST_F(SiteScraperTest, ReadsThePageWithItsOwnUserAgent) {
    EXPECT_EQ(scrape(site.url("/")), home_result);
    EXPECT_EQ(seen_agent, "Mozilla/5.0 (KORVANTE/4.0)");
    // A 301 back to "/" is followed and yields the same page.
    EXPECT_EQ(scrape(site.url("/moved")), home_result);
}

TEST_F(SiteScraperTest, OnlyStatus200CountsAsAPage) {
    // Success codes other than 200 also give nothing.
    for (int status : {201, 203, 204, 404, 500}) {
        EXPECT_EQ(scrape(site.url("/status/" + std::to_string(status))), ScrapeResult{}) << status;
    }
    EXPECT_EQ(scrape(site.url("/status/200")), home_result);
}

TEST_F(SiteScraperTest, UnreadableSitesGiveNothing) {
    testing::UntrustedTlsServer tls_site;
    tls_site.server().Get(
        "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secreto@tls.com", "text/html"); });
    tls_site.start();

    // A redirect to a file, a file URL, a refused connection, and TLS with a certificate the
    // client does not accept.
    const std::string cases[] = {
        site.url("/to-file"),
        "file://" + local_file.string(),
        "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/",
        tls_site.url("/"),
    };
    for (const auto& url : cases) {
        EXPECT_EQ(scrape(url), ScrapeResult{}) << url;
    }
    // With a 0.2 s time-out the blocked /slow route gives nothing instead of hanging.
    EXPECT_EQ(scrape(site.url("/slow"), 0.2), ScrapeResult{});
}

TEST_F(SiteScraperTest, AddressesWithoutSchemeSendNothing) {
    // An empty string, and host:port/ with the scheme cut off.
    for (const std::string& url : {std::string(), site.url("/").substr(std::string("http://").size())}) {
        EXPECT_EQ(scrape(url), ScrapeResult{}) << url;
    }
    // Zero hits shows the request was never sent, not that it failed.
    EXPECT_EQ(hits.load(), 0);
}

TEST_F(SiteScraperTest, HugeAndBinaryBodiesAreSearched) {
    EXPECT_EQ(scrape(site.url("/huge")), (ScrapeResult{"", "@grande", ""}));
    EXPECT_EQ(scrape(site.url("/binary")), email_only("ventas@fabrica.com.ar"));
}

TEST_F(SiteScraperTest, ABodyPastTheCapIsScrapedUpToIt) {
    EXPECT_EQ(scrape(site.url("/endless")), email_only("ventas@grande.com.ar"));
}

TEST_F(SiteScraperTest, ASiteThatKeepsTricklingIsCutOffByTheTotalLimit) {
    // Bytes every 50 ms never trip the silence limit; with no limit on the whole fetch the
    // address written at the end would be found after about 10 s.
    ScrapeOptions options;
    // timeout_s limits silence between bytes; total_timeout_s limits the whole fetch.
    options.timeout_s = 2.0;
    options.total_timeout_s = 0.5;
    options.stop = &stop;
    options.allow_local = true;
    EXPECT_EQ(extract_info_from_url(site.url("/trickle"), options), ScrapeResult{});
}

TEST_F(SiteScraperTest, ClosingTheAppStopsAWaitingScrape) {
    // Were the stop swallowed like other failures, the call would return the page once the
    // gate opens (or nothing after the time-out) instead of throwing.
    EXPECT_THROW(scrape(site.url("/closing"), 30.0), StopRequested);
}

// The router's admin page behind a site that redirects there: the site is suggested by
// anyone, the page answers a plain GET.
TEST(SiteScraperAddresses, ALocalSiteOrRedirectIsReadOnlyWhenAllowed) {
    LoopbackServer admin;
    std::atomic<int> admin_hits{0};
    admin.server().Get("/admin", [&](const httplib::Request&, httplib::Response& res) {
        ++admin_hits;
        res.set_content("<a href='mailto:root@router.lan.ar'>x</a> instagram.com/router.admin", "text/html");
    });
    admin.start();
    LoopbackServer site;
    std::atomic<int> site_hits{0};
    site.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        ++site_hits;
        res.set_redirect(admin.url("/admin"), 302);
    });
    site.start();

    ScrapeOptions options;
    options.timeout_s = 2.0;
    // Without allow_local, both loopback URLs are refused before any request, as the zero hit
    // counts show.
    EXPECT_EQ(extract_info_from_url(site.url("/"), options), ScrapeResult{});
    EXPECT_EQ(extract_info_from_url(admin.url("/admin"), options), ScrapeResult{});
    EXPECT_EQ(site_hits.load(), 0);
    EXPECT_EQ(admin_hits.load(), 0);

    options.allow_local = true;
    // With allow_local the 302 is followed, and each server is hit exactly once.
    EXPECT_EQ(extract_info_from_url(site.url("/"), options), (ScrapeResult{"root@router.lan.ar", "@router.admin", ""}));
    EXPECT_EQ(site_hits.load(), 1);
    EXPECT_EQ(admin_hits.load(), 1);
}

}  // namespace
}  // namespace korvante
