#include "search/site_links.h"

#include <array>
#include <unordered_set>

#include "search/text_util.h"
#include "search/whatsapp_finder.h"

namespace korvante {

namespace {

// ASCII only: the bytes of UTF-8 letters pass unchanged, so lowering keeps every position, which
// attribute relies on.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}
// -1 marks a non-hex character, which leaves a "%" undecoded in folded_for_match.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

std::string default_port(std::string_view scheme) {
    return scheme == "https" ? "443" : "80";
}

// Links are looked at by their path and their text; these words mark the pages that hold
// contact details, in the order they are worth reading.
constexpr std::array<std::array<std::string_view, 5>, 3> PAGE_WORDS = {{
    {"contact", "", "", "", ""},
    {"nosotros", "quienes-somos", "quienessomos", "empresa", "about"},
    {"aviso-legal", "legales", "privacidad", "", ""},
}};

// Suffixes of files that are no page.
constexpr std::string_view FILE_SUFFIXES[] = {".pdf",  ".jpg", ".jpeg", ".png",  ".gif",
                                              ".webp", ".zip", ".doc",  ".docx", ".mp4"};

// How far the text of a link is looked at: a menu entry's words come first.
constexpr std::size_t LINK_TEXT_LIMIT = 400;
// A longer opening tag is no menu link; the bound keeps the scan linear.
constexpr std::size_t TAG_LIMIT = 2048;

// Returns the first group with a matching word, so priority follows PAGE_WORDS:
// "/contacto-nosotros" is group 0 through "contact". Empty entries only pad the rows and are
// skipped; -1 when nothing matches.
int page_group(std::string_view folded) {
    for (std::size_t group = 0; group < PAGE_WORDS.size(); ++group) {
        for (const std::string_view word : PAGE_WORDS[group]) {
            if (!word.empty() && folded.find(word) != std::string_view::npos)
                return static_cast<int>(group);
        }
    }
    return -1;
}

// The value of attribute `name` inside the tag text `tag` (from after "<a" up to ">").
std::string_view attribute(std::string_view tag, std::string_view name) {
    // Searched on a lowered copy but sliced from tag: both have the same length, so positions
    // agree and the value keeps its case.
    const std::string low = lowered(tag);
    std::size_t from = 0;
    while (true) {
        const std::size_t hit = low.find(name, from);
        if (hit == std::string_view::npos)
            return {};
        from = hit + 1;
        // A name must follow whitespace, so "data-href" is not taken for "href"; tag starts with
        // the space after "<a", which lets a first attribute match at 0.
        if (hit > 0 && !is_space(tag[hit - 1]))
            continue;
        std::size_t i = hit + name.size();
        while (i < tag.size() && is_space(tag[i])) ++i;
        // A name not followed by "=", such as a word in another value, is passed over and the
        // search goes on.
        if (i >= tag.size() || tag[i] != '=')
            continue;
        ++i;
        while (i < tag.size() && is_space(tag[i])) ++i;
        if (i >= tag.size())
            return {};
        // A quoted value ends at the same quote: ` class="x" href='/contacto'` gives "/contacto";
        // an unclosed quote gives an empty view, which the caller skips.
        if (tag[i] == '"' || tag[i] == '\'') {
            const std::size_t end = tag.find(tag[i], i + 1);
            return end == std::string_view::npos ? std::string_view() : tag.substr(i + 1, end - i - 1);
        }
        std::size_t end = i;
        while (end < tag.size() && !is_space(tag[end])) ++end;
        return tag.substr(i, end - i);
    }
}

// The visible words of a link's content: tags left out.
std::string link_text(std::string_view content) {
    std::string text;
    bool in_tag = false;
    // Every byte between "<" and ">" is dropped, so `<b>Contacto</b>` gives "Contacto"; a "<" with
    // no ">" drops the rest.
    for (const char c : content) {
        if (c == '<')
            in_tag = true;
        else if (c == '>')
            in_tag = false;
        else if (!in_tag)
            text += c;
    }
    return text;
}

std::string without_trailing_slash(std::string url) {
    // A lone "/" is kept, so the root path never becomes empty.
    if (url.size() > 1 && url.back() == '/')
        url.pop_back();
    return url;
}

// "a/b/../c" and "./" resolved the way a browser does for a path that starts with "/".
std::string normalized_path(std::string_view path) {
    std::vector<std::string_view> parts;
    // Starts at 1 to skip the leading "/"; a ".." above the root is dropped, and empty segments
    // from "//" are kept.
    std::size_t begin = 1;
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(begin, end - begin);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (part != ".") {
            parts.push_back(part);
        }
        begin = end + 1;
    }
    std::string out;
    for (const std::string_view part : parts) {
        out += '/';
        out += part;
    }
    // A path that names a directory keeps its final "/": "/a/b/.." leaves parts [a] and ends as
    // "/a/", and "/.." gives "/".
    if (out.empty() || path.ends_with('/') || path.ends_with("/.") || path.ends_with("/.."))
        out += out.ends_with('/') ? "" : "/";
    return out;
}

std::string joined(const UrlParts& parts) {
    // UrlParts holds no fragment, so joined URLs carry none; the port appears only when split_url
    // kept a non-default one.
    std::string url = parts.scheme + "://" + parts.host;
    if (!parts.port.empty())
        url += ":" + parts.port;
    return url + parts.path + parts.query;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
    url = trim_ascii(url);
    UrlParts parts;
    if (starts_with_ignoring_case(url, "https://")) {
        parts.scheme = "https";
        url.remove_prefix(8);
    } else if (starts_with_ignoring_case(url, "http://")) {
        parts.scheme = "http";
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    const std::size_t authority_end = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, authority_end);
    std::string_view rest = authority_end == std::string_view::npos ? std::string_view() : url.substr(authority_end);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (const std::size_t colon = authority.rfind(':');
        colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        host = authority.substr(0, colon);
        parts.port = std::string(authority.substr(colon + 1));
        if (parts.port == default_port(parts.scheme))
            parts.port.clear();
    }
    if (host.empty())
        return std::nullopt;
    parts.host = lowered(host);
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    const std::size_t query = rest.find('?');
    parts.path = std::string(rest.substr(0, query));
    if (query != std::string_view::npos)
        parts.query = std::string(rest.substr(query));
    if (parts.path.empty())
        parts.path = "/";
    return parts;
}

std::string site_key(std::string_view url) {
    const std::optional<UrlParts> parts = split_url(url);
    if (!parts)
        return {};
    std::string host = parts->host;
    if (host.starts_with("www."))
        host.erase(0, 4);
    return parts->port.empty() ? host : host + ":" + parts->port;
}

std::optional<std::string> resolve_link(std::string_view href, std::string_view base) {
    href = trim_ascii(href);
    const std::optional<UrlParts> from = split_url(base);
    if (!from || href.empty() || href.starts_with('#'))
        return std::nullopt;
    if (starts_with_ignoring_case(href, "http://") || starts_with_ignoring_case(href, "https://")) {
        const std::optional<UrlParts> to = split_url(href);
        if (!to)
            return std::nullopt;
        UrlParts parts = *to;
        parts.path = normalized_path(parts.path);
        return joined(parts);
    }
    // A protocol-relative "//host/path" takes the base's scheme and is then resolved as an
    // absolute link.
    if (href.starts_with("//"))
        return resolve_link(from->scheme + ":" + std::string(href), base);
    // Any other scheme ("mailto:", "tel:", "javascript:", "whatsapp:") before the first "/".
    const std::size_t colon = href.find(':');
    if (colon != std::string_view::npos && colon < href.find_first_of("/?#"))
        return std::nullopt;

    UrlParts parts = *from;
    std::string_view link = href.substr(0, href.find('#'));
    const std::size_t query = link.find('?');
    const std::string_view path = link.substr(0, query);
    parts.query = query == std::string_view::npos ? "" : std::string(link.substr(query));
    if (path.empty()) {
        // "?x": the same path with another query.
    } else if (path.starts_with('/')) {
        parts.path = normalized_path(path);
    } else {
        const std::string directory = from->path.substr(0, from->path.rfind('/') + 1);
        parts.path = normalized_path(directory + std::string(path));
    }
    return joined(parts);
}

std::string folded_for_match(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Percent escapes are decoded first, so the accent folding below sees the raw UTF-8 bytes;
        // a "%" not followed by two hex digits is copied as it is.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const auto c = static_cast<unsigned char>(decoded[i]);
        if (c == 0xC3 && i + 1 < decoded.size()) {
            // The accented letters of Spanish in UTF-8, capital or not: C3 followed by the
            // Latin-1 code point's low six bits.
            const auto next = static_cast<unsigned char>(decoded[i + 1]) | 0x20U;
            char plain = 0;
            switch (next) {
                case 0xA1:
                    plain = 'a';
                    break;
                case 0xA9:
                    plain = 'e';
                    break;
                case 0xAD:
                    plain = 'i';
                    break;
                case 0xB3:
                    plain = 'o';
                    break;
                case 0xBA:
                case 0xBC:
                    plain = 'u';
                    break;
                case 0xB1:
                    plain = 'n';
                    break;
                default:
                    break;
            }
            if (plain != 0) {
                out += plain;
                ++i;
                continue;
            }
        }
        // Spaces and "_" become "-" to match the hyphenated words of PAGE_WORDS: "Quiénes Somos"
        // folds to "quienes-somos".
        if (is_space(decoded[i]) || decoded[i] == '_')
            out += '-';
        else
            out += lower(decoded[i]);
    }
    return out;
}

std::vector<std::string> contact_page_links(std::string_view page, std::string_view page_url, std::size_t max_links) {
    const std::string site = site_key(page_url);
    if (site.empty() || max_links == 0)
        return {};
    std::array<std::vector<std::string>, PAGE_WORDS.size()> groups;
    // Pages are told apart by path and query: the site is one under http and https, with and
    // without "www.".
    const auto page_of = [](const UrlParts& parts) { return without_trailing_slash(parts.path) + parts.query; };
    // split_url cannot fail here, since site_key gave a key; seeding seen with the page itself
    // keeps links back to it out.
    std::unordered_set<std::string> seen{page_of(*split_url(page_url))};
    std::size_t tag_end = 0;  // the first ">" at or after the current tag; only moves forward
    std::size_t i = 0;
    while (i + 2 < page.size()) {
        const std::size_t open = page.find('<', i);
        if (open == std::string_view::npos || open + 2 >= page.size())
            break;
        i = open + 1;
        // Only "<a" followed by whitespace opens a candidate, so "<abbr" and a bare "<a>" are
        // skipped; i already points past "<" for the next find.
        if (lower(page[open + 1]) != 'a' || !is_space(page[open + 2]))
            continue;
        // The found ">" is reused while it still lies ahead, so a run of "<a " with no ">" is not
        // searched again for each one; no ">" at all ends the scan.
        if (tag_end <= open) {
            tag_end = page.find('>', open);
            if (tag_end == std::string_view::npos)
                break;
        }
        if (tag_end - open > TAG_LIMIT)
            continue;
        const std::string_view tag = page.substr(open + 2, tag_end - open - 2);
        const std::string_view href = attribute(tag, "href");
        if (href.empty())
            continue;
        // At most LINK_TEXT_LIMIT bytes after the tag, cut at the first "</a" in any case; with no
        // closing tag the whole window is used.
        const std::string_view content = page.substr(tag_end + 1, LINK_TEXT_LIMIT);
        const std::string_view text = content.substr(0, lowered(content).find("</a"));
        const std::optional<std::string> target = resolve_link(href, page_url);
        if (!target || site_key(*target) != site)
            continue;
        const UrlParts parts = *split_url(*target);
        const std::string folded_path = folded_for_match(parts.path);
        bool file = false;
        for (const std::string_view suffix : FILE_SUFFIXES) file = file || folded_path.ends_with(suffix);
        if (file)
            continue;
        // The path decides first and the visible text only when the path matches no group:
        // "/p?id=4" with the text "Contacto" goes to group 0.
        int group = page_group(folded_path);
        if (group < 0)
            group = page_group(folded_for_match(link_text(text)));
        // Only matching links enter seen, keyed by path without trailing slash plus query, so
        // "/contacto/" and "/contacto" count once.
        if (group < 0 || !seen.insert(page_of(parts)).second)
            continue;
        auto& links = groups[static_cast<std::size_t>(group)];
        if (links.size() < max_links)
            links.push_back(*target);
    }
    std::vector<std::string> picked;
    // Groups are emptied in priority order until max_links: with max_links 2, one contact link and
    // three "nosotros" links give the contact link and the first "nosotros" one.
    for (const auto& links : groups) {
        for (const auto& link : links) {
            if (picked.size() < max_links)
                picked.push_back(link);
        }
    }
    return picked;
}

std::optional<ScrapeResult> channel_of_listing_site(std::string_view url) {
    // A URL that whatsapp_of_link turns into a number is answered before any host check.
    if (const std::optional<std::string> number = whatsapp_of_link(url)) {
        ScrapeResult result;
        result.whatsapp = *number;
        return result;
    }
    const std::optional<UrlParts> parts = split_url(url);
    if (!parts)
        return std::nullopt;
    std::string host = parts->host;
    // Only the first matching prefix is removed, so "m.facebook.com" becomes "facebook.com".
    for (const std::string_view prefix : {"www.", "m.", "web.", "mobile."}) {
        if (host.starts_with(prefix)) {
            host.erase(0, prefix.size());
            break;
        }
    }
    const bool instagram = host == "instagram.com";
    const bool facebook = host == "facebook.com" || host == "fb.com";
    if (host == "wa.me" || host == "api.whatsapp.com")
        return ScrapeResult{};  // a WhatsApp link without a usable number: nothing to read there
    // nullopt for every other host; a value, even an empty one, for the hosts handled here.
    if (!instagram && !facebook)
        return std::nullopt;
    std::string_view path = parts->path;
    // split_url always gives a path that starts with "/", so dropping one byte leaves the
    // segments.
    path.remove_prefix(1);
    const std::string_view segment = path.substr(0, path.find('/'));
    ScrapeResult result;
    if (!segment.empty()) {
        if (instagram)
            result.instagram = "@" + std::string(segment);
        else
            result.facebook = std::string(segment);
    }
    return result;
}

}  // namespace korvante
