/*
 * Extracts WhatsApp numbers and wa.link short-link codes from web pages. whatsapp_e164 turns a
 * written number into E.164, using the Argentine rules for national forms and libphonenumber for
 * validity. whatsapp_of_link reads a single WhatsApp address. find_whatsapp makes one pass over a
 * lowercased copy of the page and sends links, named settings and widget attributes through those
 * two functions into a Collector, which keeps first occurrences in page order. Widget attribute
 * numbers are held per tag and kept only when that tag turns out to mention WhatsApp.
 */
#include "search/whatsapp_finder.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <array>
#include <unordered_set>

#include "search/email_finder.h"
#include "search/phone_normalizer.h"
#include "search/text_util.h"

namespace korvante {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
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

// A '%' followed by two hex digits becomes that byte, so "%2B54" gives "+54"; a lone or malformed
// '%' is copied unchanged.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool is_valid_number(const std::string& e164) {
    using i18n::phonenumbers::PhoneNumber;
    using i18n::phonenumbers::PhoneNumberUtil;
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    PhoneNumber number;
    return util.Parse(e164, "AR", &number) == PhoneNumberUtil::NO_PARSING_ERROR && util.IsValidNumber(number);
}

// Characters a number may be written with in a link or a widget's setting.
bool is_number_char(char c) {
    return is_digit(c) || c == '+' || c == ' ' || c == '-' || c == '(' || c == ')' || c == '.';
}

// These characters close a link in markup or prose: quotes, angle brackets, white space, and the
// ')', ',' or ';' that often follow a link in running text.
bool ends_link(char c) {
    return c == '"' || c == '\'' || c == '<' || c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
           c == ')' || c == ',' || c == ';';
}

// The value of the query parameter `name` in `url`, percent escapes decoded; nothing when absent.
std::optional<std::string> query_parameter(std::string_view url, std::string_view name) {
    // Only the part after the first '?' and before any '#' is searched, and `name` is compared
    // case-insensitively, so it must be given in lower case. The name must be followed directly by
    // '=', so "phone" does not match "phones=1". With "?text=hi&phone=%2B54341" the result is
    // "+54341".
    const std::size_t query = url.find('?');
    if (query == std::string_view::npos)
        return std::nullopt;
    std::size_t at = query + 1;
    while (at < url.size()) {
        std::size_t end = url.find_first_of("&#", at);
        if (end == std::string_view::npos)
            end = url.size();
        const std::string_view pair = url.substr(at, end - at);
        if (pair.size() > name.size() && pair[name.size()] == '=' && starts_with_ignoring_case(pair, name))
            return percent_decoded(pair.substr(name.size() + 1));
        if (end < url.size() && url[end] == '#')
            break;
        at = end + 1;
    }
    return std::nullopt;
}

constexpr std::array<std::string_view, 3> SEND_PREFIXES = {"api.whatsapp.com/send", "web.whatsapp.com/send",
                                                           "whatsapp://send"};

// Where a link whose address starts at `at` ends.
std::size_t link_end(std::string_view text, std::size_t at) {
    while (at < text.size() && !ends_link(text[at])) ++at;
    return at;
}

bool at_word_start(std::string_view low, std::size_t at) {
    if (at == 0)
        return true;
    const char before = low[at - 1];
    return !is_alnum(before) && before != '.' && before != '-' && before != '_';
}

// Attribute names of widgets that keep the number, taken only in a tag that names WhatsApp.
constexpr std::array<std::string_view, 5> WIDGET_ATTRIBUTES = {"data-phone", "data-number", "data-telephone",
                                                               "data-tel", "data-wa-number"};

// A quoted value right after `at` once "=" or ":" (and blanks, and a closing quote of a JSON
// key) are passed; "" when there is none or it is longer than a number's writing.
std::string_view assigned_value(std::string_view text, std::size_t at) {
    // `at` is just past the name; the optional quote skip covers JSON keys such as
    // "whatsapp_number": "...". Only spaces count as blanks. The value scan gives up after 33
    // characters, so a longer value yields "" and the page pass stays linear.
    std::size_t i = at;
    if (i < text.size() && (text[i] == '"' || text[i] == '\''))
        ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || (text[i] != '=' && text[i] != ':'))
        return {};
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
        return {};
    const char quote = text[i];
    const std::size_t begin = i + 1;
    std::size_t end = begin;
    while (end < text.size() && end - begin <= 32 && text[end] != quote) ++end;
    if (end >= text.size() || text[end] != quote)
        return {};
    return text.substr(begin, end - begin);
}

// Every character must be one a number is written with, and at least 8 must be digits. So "+54 9
// 341 555-1234" passes, while "12 34" and "call 3415551234" do not.
std::optional<std::string> widget_number(std::string_view value) {
    std::size_t digits = 0;
    for (const char c : value) {
        if (!is_number_char(c))
            return std::nullopt;
        digits += is_digit(c) ? 1 : 0;
    }
    if (digits < 8)
        return std::nullopt;
    return whatsapp_e164(value);
}

// Removes duplicates by the exact E.164 string or link code while appending to the findings in
// first-seen order; an empty optional number or an empty code is ignored.
class Collector {
public:
    explicit Collector(WhatsAppFindings& findings) : findings_(findings) {}
    void number(const std::optional<std::string>& e164) {
        if (e164 && numbers_.insert(*e164).second)
            findings_.numbers.push_back(*e164);
    }
    void short_link(std::string code) {
        if (!code.empty() && links_.insert(code).second)
            findings_.short_links.push_back(std::move(code));
    }

private:
    WhatsAppFindings& findings_;
    std::unordered_set<std::string> numbers_;
    std::unordered_set<std::string> links_;
};

}  // namespace

std::optional<std::string> whatsapp_e164(std::string_view written) {
    const std::string_view text = trim_ascii(written);
    std::string digits = only_digits(text);
    // A leading '+' or an international "00" prefix marks the number as international: "0054 341
    // 555 1234" drops the "00" and continues as "54341...".
    bool international = text.starts_with('+');
    if (digits.starts_with("00")) {
        digits.erase(0, 2);
        international = true;
    }
    // No Argentine area code begins with 5, so "54" in front of a number longer than a
    // national one is the country code.
    if (!international && digits.starts_with("54") && digits.size() >= 12)
        international = true;
    // No country code begins with 0 (libphonenumber would read past the zeros and call the
    // rest valid, and the number would not read back as itself).
    if (international && digits.starts_with('0'))
        return std::nullopt;
    // Longer than a national number and not Argentine: a link writes the international form
    // without the "+", so it is another country's number.
    std::string e164 = "+" + digits;
    // The national form is a number of at most 10 digits or one with a leading 0: "3415551234"
    // goes to normalize_phone_ar, while an 11-digit "14155551234" stays "+14155551234".
    if (!international && (digits.size() <= 10 || digits.starts_with('0'))) {
        const std::optional<std::string> national = normalize_phone_ar(digits);
        if (!national)
            return std::nullopt;
        e164 = *national;
    }
    // A length of 9 to 16 characters means '+' plus 8 to 15 digits; libphonenumber is asked only
    // within that range.
    if (e164.size() < 9 || e164.size() > 16 || !is_valid_number(e164))
        return std::nullopt;
    return e164;
}

std::optional<std::string> whatsapp_of_link(std::string_view url) {
    std::string low;
    low.reserve(url.size());
    // The whole address is lowercased so that scheme, host and parameter names match in any case;
    // digits are unaffected.
    for (const char c : trim_ascii(url)) low += lower(c);
    std::string_view rest = low;
    if (rest.starts_with("whatsapp://send")) {
        const std::optional<std::string> phone = query_parameter(rest, "phone");
        return phone ? whatsapp_e164(*phone) : std::nullopt;
    }
    for (const std::string_view scheme : {"https://", "http://", "//"}) {
        if (rest.starts_with(scheme)) {
            rest.remove_prefix(scheme.size());
            break;
        }
    }
    if (rest.starts_with("www."))
        rest.remove_prefix(4);
    if (rest.starts_with("wa.me/")) {
        std::string_view number = rest.substr(6);
        // The number ends at the first '/', '?' or '#'. Any letter left after decoding rejects it,
        // so "wa.me/message/..." gives nothing.
        number = number.substr(0, number.find_first_of("/?#"));
        const std::string decoded = percent_decoded(number);
        for (const char c : decoded) {
            if (!is_digit(c) && c != '+')
                return std::nullopt;
        }
        return whatsapp_e164(decoded);
    }
    for (const std::string_view prefix : SEND_PREFIXES) {
        if (rest.starts_with(prefix)) {
            const std::optional<std::string> phone = query_parameter(rest, "phone");
            if (!phone)
                return std::nullopt;
            return whatsapp_e164(*phone);
        }
    }
    return std::nullopt;
}

WhatsAppFindings find_whatsapp(std::string_view page) {
    // `low` has the same length as `text`, so a position found in the lowercase view also indexes
    // the decoded original, which is where values and codes are read.
    const std::string text = decode_page_escapes(page);
    std::string low(text.size(), ' ');
    for (std::size_t i = 0; i < text.size(); ++i) low[i] = lower(text[i]);
    const std::string_view view = low;

    WhatsAppFindings findings;
    Collector collect(findings);
    // Widget attributes wait for the end of their tag, which may name WhatsApp after them.
    bool in_tag = false;
    bool tag_names_whatsapp = false;
    // Holds the numbers from widget attributes of the current tag until '>' shows whether the tag
    // mentions WhatsApp; at most 8 are held per tag.
    std::vector<std::optional<std::string>> tag_numbers;

    std::size_t i = 0;
    while (i < view.size()) {
        const char c = view[i];
        // A '<' starts a new tag and drops anything pending from a tag that never closed.
        if (c == '<') {
            in_tag = true;
            tag_names_whatsapp = false;
            tag_numbers.clear();
            ++i;
            continue;
        }
        if (c == '>') {
            if (in_tag && tag_names_whatsapp) {
                for (const auto& number : tag_numbers) collect.number(number);
            }
            in_tag = false;
            tag_numbers.clear();
            ++i;
            continue;
        }
        const std::string_view rest = view.substr(i);
        if (at_word_start(view, i)) {
            if (rest.starts_with("wa.link/")) {
                const std::size_t end = link_end(view, i);
                // Skips the 8 characters of "wa.link/" and cuts the code at '/', '?' or '#'. The
                // code is taken from the original text, so it keeps its case, and only letters,
                // digits, '-' and '_' are accepted.
                std::string_view code = std::string_view(text).substr(i + 8, end - i - 8);
                code = code.substr(0, code.find_first_of("/?#"));
                bool plain = !code.empty();
                for (const char k : code) plain = plain && (is_alnum(k) || k == '-' || k == '_');
                if (plain)
                    collect.short_link(std::string(code));
                i = end;
                continue;
            }
            bool is_link = rest.starts_with("wa.me/");
            for (const std::string_view prefix : SEND_PREFIXES) is_link = is_link || rest.starts_with(prefix);
            if (is_link) {
                const std::size_t end = link_end(view, i);
                collect.number(whatsapp_of_link(std::string_view(text).substr(i, end - i)));
                // A WhatsApp link inside the tag also lets that tag's data-phone and similar
                // attributes count.
                tag_names_whatsapp = true;
                i = end;
                continue;
            }
        }
        // These words match anywhere, not only at a word start, so "data-whatsapp" and
        // "whatsapp_number" both hit. Both words are 8 characters long, so the name scan starts
        // right after them and covers at most 40 characters.
        if (rest.starts_with("whatsapp") || rest.starts_with("joinchat")) {
            tag_names_whatsapp = true;
            // A setting or attribute named for WhatsApp: "whatsapp_number": "...", data-whatsapp="...".
            std::size_t end = i + 8;
            while (end < view.size() && end - i < 40 && (is_alnum(view[end]) || view[end] == '_' || view[end] == '-'))
                ++end;
            // A value is read only after a name that starts with "whatsapp"; "joinchat" only marks
            // the tag.
            if (rest.starts_with("whatsapp")) {
                const std::string_view value = assigned_value(text, end);
                if (!value.empty())
                    collect.number(widget_number(value));
            }
            i = end;
            continue;
        }
        // The 'd' test skips most positions cheaply; the attribute name must be followed directly
        // by '='.
        if (in_tag && c == 'd') {
            for (const std::string_view name : WIDGET_ATTRIBUTES) {
                if (rest.starts_with(name) && rest.size() > name.size() && rest[name.size()] == '=') {
                    const std::string_view value = assigned_value(text, i + name.size());
                    if (!value.empty() && tag_numbers.size() < 8)
                        tag_numbers.push_back(widget_number(value));
                    break;
                }
            }
        }
        ++i;
    }
    return findings;
}

}  // namespace korvante
