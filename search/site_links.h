#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/site_scraper.h"

namespace korvante {

// The parts of an http or https address that tell sites and pages apart.
struct UrlParts {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // lower case, without user info
    std::string port;    // as written; "" for the scheme's own
    std::string path;    // from the first "/" up to "?" or "#"; "/" when none is written
    std::string query;   // from "?" up to "#", "?" included; "" for none
};

// Nothing for an address that is not http or https or has no host.
std::optional<UrlParts> split_url(std::string_view url);

// What tells one site from another: the host without a leading "www.", and the port when it
// is not the scheme's own. "http://www.x.com.ar/" and "https://x.com.ar/contacto" are one
// site. "" for an address that split_url does not take.
std::string site_key(std::string_view url);

// The absolute address `href` (as an <a> tag writes it) leads to from the page at `base`:
// absolute, scheme-relative ("//host/..."), root-relative and relative links; nothing for
// other schemes (mailto:, tel:, javascript:), for a link to a spot of the same page ("#x")
// and when `base` is no http(s) address. The fragment is dropped.
std::optional<std::string> resolve_link(std::string_view href, std::string_view base);

// The text as compared with words: ASCII letters in lower case, the accented Spanish letters
// without their accent, percent escapes decoded, and spaces and "_" written as "-".
std::string folded_for_match(std::string_view text);

// The pages of the site of `page_url` worth reading for its contact details: links whose
// path or text holds a contact word (contacto, contactanos, contáctenos, contact), then an
// about word (nosotros, quienes-somos, empresa, about), then a legal one (aviso-legal,
// legales, privacidad), in page order within each group. Only pages of the same site, none
// twice, never the page itself, at most `max_links`. Linear in the size of the page.
std::vector<std::string> contact_page_links(std::string_view page, std::string_view page_url, std::size_t max_links);

// A listing's "web site" that is a channel rather than a site: an Instagram profile, a
// Facebook page or a WhatsApp link give that channel (the WhatsApp number as whatsapp_e164
// reads it) and are not read as a site. Nothing for any other address.
std::optional<ScrapeResult> channel_of_listing_site(std::string_view url);

}  // namespace korvante
