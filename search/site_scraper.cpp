#include "search/site_scraper.h"

#include <array>
#include <cstring>
#include <optional>

#include "search/public_address.h"
#include "search/site_reader.h"
#include "search/text_util.h"

namespace korvante {

namespace {

constexpr const char* SCRAPER_USER_AGENT = "Mozilla/5.0 (KORVANTE/4.0)";

// Byte classes of the e-mail address [a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}, of the
// handles [a-zA-Z0-9._-]+, and plain ASCII letters.
enum : unsigned char { LOCAL = 1, DOMAIN = 2, HANDLE = 4, ALPHA = 8 };

constexpr std::array<unsigned char, 256> make_classes() {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool alnum = alpha || (c >= '0' && c <= '9');
        unsigned char bits = 0;
        if (alpha)
            bits |= ALPHA;
        if (alnum || c == '.' || c == '_' || c == '%' || c == '+' || c == '-')
            bits |= LOCAL;
        if (alnum || c == '.' || c == '-')
            bits |= DOMAIN;
        if (alnum || c == '.' || c == '_' || c == '-')
            bits |= HANDLE;
        classes[static_cast<std::size_t>(c)] = bits;
    }
    return classes;
}

constexpr std::array<unsigned char, 256> CLASSES = make_classes();

bool has(char c, unsigned char cls) {
    return (CLASSES[static_cast<unsigned char>(c)] & cls) != 0;
}

struct Span {
    std::size_t begin;
    std::size_t end;
};

// The matches of the e-mail pattern in text order, without overlap, as a backtracking
// regex engine finds them, one per call. Every match contains exactly one "@", so each is
// anchored at an "@" and grown outwards:
// - the local part is the run of local characters right before the "@", cut at the end of
//   the previous match (the search resumes there) and never empty;
// - the domain is the longest stretch of domain characters after the "@" that still ends
//   just before a "." followed by two letters; the top-level domain then takes every letter
//   that follows. Should no such "." exist, no match contains this "@" at all.
// Each stretch of text is looked at a bounded number of times, so the scan is linear even
// on pages made of nothing but letters, dots or "@" signs.
class EmailScanner {
public:
    explicit EmailScanner(std::string_view text) : text_(text) {}

    std::optional<Span> next() {
        const char* const data = text_.data();
        const std::size_t size = text_.size();
        while (resume_ < size) {
            std::size_t at = resume_;
            if (data[at] != '@') {
                const void* found = std::memchr(data + resume_, '@', size - resume_);
                if (found == nullptr)
                    break;
                at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            }

            std::size_t begin = at;
            while (begin > resume_ && has(data[begin - 1], LOCAL)) --begin;
            if (begin == at) {
                resume_ = at + 1;
                continue;
            }

            std::size_t run_end = at + 1;
            while (run_end < size && has(data[run_end], DOMAIN)) ++run_end;

            // Last "." in the run with at least one domain character before it and two
            // letters after it (letters are domain characters, so they lie inside the run).
            std::size_t dot = run_end;
            for (std::size_t p = run_end; p-- > at + 2;) {
                if (data[p] == '.' && p + 2 < run_end && has(data[p + 1], ALPHA) && has(data[p + 2], ALPHA)) {
                    dot = p;
                    break;
                }
            }

            if (dot == run_end) {
                resume_ = at + 1;
                continue;
            }
            std::size_t end = dot + 1;
            while (end < size && has(data[end], ALPHA)) ++end;
            resume_ = end;
            return Span{begin, end};
        }
        resume_ = size;
        return std::nullopt;
    }

private:
    std::string_view text_;
    std::size_t resume_ = 0;
};

bool ends_with_image_suffix(std::string_view candidate) {
    return ends_with_ignoring_case(candidate, ".png") || ends_with_ignoring_case(candidate, ".jpg") ||
           ends_with_ignoring_case(candidate, ".jpeg") || ends_with_ignoring_case(candidate, ".webp");
}

std::string find_email(std::string_view page) {
    EmailScanner scanner(page);
    std::optional<Span> first;
    while (const std::optional<Span> match = scanner.next()) {
        const std::string_view candidate = page.substr(match->begin, match->end - match->begin);
        if (!ends_with_image_suffix(candidate))
            return std::string(candidate);
        if (!first)
            first = match;
    }
    return first ? std::string(page.substr(first->begin, first->end - first->begin)) : std::string();
}

// First "<prefix>X" where X is one or more handle characters; returns X. The prefix ends in
// "/", which cannot occur inside itself elsewhere, so a failed spot is skipped whole.
std::string find_first_segment(std::string_view page, std::string_view prefix) {
    std::size_t from = 0;
    while (true) {
        const std::size_t hit = page.find(prefix, from);
        if (hit == std::string_view::npos)
            return {};
        const std::size_t begin = hit + prefix.size();
        std::size_t end = begin;
        while (end < page.size() && has(page[end], HANDLE)) ++end;
        if (end > begin)
            return std::string(page.substr(begin, end - begin));
        from = begin;
    }
}

}  // namespace

std::vector<std::string_view> email_pattern_matches(std::string_view text) {
    std::vector<std::string_view> matches;
    EmailScanner scanner(text);
    while (const std::optional<Span> match = scanner.next())
        matches.push_back(text.substr(match->begin, match->end - match->begin));
    return matches;
}

ScrapeResult extract_info_from_text(std::string_view page) {
    ScrapeResult result;
    result.email = find_email(page);
    std::string handle = find_first_segment(page, "instagram.com/");
    if (!handle.empty())
        result.instagram = "@" + handle;
    result.facebook = find_first_segment(page, "facebook.com/");
    return result;
}

HttpRequest site_request(const std::string& url, const ScrapeOptions& options) {
    HttpRequest request;
    request.url = url;
    request.user_agent = SCRAPER_USER_AGENT;
    request.connect_timeout_s = options.timeout_s;
    request.data_timeout_s = options.timeout_s;
    request.total_timeout_s = options.total_timeout_s;
    request.max_body_bytes = options.max_body_bytes;
    request.stop = options.stop;
    if (!options.allow_local)
        request.address_filter = [](const std::string& ip, int) { return is_public_address(ip); };
    return request;
}

ScrapeResult scraped_from(const HttpOutcome& outcome) {
    try {
        outcome.rethrow_if_failed();
        if (outcome.response.status != 200)
            return {};
        return extract_info_from_text(outcome.response.body);
    } catch (const StopRequested&) {
        throw;
    } catch (...) {
        // A site that cannot be read contributes nothing; the lead keeps its other fields.
        return {};
    }
}

ScrapeResult extract_info_from_url(const std::string& url, const ScrapeOptions& options) {
    return read_site(url, options).found;
}

}  // namespace korvante
