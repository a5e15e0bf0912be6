// Any page body: each channel the scraper picks is there in the page, in the form its
// pattern allows, and it is found whenever the page holds one. The checks below are written
// from the patterns themselves, not from the scanner's way of finding matches.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "search/site_scraper.h"

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_alnum(char c) {
    return is_alpha(c) || (c >= '0' && c <= '9');
}
// [a-zA-Z0-9._%+-]
bool is_local(char c) {
    return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
// [a-zA-Z0-9.-]
bool is_domain(char c) {
    return is_alnum(c) || c == '.' || c == '-';
}
// [a-zA-Z0-9._-]
bool is_handle(char c) {
    return is_alnum(c) || c == '.' || c == '_' || c == '-';
}

template <typename Pred>
bool all_of(std::string_view s, Pred pred) {
    for (const char c : s) {
        if (!pred(c))
            return false;
    }
    return true;
}

// The whole of `s` matches [a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}. The "@" is the
// only one (neither class holds it); the top-level part holds no ".", so it follows the last one.
bool is_whole_email(std::string_view s) {
    const std::size_t at = s.find('@');
    if (at == std::string_view::npos || at == 0 || !all_of(s.substr(0, at), is_local))
        return false;
    const std::string_view domain = s.substr(at + 1);
    const std::size_t dot = domain.rfind('.');
    if (!all_of(domain, is_domain) || dot == std::string_view::npos || dot == 0)
        return false;
    const std::string_view tld = domain.substr(dot + 1);
    return tld.size() >= 2 && all_of(tld, is_alpha);
}

// Some substring of the page matches the e-mail pattern: a local character right before an
// "@", then domain characters up to a "." (not the first one) followed by two letters.
bool page_has_email(std::string_view page) {
    for (std::size_t at = page.find('@'); at != std::string_view::npos; at = page.find('@', at + 1)) {
        if (at == 0 || !is_local(page[at - 1]))
            continue;
        for (std::size_t p = at + 1; p < page.size() && is_domain(page[p]); ++p) {
            if (page[p] == '.' && p >= at + 2 && p + 2 < page.size() && is_alpha(page[p + 1]) && is_alpha(page[p + 2]))
                return true;
        }
    }
    return false;
}

// The handle of the first "<prefix>h" in the page, h being the longest run of handle
// characters there and not empty; "" when there is none.
std::string first_handle(std::string_view page, std::string_view prefix) {
    for (std::size_t hit = page.find(prefix); hit != std::string_view::npos; hit = page.find(prefix, hit + 1)) {
        std::size_t end = hit + prefix.size();
        while (end < page.size() && is_handle(page[end])) ++end;
        if (end > hit + prefix.size())
            return std::string(page.substr(hit + prefix.size(), end - hit - prefix.size()));
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page = korvante::fuzz::as_text(data, size);
    const korvante::ScrapeResult found = korvante::extract_info_from_text(page);

    if (found.email.empty()) {
        FUZZ_CHECK(!page_has_email(page), "an address is found whenever the page holds one");
    } else {
        FUZZ_CHECK(page.find(found.email) != std::string_view::npos, "the address is written in the page");
        FUZZ_CHECK(is_whole_email(found.email), "the address is one whole match of the e-mail pattern");
    }

    const std::string instagram = first_handle(page, "instagram.com/");
    FUZZ_CHECK(found.instagram == (instagram.empty() ? "" : "@" + instagram),
               "instagram is '@' and the first instagram.com/ handle");
    FUZZ_CHECK(found.facebook == first_handle(page, "facebook.com/"), "facebook is the first facebook.com/ segment");
    return 0;
}
