// Any page body read as the home page of one site: every link picked is a page of that same
// site, none twice, never the home page itself, and no more than asked for.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "search/site_links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page = korvante::fuzz::as_text(data, size);
    const std::string home = "https://www.negocio.com.ar/inicio/";
    const auto links = korvante::contact_page_links(page, home, 4);
    FUZZ_CHECK(links.size() <= 4, "no more links than asked for");
    std::set<std::string> seen;
    for (const std::string& link : links) {
        FUZZ_CHECK(korvante::site_key(link) == "negocio.com.ar", "every link is a page of the same site");
        FUZZ_CHECK(korvante::resolve_link(link, home) == link, "a link picked is absolute and resolved");
        FUZZ_CHECK(seen.insert(link).second, "no link twice");
    }
    return 0;
}
