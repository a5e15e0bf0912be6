/*
 * Tests SiteReading, the step-by-step reader of one business site. The caller takes addresses from
 * next_request, feeds each answer back through page_read, and reads report once next_request gives
 * nothing. walk drives that loop against a scripted site, answer and failure build the two kinds
 * of outcome a page can have, and LoopbackSites serves real pages for extract_info_from_url and
 * fetch_places. The cases cover when reading stops, how many pages and short links it may ask for,
 * pages that fail or leave the site, and addresses shared by several sites.
 */
#include "search/site_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "search/places_client.h"
#include "tests/support/fake_places.h"
#include "tests/support/gate.h"
#include "tests/support/loopback_server.h"

namespace korvante {
namespace {

using testing::LoopbackServer;
using Strings = std::vector<std::string>;

HttpOutcome answer(std::string body, std::string url = "", long status = 200, std::string redirect = "") {
    HttpOutcome outcome;
    outcome.response.status = status;
    outcome.response.body = std::move(body);
    outcome.response.url = std::move(url);
    outcome.response.redirect_url = std::move(redirect);
    return outcome;
}

// No response at all, only a connect error, as an unreachable host would give.
HttpOutcome failure() {
    HttpOutcome outcome;
    outcome.error = std::make_exception_ptr(HttpConnectError("sin conexión"));
    return outcome;
}

// Walks a reading through the pages of `site` (path -> outcome; a path not there fails to
// connect) and returns the addresses requested, in order.
Strings walk(SiteReading& reading, const std::function<HttpOutcome(const std::string& url)>& site) {
    Strings requested;
    while (const std::optional<HttpRequest> request = reading.next_request()) {
        requested.push_back(request->url);
        reading.page_read(site(request->url));
        // The cap of 20 keeps a reader that never ends its loop from hanging the test; every
        // expectation here stays well below it.
        if (requested.size() > 20)
            break;
    }
    return requested;
}

// The home page carries an agency address in its footer and links three pages. Contacto and
// nosotros are ranked ahead of legales, and the reading ends once an address on the site's own
// domain and a WhatsApp number are both in.
TEST(SiteReading, ReadsContactPagesUntilTheSitesOwnAddressAndWhatsAppAreIn) {
    SiteReading reading("https://www.panaderia.com.ar/", ScrapeOptions{});
    const Strings requested = walk(reading, [](const std::string& url) {
        if (url == "https://www.panaderia.com.ar/") {
            return answer(
                "<footer>Diseño: info@agencia-web.com.ar</footer><a href=\"/legales\">Legales</a>"
                "<a href=\"/contacto\">Contacto</a><a href=\"/nosotros\">Nosotros</a>",
                url);
        }
        if (url.ends_with("/contacto"))
            return answer("pedidos@gmail.com <a href=\"https://wa.me/5493415550110\">WhatsApp</a>", url);
        if (url.ends_with("/nosotros"))
            return answer("hola&#64;panaderia.com.ar", url);
        return answer("legales@panaderia.com.ar", url);
    });
    // The legal page is never asked for: the own address and the WhatsApp number were in.
    EXPECT_EQ(requested, (Strings{"https://www.panaderia.com.ar/", "https://www.panaderia.com.ar/contacto",
                                  "https://www.panaderia.com.ar/nosotros"}));
    const SiteReport report = reading.report();
    // The site's own domain ranks first and the footer's agency address last; the &#64; entity on
    // /nosotros is read as @.
    EXPECT_EQ(report.emails, (Strings{"hola@panaderia.com.ar", "pedidos@gmail.com", "info@agencia-web.com.ar"}));
    // found takes the top-ranked address and the WhatsApp number with a leading +.
    EXPECT_EQ(report.found, (ScrapeResult{"hola@panaderia.com.ar", "", "", "+5493415550110"}));
    EXPECT_EQ(report.site, "panaderia.com.ar");
    EXPECT_EQ(report.requests, 3);
}

TEST(SiteReading, TriesContactoOnceOnTheSiteTheHomePageEndedOn) {
    SiteReading reading("http://panaderia.com.ar", ScrapeOptions{});
    const Strings requested = walk(reading, [](const std::string& url) {
        if (url == "http://panaderia.com.ar")
            return answer("<a href=\"/productos\">Productos</a>", "https://www.panaderia.com.ar/inicio");
        return answer("no está", url, 404);
    });
    EXPECT_EQ(requested, (Strings{"http://panaderia.com.ar", "https://www.panaderia.com.ar/contacto"}));
}

// Every page links six contact-like paths, so only max_extra_pages limits the count: one home page
// plus that many extras, e.g. 2 gives 3.
TEST(SiteReading, NoMorePagesThanAllowed) {
    const struct {
        int max_extra_pages;
        std::size_t requests;
    } cases[] = {{0, 1}, {2, 3}, {4, 5}};
    for (const auto& c : cases) {
        ScrapeOptions options;
        options.max_extra_pages = c.max_extra_pages;
        SiteReading reading("https://n.com/", options);
        const Strings requested = walk(reading, [](const std::string& url) {
            return answer(
                "<a href=/contacto>1</a><a href=/contact>2</a><a href=/about>3</a><a href=/empresa>4</a>"
                "<a href=/legales>5</a><a href=/privacidad>6</a>",
                url);
        });
        EXPECT_EQ(requested.size(), c.requests) << c.max_extra_pages;
    }
}

// A connect failure or a 500 on the home page ends the reading after one request, even though the
// 500 body links a contact page.
TEST(SiteReading, ASiteThatCannotBeReadIsAskedNothingMore) {
    for (const HttpOutcome& home : {failure(), answer("<a href=/contacto>c</a>", "https://n.com/", 500)}) {
        SiteReading reading("https://n.com/", ScrapeOptions{});
        EXPECT_EQ(walk(reading, [&](const std::string&) { return home; }).size(), 1u);
        EXPECT_EQ(reading.report().found, ScrapeResult{});
    }
}

// The contact page answers from another host, so its address and wa.me link are discarded. The
// home page had neither, so nothing is found.
TEST(SiteReading, APageThatLeavesTheSiteGivesNothing) {
    SiteReading reading("https://n.com/", ScrapeOptions{});
    walk(reading, [](const std::string& url) {
        if (url == "https://n.com/")
            return answer("<a href=/contacto>c</a>", url);
        return answer("ventas@constructor-de-sitios.com https://wa.me/5493415550110", "https://constructor.com/x");
    });
    EXPECT_EQ(reading.report().found, ScrapeResult{});
}

// Requests for the short link go to wa_link_base, and only the first link on the page is followed.
// A redirect to api.whatsapp.com or a body linking wa.me gives the number, while a redirect
// elsewhere or a failure gives none.
TEST(SiteReading, AShortLinkIsResolvedWithOneRequestWhenNoPageGaveANumber) {
    ScrapeOptions options;
    options.wa_link_base = "http://cortos.test";
    const struct {
        HttpOutcome short_link;
        std::string expected;
    } cases[] = {
        {answer("", "", 301, "https://api.whatsapp.com/send?phone=5493415550110&text=Hola"), "+5493415550110"},
        {answer("<a href='https://wa.me/543415550110'>abrir</a>"), "+543415550110"},
        {answer("", "", 301, "https://example.com/"), ""},
        {failure(), ""},
    };
    for (const auto& c : cases) {
        SiteReading reading("https://n.com/", options);
        std::optional<HttpRequest> short_request;
        walk(reading, [&](const std::string& url) {
            if (url == "https://n.com/")
                return answer("<a href=\"https://wa.link/abc1\">WhatsApp</a> wa.link/otro", url);
            if (url.starts_with("http://cortos.test"))
                return c.short_link;
            return answer("", url, 404);
        });
        EXPECT_EQ(reading.report().found.whatsapp, c.expected);
        EXPECT_EQ(reading.report().requests, 3);  // home, /contacto, one short link
    }
    // When a page already gives a wa.me number, the short link is never resolved: only the home
    // page and the guessed /contacto are requested.
    SiteReading reading("https://n.com/", options);
    EXPECT_EQ(
        walk(reading, [](const std::string& url) { return answer("wa.link/abc1 https://wa.me/5493415550110", url); }),
        (Strings{"https://n.com/", "https://n.com/contacto"}));
}

// An Instagram profile as the listing site is answered from the URL alone, so next_request gives
// nothing from the start.
TEST(SiteReading, AListingSiteThatIsAChannelIsNotRequested) {
    SiteReading reading("https://www.instagram.com/panaderia.sol/", ScrapeOptions{});
    EXPECT_FALSE(reading.next_request().has_value());
    EXPECT_EQ(reading.report().found, (ScrapeResult{"", "@panaderia.sol", "", ""}));
    EXPECT_EQ(reading.report().requests, 0);
}

TEST(DropVendorAddresses, AnAddressOnThreeBusinessesSitesIsNoOnesOwn) {
    const auto report = [](std::string site, Strings emails) {
        SiteReport r;
        r.site = std::move(site);
        r.emails = std::move(emails);
        r.found.email = r.emails.empty() ? "" : r.emails.front();
        return r;
    };
    std::vector<SiteReport> reports = {
        report("a.com", {"info@agencia.com", "ventas@a.com"}),
        report("b.com", {"INFO@agencia.com"}),
        report("c.com", {"hola@c.com", "info@agencia.com"}),
        // The same business listed twice counts once; two sites are not yet a vendor.
        report("d.com", {"soporte@hosting.com"}),
        report("d.com", {"soporte@hosting.com"}),
        report("e.com", {"soporte@hosting.com"}),
    };
    std::vector<SiteReport*> all;
    for (auto& r : reports) all.push_back(&r);
    drop_vendor_addresses(all);
    const Strings expected_best[] = {{"ventas@a.com"},        {},
                                     {"hola@c.com"},          {"soporte@hosting.com"},
                                     {"soporte@hosting.com"}, {"soporte@hosting.com"}};
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].emails, expected_best[i]) << i;
        EXPECT_EQ(reports[i].found.email, expected_best[i].empty() ? "" : expected_best[i].front()) << i;
    }
}

// Real sites on loopback, each a site of its own (a port of its own).
class LoopbackSites {
public:
    // Each add starts its own LoopbackServer on a port of its own, so every site gets a distinct
    // site_key.
    void add(const std::string& home, const std::string& contacto) {
        auto server = std::make_unique<LoopbackServer>();
        server->server().Get("/", [home, this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content(home, "text/html");
        });
        server->server().Get("/contacto", [contacto, this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content(contacto, "text/html");
        });
        server->start();
        servers_.push_back(std::move(server));
    }
    std::string url(std::size_t i) const { return servers_.at(i)->url("/"); }
    // Counts requests to both paths across all sites; the handlers run on server threads, hence
    // atomic.
    std::atomic<int> hits{0};

private:
    std::vector<std::unique_ptr<LoopbackServer>> servers_;
};

TEST(SiteReadingOverHttp, TheContactPageAndItsShortLinkAreReadUnderTheSameRules) {
    LoopbackServer short_links;
    std::atomic<int> short_hits{0};
    short_links.server().Get("/abc1", [&](const httplib::Request&, httplib::Response& res) {
        ++short_hits;
        res.set_redirect("https://api.whatsapp.com/send?phone=5493415550110", 302);
    });
    short_links.start();
    LoopbackSites sites;
    sites.add("<p>Bienvenidos</p>", "ventas (arroba) taller (punto) com <a href=\"https://wa.link/abc1\">WA</a>");

    ScrapeOptions options;
    options.timeout_s = 5;
    options.wa_link_base = short_links.base_url();
    // Off the public internet nothing is asked for, neither the site nor the short link.
    EXPECT_EQ(extract_info_from_url(sites.url(0), options), ScrapeResult{});
    EXPECT_EQ(sites.hits.load(), 0);

    options.allow_local = true;
    // The home page links nothing, so /contacto is the guessed page. There "(arroba)" and
    // "(punto)" are read as an address, and the short link's redirect gives the number.
    EXPECT_EQ(extract_info_from_url(sites.url(0), options),
              (ScrapeResult{"ventas@taller.com", "", "", "+5493415550110"}));
    // Two hits: the home page and /contacto.
    EXPECT_EQ(sites.hits.load(), 2);
    EXPECT_EQ(short_hits.load(), 1);
}

TEST(SiteReadingOverHttp, ClosingTheAppStopsTheReadingOfAContactPage) {
    // Were a later page read without the stop token, the reading would end with the home
    // page's channels once the gate opens (or its time-out passes) instead of throwing.
    StopToken stop;
    testing::Gate gate;
    LoopbackServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<a href=\"/contacto\">Contacto</a> hola@negocio.com.ar", "text/html");
    });
    site.server().Get("/contacto", [&](const httplib::Request&, httplib::Response& res) {
        // The stop is raised while this request is in flight, and gate.wait holds the answer back,
        // so only the stop can end the reading.
        stop.request_stop();
        gate.wait();
        res.set_content("ventas@negocio.com.ar", "text/html");
    });
    site.start();
    ScrapeOptions options;
    options.timeout_s = 30;
    options.allow_local = true;
    options.stop = &stop;
    EXPECT_THROW(extract_info_from_url(site.url("/"), options), StopRequested);
    // Releases the blocked handler so the server thread can finish when the test ends.
    gate.open();
}

// A whole fetch_places over the fake Places service. The footer address is on three of four sites,
// so it is dropped from all three. The ferretería is left with no email, while the other sites
// keep their own addresses.
TEST(SiteReadingOverHttp, TheAgencyAddressInThreeFootersIsDroppedForAllThree) {
    testing::FakePlaces places;
    LoopbackSites sites;
    const std::string footer = "<footer>Sitio hecho por estudio@agenciaweb.com.ar</footer>";
    sites.add("<p>Panadería</p>" + footer, "pedidos@panaderia-sol.com.ar");
    sites.add("<p>Ferretería</p>" + footer, "<p>Llamanos</p>");
    sites.add("<p>Vivero</p>" + footer + " consultas@vivero.com.ar", "");
    sites.add("<p>Optica</p> turnos@optica.com.ar", "");
    std::vector<testing::FakeBusiness> list;
    for (std::size_t i = 0; i < 4; ++i) {
        list.push_back(testing::numbered_business(static_cast<int>(i)));
        list.back().website = sites.url(i);
    }
    places.set_businesses("Comercio en Rosario, Argentina", list);
    PlacesConfig cfg = testing::fake_places_config(places);

    const std::vector<Contact> contacts = fetch_places("Comercio", "Rosario", 30, {}, cfg);
    ASSERT_EQ(contacts.size(), 4u);
    EXPECT_EQ(contacts[0].email, "pedidos@panaderia-sol.com.ar");
    EXPECT_EQ(contacts[1].email, "");
    EXPECT_EQ(contacts[2].email, "consultas@vivero.com.ar");
    EXPECT_EQ(contacts[3].email, "turnos@optica.com.ar");
}

}  // namespace
}  // namespace korvante
