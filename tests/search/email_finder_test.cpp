#include "search/email_finder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvante {
namespace {

using Emails = std::vector<std::string>;

TEST(FindEmails, DecodesTheFormsSitesHideAddressesIn) {
    const struct {
        const char* page;
        Emails expected;
    } cases[] = {
        // mailto: percent escapes decoded, the subject dropped (its own "@" too), several addresses.
        {"<a href=\"mailto:ventas%40panaderia.com.ar?subject=Consulta%20hola%40otro.com\">",
         {"ventas@panaderia.com.ar"}},
        {"<a href='MAILTO:ana@estudio.com.ar,%20pablo@estudio.com.ar'>",
         {"ana@estudio.com.ar", "pablo@estudio.com.ar"}},
        // Character references, decimal, hexadecimal and named.
        {"info&#64;empresa.com.ar", {"info@empresa.com.ar"}},
        {"info&#x40;taller&#46;com", {"info@taller.com"}},
        {"ventas&commat;libreria&period;com", {"ventas@libreria.com"}},
        // Cloudflare's e-mail protection, as attribute and as link.
        {"<span class=\"__cf_email__\" data-cfemail=\"5a2c3f342e3b291a2a3b343b3e3f28333b7729353674393537743b28\">"
         "[email&#160;protected]</span>",
         {"ventas@panaderia-sol.com.ar"}},
        {"<a href=\"/cdn-cgi/l/email-protection#31595e5d5071575443435445544358501f525e5c\">", {"hola@ferreteria.com"}},
        // JSON-LD, with the escapes of inline JSON.
        {R"({"@type":"LocalBusiness","email":"mailto:contacto\u0040optica.com.ar"})", {"contacto@optica.com.ar"}},
        {R"({"email":"\u003Eturnos@clinica.com"})", {"turnos@clinica.com"}},
        // Spelled out, with or without spaces inside the brackets.
        {"Escribinos: consultas (arroba) vivero (punto) com (punto) ar", {"consultas@vivero.com.ar"}},
        {"maria[at]estudio[dot]com", {"maria@estudio.com"}},
        {"juan ( at ) bodega ( dot ) com . ar y más", {"juan@bodega.com"}},
        {"pedidos [arroba] pizzeria [punto] com", {"pedidos@pizzeria.com"}},
        // Spelled-out words that give no valid address give nothing.
        {"Abrimos (at) 9 hs (punto) final", {}},
        {"ventas (arroba) (punto) com", {}},
        // Placeholders, services, form samples and file names are no business's address.
        {"juan@example.com a@sub.example.org x@tudominio.com.ar", {}},
        {"abc123@o45.ingest.sentry.io 9f8e@sentry-next.wixpress.com", {}},
        {"tuemail@gmail.com nombre@negocio.com", {}},
        {"logo@2x.png bootstrap@5.3.min.js font@1.0.woff", {}},
        {"notexample.com@x.com real@ejemplos.com.ar", {"notexample.com@x.com", "real@ejemplos.com.ar"}},
        // Malformed domains and local parts.
        {"a@-x.com b@x-.com c@x..com d.@x.com .e@x.com", {"e@x.com"}},
        // Each address once, whatever its case, in page order; leftover punctuation cut.
        {"Ventas@Fabrica.com.ar -- ventas@fabrica.com.ar, -otro@fabrica.com.ar",
         {"Ventas@Fabrica.com.ar", "otro@fabrica.com.ar"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_emails(c.page), c.expected) << "page: " << c.page;
    }
}

TEST(FindEmails, HostilePagesAreScannedWhole) {
    std::string page;
    for (const std::string unit : {"&#", "\\u00", "(arroba)", "mailto:", "data-cfemail=", "(", "&amp;"}) {
        for (int i = 0; i < 40000; ++i) page += unit;
    }
    page += " final@negocio.com.ar ";
    EXPECT_EQ(find_emails(page), Emails{"final@negocio.com.ar"});
}

TEST(PlaceholderDomain, CoversSubdomainsOnly) {
    const struct {
        const char* domain;
        bool placeholder;
    } cases[] = {
        {"example.com", true},  {"EXAMPLE.COM", true}, {"mail.example.com", true}, {"myexample.com", false},
        {"wixpress.com", true}, {"sentry.io", true},   {"negocio.com.ar", false},  {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_placeholder_domain(c.domain), c.placeholder) << c.domain;
}

}  // namespace
}  // namespace korvante
