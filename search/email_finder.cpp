/*
 * Pulls contact email addresses out of a fetched web page. find_emails first undoes HTML character
 * references and script escapes. It then writes out the forms sites use to hide addresses:
 * percent-encoded mailto links, Cloudflare's XOR-encoded data-cfemail and email-protection values,
 * and spelled-out signs such as "(arroba)" or "[dot]". The address pattern runs over that text.
 * Only matches that pass is_usable_email are kept, without case-insensitive duplicates, in page
 * order. is_usable_email checks the shape of the local part and domain, and then refuses file
 * names that look like addresses and anything matching the three sample tables.
 */
#include "search/email_finder.h"

#include <array>
#include <optional>
#include <unordered_set>

#include "search/site_scraper.h"
#include "search/text_util.h"

namespace korvante {

namespace {

// Domains where no business is reached: what templates and forms show as a sample, and the
// services whose own addresses sit in every page they serve (error trackers, site builders,
// shop platforms). One list, so a new one is added in one place.
constexpr std::string_view PLACEHOLDER_DOMAINS[] = {
    "example.com",      "example.org",
    "example.net",      "example.com.ar",
    "ejemplo.com",      "ejemplo.com.ar",
    "tudominio.com",    "tudominio.com.ar",
    "dominio.com",      "dominio.com.ar",
    "tuempresa.com",    "tuempresa.com.ar",
    "tusitio.com",      "tuweb.com",
    "midominio.com",    "yourdomain.com",
    "yoursite.com",     "domain.com",
    "email.com",        "test.com",
    "sentry.io",        "sentry-next.wixpress.com",
    "wixpress.com",     "wix.com",
    "wordpress.com",    "wordpress.org",
    "w3.org",           "schema.org",
    "godaddy.com",      "squarespace.com",
    "shopify.com",      "tiendanube.com",
    "nuvemshop.com.br", "jimdo.com",
    "webnode.com",      "hostinger.com",
    "cloudflare.com",   "google.com",
    "mailchimp.com",    "elementor.com",
};

// Local parts of the sample a contact form shows in its fields.
constexpr std::string_view PLACEHOLDER_LOCAL_PARTS[] = {
    "tuemail", "tucorreo", "tumail", "tu-email", "tu.email", "youremail", "your-email", "yourname", "nombre",
};

// Top-level parts that are file suffixes: names like "logo@2x.png" or "lib@1.2.min.js" match
// the address pattern.
constexpr std::string_view FILE_SUFFIXES[] = {
    "png", "jpg",  "jpeg", "gif",  "webp", "svg", "ico", "bmp",  "avif", "tif", "tiff", "js",   "mjs",  "css", "scss",
    "map", "json", "xml",  "html", "htm",  "php", "asp", "aspx", "pdf",  "mp3", "mp4",  "webm", "woff", "ttf", "eot",
};

// ASCII-only tests, independent of locale, so no byte of a UTF-8 sequence ever counts as a letter
// or digit.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
    return is_alpha(c) || is_digit(c);
}
// -1 marks a byte that is not a hex digit, and every caller tests for it.
int hex_value(char c) {
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

// The scanners use `length` to skip the whole escape in one step.
struct Decoded {
    char c;
    std::size_t length;  // of the escape in the page
};

// A character reference at the start of `text` ("&#64;", "&#x40;", "&commat;", ...) that
// stands for an ASCII character (or a no-break space, read as a space).
std::optional<Decoded> character_reference(std::string_view text) {
    // Every reference needs at least '&' and two more bytes, for example "&#5" or "&lt".
    if (text.size() < 3 || text[0] != '&')
        return std::nullopt;
    if (text[1] == '#') {
        const bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
        std::size_t i = hex ? 3 : 2;
        const std::size_t digits_begin = i;
        long value = 0;
        // Reading at most 7 digits bounds the value, so it cannot overflow.
        while (i < text.size() && i - digits_begin < 7) {
            const int digit = hex ? hex_value(text[i]) : (is_digit(text[i]) ? text[i] - '0' : -1);
            if (digit < 0)
                break;
            value = value * (hex ? 16 : 10) + digit;
            ++i;
        }
        if (i == digits_begin)
            return std::nullopt;
        // The semicolon is optional: "&#64" decodes to '@' just like "&#64;".
        if (i < text.size() && text[i] == ';')
            ++i;
        // A no-break space becomes a plain space, so it separates words the way a space does.
        if (value == 160)
            return Decoded{' ', i};
        // Zero and non-ASCII references stay as written: "&#233;" is copied unchanged.
        if (value <= 0 || value >= 128)
            return std::nullopt;
        return Decoded{static_cast<char>(value), i};
    }
    // Named references are matched together with their semicolon, as listed here.
    static constexpr std::array<std::pair<std::string_view, char>, 9> NAMED = {{
        {"&commat;", '@'},
        {"&period;", '.'},
        {"&amp;", '&'},
        {"&quot;", '"'},
        {"&apos;", '\''},
        {"&lt;", '<'},
        {"&gt;", '>'},
        {"&nbsp;", ' '},
        {"&sol;", '/'},
    }};
    for (const auto& [name, c] : NAMED) {
        if (starts_with_ignoring_case(text, name))
            return Decoded{c, name.size()};
    }
    return std::nullopt;
}

// "\u0040", "\x40" and "\/" at the start of `text`, for ASCII characters.
std::optional<Decoded> script_escape(std::string_view text) {
    if (text.size() < 2 || text[0] != '\\')
        return std::nullopt;
    if (text[1] == '/')
        return Decoded{'/', 2};
    const std::size_t digits = text[1] == 'u' || text[1] == 'U' ? 4 : (text[1] == 'x' ? 2 : 0);
    if (digits == 0 || text.size() < 2 + digits)
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 2; i < 2 + digits; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + digit;
    }
    // The ASCII-only limit matches character_reference.
    if (value <= 0 || value >= 128)
        return std::nullopt;
    return Decoded{static_cast<char>(value), 2 + digits};
}

// Bytes that close an attribute value or end a mailto address in the page.
bool ends_value(char c) {
    return c == '"' || c == '\'' || c == '<' || c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Cloudflare's obfuscation: the first byte (two hex digits) is the key, every later byte is
// a character of the address XOR the key.
std::string cloudflare_decoded(std::string_view hex) {
    std::string out;
    // Fewer than four digits hold a key but no character.
    if (hex.size() < 4)
        return out;
    // With key "0a", the pair "4a" gives 0x4a ^ 0x0a = 0x40, which is '@'. A trailing odd digit is
    // ignored by the loop bound.
    const int key = hex_value(hex[0]) * 16 + hex_value(hex[1]);
    for (std::size_t i = 2; i + 1 < hex.size(); i += 2) {
        const int c = (hex_value(hex[i]) * 16 + hex_value(hex[i + 1])) ^ key;
        // One byte outside printable ASCII (space excluded) discards the whole result, so a
        // misread run adds nothing.
        if (c < 0x21 || c >= 0x7f)
            return {};
        out += static_cast<char>(c);
    }
    return out;
}

std::size_t hex_run(std::string_view text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && hex_value(text[end]) >= 0) ++end;
    return end;
}

// "(arroba)", "[ at ]", "(punto)", "[dot]" ... at the start of `text`: '@' or '.' and the length.
std::optional<Decoded> spelled_out_sign(std::string_view text) {
    if (text.empty() || (text[0] != '(' && text[0] != '['))
        return std::nullopt;
    const char close = text[0] == '(' ? ')' : ']';
    std::size_t i = 1;
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t word_begin = i;
    while (i < text.size() && i - word_begin < 7 && is_alpha(text[i])) ++i;
    const std::string word = lowered(text.substr(word_begin, i - word_begin));
    while (i < text.size() && text[i] == ' ') ++i;
    // Spaces are allowed inside the brackets, as in "[ at ]".
    if (i >= text.size() || text[i] != close)
        return std::nullopt;
    if (word == "arroba" || word == "at")
        return Decoded{'@', i + 1};
    if (word == "punto" || word == "dot")
        return Decoded{'.', i + 1};
    return std::nullopt;
}

// The escaped page with the hidden addresses written out plainly, each apart from what
// surrounds it, so that the address pattern finds them in page order.
std::string with_hidden_addresses_written_out(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        if (starts_with_ignoring_case(rest, "mailto:")) {
            // Spaces on both sides keep the mailto address apart from the neighbouring text for
            // the pattern.
            out += ' ';
            i += 7;
            bool in_query = false;
            while (i < text.size() && !ends_value(text[i])) {
                const char c = text[i];
                // Everything from '?' on (subject, body) is skipped up to the end of the value.
                in_query = in_query || c == '?';
                if (in_query) {
                    ++i;
                } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                           hex_value(text[i + 2]) >= 0) {
                    out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
                    i += 3;
                } else {
                    out += c;
                    ++i;
                }
            }
            out += ' ';
            continue;
        }
        std::size_t hex_begin = std::string_view::npos;
        if (starts_with_ignoring_case(rest, "data-cfemail=")) {
            hex_begin = i + 13;
            // An opening quote is skipped. The closing quote then ends hex_run.
            if (hex_begin < text.size() && (text[hex_begin] == '"' || text[hex_begin] == '\''))
                ++hex_begin;
        } else if (starts_with_ignoring_case(rest, "email-protection#")) {
            hex_begin = i + 17;
        }
        if (hex_begin != std::string_view::npos) {
            const std::size_t hex_end = hex_run(text, hex_begin);
            out += ' ';
            // An empty decode leaves just the two spaces.
            out += cloudflare_decoded(text.substr(hex_begin, hex_end - hex_begin));
            out += ' ';
            i = hex_end;
            continue;
        }
        if (const std::optional<Decoded> sign = spelled_out_sign(rest)) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += sign->c;
            i += sign->length;
            while (i < text.size() && text[i] == ' ') ++i;
            continue;
        }
        out += text[i];
        ++i;
    }
    return out;
}

bool is_local_char(char c) {
    return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}

bool is_valid_domain(std::string_view domain) {
    // 253 bytes is the longest domain and 63 bytes the longest label that DNS allows.
    if (domain.empty() || domain.size() > 253)
        return false;
    std::size_t labels = 0;
    std::size_t begin = 0;
    while (true) {
        const std::size_t dot = domain.find('.', begin);
        const std::string_view label = domain.substr(begin, dot == std::string_view::npos ? domain.npos : dot - begin);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (const char c : label) {
            if (!is_alnum(c) && c != '-')
                return false;
        }
        ++labels;
        if (dot == std::string_view::npos) {
            // The last label must be at least two letters, so "site.c0m" is refused. Requiring
            // labels >= 2 demands at least one dot.
            if (label.size() < 2)
                return false;
            for (const char c : label) {
                if (!is_alpha(c))
                    return false;
            }
            return labels >= 2;
        }
        begin = dot + 1;
    }
}

}  // namespace

// A single pass over the page: a decoded '&' is not read again, so "&amp;#64;" becomes "&#64;",
// not '@'.
std::string decode_page_escapes(std::string_view page) {
    std::string out;
    out.reserve(page.size());
    std::size_t i = 0;
    while (i < page.size()) {
        std::optional<Decoded> decoded;
        if (page[i] == '&')
            decoded = character_reference(page.substr(i));
        else if (page[i] == '\\')
            decoded = script_escape(page.substr(i));
        // An '&' or '\' that starts no known escape is copied as it is.
        if (decoded) {
            out += decoded->c;
            i += decoded->length;
        } else {
            out += page[i];
            ++i;
        }
    }
    return out;
}

// Matches the listed domain or any subdomain of it: "mail.wix.com" matches, but "notwix.com" does
// not.
bool is_placeholder_domain(std::string_view domain) {
    const std::string name = lowered(domain);
    for (const std::string_view placeholder : PLACEHOLDER_DOMAINS) {
        if (name == placeholder || (name.size() > placeholder.size() && name.ends_with(placeholder) &&
                                    name[name.size() - placeholder.size() - 1] == '.'))
            return true;
    }
    return false;
}

bool is_usable_email(std::string_view address) {
    const std::size_t at = address.find('@');
    // The local part must be between 1 and 64 bytes long.
    if (at == std::string_view::npos || at == 0 || at > 64)
        return false;
    const std::string_view local = address.substr(0, at);
    const std::string_view domain = address.substr(at + 1);
    for (const char c : local) {
        if (!is_local_char(c))
            return false;
    }
    // No leading or trailing dot and no ".." in the local part.
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos)
        return false;
    if (!is_valid_domain(domain))
        return false;
    const std::string tld = lowered(domain.substr(domain.rfind('.') + 1));
    for (const std::string_view suffix : FILE_SUFFIXES) {
        if (tld == suffix)
            return false;
    }
    if (is_placeholder_domain(domain))
        return false;
    const std::string local_lower = lowered(local);
    for (const std::string_view sample : PLACEHOLDER_LOCAL_PARTS) {
        if (local_lower == sample)
            return false;
    }
    return true;
}

std::vector<std::string> find_emails(std::string_view page) {
    // Escapes are decoded first, so a mailto, a Cloudflare value or a spelled sign written with
    // references is still recognised.
    const std::string text = with_hidden_addresses_written_out(decode_page_escapes(page));
    std::vector<std::string> found;
    std::unordered_set<std::string> seen;
    for (std::string_view match : email_pattern_matches(text)) {
        // The pattern takes any local characters before the "@": "-" or "." left over from
        // the surrounding text is no part of the address.
        while (!match.empty() && !is_alnum(match.front())) match.remove_prefix(1);
        if (!is_usable_email(match))
            continue;
        // The duplicate test ignores case, but the address is kept in the spelling it first had on
        // the page.
        if (seen.insert(lowered(match)).second)
            found.emplace_back(match);
    }
    return found;
}

}  // namespace korvante
