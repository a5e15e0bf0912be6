/*
 * Tests the URL helpers behind the site reader. site_key reduces a URL to one key per site.
 * resolve_link resolves an href against a page address and gives nothing for links that cannot be
 * fetched. contact_page_links picks a limited number of same-site links, contact pages first.
 * channel_of_listing_site turns a listing URL that is itself a social or chat link into the
 * channel it names.
 */
#include "search/site_links.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvante {
namespace {

using Links = std::vector<std::string>;

TEST(SiteKey, OneSiteWithOrWithoutWwwOverHttpOrHttps) {
    const struct {
        const char* url;
        const char* key;
    } cases[] = {
        {"http://www.Negocio.com.ar/", "negocio.com.ar"},
        {"https://negocio.com.ar:443/contacto?x=1#y", "negocio.com.ar"},
        {"http://negocio.com.ar:80", "negocio.com.ar"},
        {"http://127.0.0.1:8080/a", "127.0.0.1:8080"},
        {"https://user@tienda.negocio.com.ar/", "tienda.negocio.com.ar"},
        {"ftp://negocio.com.ar/", ""},
        {"negocio.com.ar", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(site_key(c.url), c.key) << c.url;
}

// The base lies in /servicios/, so contacto.html lands there, ../ climbs one level and a bare
// query replaces only the base's query. Results lose their fragment, and scheme and host are
// lowercased while the path keeps its case.
TEST(ResolveLink, AsABrowserWould) {
    const std::string base = "https://www.negocio.com.ar/servicios/index.html?x=1";
    const struct {
        const char* href;
        std::optional<std::string> expected;
    } cases[] = {
        {"/contacto", "https://www.negocio.com.ar/contacto"},
        {"contacto.html", "https://www.negocio.com.ar/servicios/contacto.html"},
        {"../nosotros/#equipo", "https://www.negocio.com.ar/nosotros/"},
        {"./a/../b", "https://www.negocio.com.ar/servicios/b"},
        {"//negocio.com.ar/legales", "https://negocio.com.ar/legales"},
        {" HTTP://Otro.com/Contacto ", "http://otro.com/Contacto"},
        {"?page=2", "https://www.negocio.com.ar/servicios/index.html?page=2"},
        {"#contacto", std::nullopt},
        {"mailto:ventas@negocio.com.ar", std::nullopt},
        {"tel:+543415550110", std::nullopt},
        {"javascript:void(0)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_link(c.href, base), c.expected) << c.href;
    // A base with no scheme cannot anchor even an absolute path, so nothing resolves.
    EXPECT_EQ(resolve_link("/contacto", "negocio.com.ar"), std::nullopt);
}

// In the fourth case five candidates are found with a limit of 4. contact-us is ranked first, and
// legales, the last of the rest in page order, is cut.
TEST(ContactPageLinks, PicksTheSitesContactPagesFirst) {
    const std::string home = "http://www.negocio.com.ar/";
    const struct {
        const char* page;
        Links expected;
    } cases[] = {
        // By path or by text, whatever the case and the accents; contact pages first.
        {"<a href=\"/privacidad\">Privacidad</a><a href=\"/quienes-somos/\">Nosotros</a>"
         "<A HREF='/Cont%C3%A1ctenos'>x</A>",
         {"http://www.negocio.com.ar/Cont%C3%A1ctenos", "http://www.negocio.com.ar/quienes-somos/",
          "http://www.negocio.com.ar/privacidad"}},
        {"<a class=\"menu\" href=\"/pagina-3\"><span>CONTÁCTENOS</span></a><a href=\"/p4\">Quiénes Somos</a>",
         {"http://www.negocio.com.ar/pagina-3", "http://www.negocio.com.ar/p4"}},
        // The same site under https and without "www."; never another site, the page itself,
        // a file or a mail link; each page once.
        {"<a href=\"https://negocio.com.ar/contacto\">a</a><a href=\"http://www.negocio.com.ar/contacto/\">b</a>"
         "<a href=\"https://agencia.com/contacto\">c</a><a href=\"/\">Contacto</a>"
         "<a href=\"/legales.pdf\">Legales</a><a href=\"mailto:x@negocio.com.ar\">Contacto</a>",
         {"https://negocio.com.ar/contacto"}},
        // Only as many as asked for.
        {"<a href=/about>1</a><a href=/empresa>2</a><a href=/aviso-legal>3</a><a href=/legales>4</a>"
         "<a href=/contact-us>5</a>",
         {"http://www.negocio.com.ar/contact-us", "http://www.negocio.com.ar/about",
          "http://www.negocio.com.ar/empresa", "http://www.negocio.com.ar/aviso-legal"}},
        {"<a href=\"/productos\">Productos</a><a>Contacto</a><abbr href=\"/contacto\">", {}},
    };
    // In the last case /productos matches neither by path nor by text, an <a> with no href gives
    // no link, and an href on a non-anchor tag is ignored.
    for (const auto& c : cases) EXPECT_EQ(contact_page_links(c.page, home, 4), c.expected) << c.page;
}

// The page is two hundred thousand unterminated anchor starts around one complete contact link.
// The test expects that link exactly once, so the scan must go past the junk and give the repeats
// no second entry.
TEST(ContactPageLinks, HostilePagesAreScannedWhole) {
    std::string page;
    for (int i = 0; i < 100000; ++i) page += "<a href=/x ";
    page += "><a href=\"/contacto\">c</a>";
    for (int i = 0; i < 100000; ++i) page += "<a href=\"/contacto\" ";
    EXPECT_EQ(contact_page_links(page, "http://n.com/", 4), Links{"http://n.com/contacto"});
}

// The expected values show the field order: email, Instagram, Facebook, WhatsApp. Instagram gains
// a leading @ and loses its query, and WhatsApp numbers gain a +. A wa.me number that is not
// accepted gives an empty ScrapeResult rather than nullopt, so the site is still not fetched. Any
// other host, including one only ending in instagram.com, gives nullopt.
TEST(ChannelOfListingSite, AProfileOrChatLinkIsTheChannelItself) {
    const struct {
        const char* url;
        std::optional<ScrapeResult> expected;
    } cases[] = {
        {"https://www.instagram.com/panaderia.sol/", ScrapeResult{"", "@panaderia.sol", "", ""}},
        {"http://instagram.com/panaderia.sol?igshid=abc", ScrapeResult{"", "@panaderia.sol", "", ""}},
        {"https://m.facebook.com/PanaderiaSol/", ScrapeResult{"", "", "PanaderiaSol", ""}},
        {"https://wa.me/5493415550110", ScrapeResult{"", "", "", "+5493415550110"}},
        {"https://api.whatsapp.com/send?phone=543415550110", ScrapeResult{"", "", "", "+543415550110"}},
        {"https://wa.me/123", ScrapeResult{}},
        {"https://linktr.ee/panaderia.sol", std::nullopt},
        {"https://panaderiasol.com.ar/", std::nullopt},
        {"https://notinstagram.com/x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(channel_of_listing_site(c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace korvante
