// Any body as a Places answer, read the way both clients read theirs: the body is an object or
// an HttpError; a page, a place and a record come out of it without any other exception, each
// with what the answer holds; and no error text shows the key, even when the server echoes it.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "search/http_client.h"
#include "search/phone_normalizer.h"
#include "search/places_client.h"
#include "search/places_new_client.h"

namespace {

using nlohmann::ordered_json;
namespace detail = korvante::places_detail;

// The seeds echo it in error messages.
const std::string KEY = "AIzaSyFuzzKey-0123456789abcdefghijklmnop";

// True only when the whole key appears verbatim, so a cut or masked copy of it does not count as
// shown.
bool shows_key(std::string_view text) {
    return text.find(KEY) != std::string_view::npos;
}

// Gives "" for a value that is not an object, a missing member or a member of another type, so in
// the checks below an absent member and an empty text compare equal.
std::string string_member(const ordered_json& value, const char* key) {
    if (!value.is_object() || !value.contains(key) || !value.at(key).is_string())
        return {};
    return value.at(key).get<std::string>();
}

// A missing member or one that is not an array counts as zero entries, which is then the number
// the readers must keep.
std::size_t array_size(const ordered_json& object, const char* key) {
    return object.contains(key) && object.at(key).is_array() ? object.at(key).size() : 0;
}

// The six characters the C library's isspace gives in the "C" locale, checked here without
// depending on any locale.
bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A place becomes a record only with a name and a usable phone, and the record keeps them.
void check_record(const detail::PlaceFields& place) {
    // Fixed channels, so the checks at the end can see that they reach the record unchanged.
    const korvante::ScrapeResult scraped{"info@example.com.ar", "@example", "example"};
    const std::optional<korvante::Contact> contact = detail::contact_from(place, scraped);
    const std::optional<std::string> phone = korvante::normalize_phone_ar(place.raw_phone);
    // An empty name also stays blank, because the loop never runs, so "" must give no record.
    bool blank_name = true;
    for (const char c : place.name) blank_name = blank_name && is_ascii_space(c);
    FUZZ_CHECK(contact.has_value() == (!blank_name && phone.has_value()), "a record exactly for a name and a phone");
    if (!contact)
        return;
    // Trimmed means no space at either end, and the result must still be a piece of the place's
    // own name.
    FUZZ_CHECK(!is_ascii_space(contact->nombre.front()) && !is_ascii_space(contact->nombre.back()) &&
                   place.name.find(contact->nombre) != std::string::npos,
               "the name is the place's, trimmed");
    FUZZ_CHECK(contact->telefono == *phone, "the phone is the normalised one");
    FUZZ_CHECK(contact->tipo_linea == korvante::normalize_phone_ar_with_type(place.raw_phone)->tipo_linea,
               "the line type is the one the phone was given as");
    FUZZ_CHECK(contact->website == place.website && contact->email == scraped.email &&
                   contact->instagram == scraped.instagram && contact->facebook == scraped.facebook,
               "the web site and the scraped channels are kept as they are");
}

// As the legacy client reads a Place Details answer.
void check_details(const ordered_json& details) {
    // The status must be exactly the text "OK"; a missing or non-text status reads as "" and must
    // give no place.
    const std::optional<detail::PlaceFields> place = detail::read_details(details);
    FUZZ_CHECK(place.has_value() == (string_member(details, "status") == "OK"), "a place only with status OK");
    if (!place)
        return;
    // A missing result, or one that is not an object, reads as an empty object, so the name, web
    // site and phone must all come out empty.
    const ordered_json result =
        details.contains("result") && details.at("result").is_object() ? details.at("result") : ordered_json::object();
    const std::string international = string_member(result, "international_phone_number");
    FUZZ_CHECK(place->name == string_member(result, "name") && place->website == string_member(result, "website"),
               "name and web site come from the result");
    // An empty international number falls back to the formatted one, even when the formatted one
    // is empty too.
    FUZZ_CHECK(
        place->raw_phone == (international.empty() ? string_member(result, "formatted_phone_number") : international),
        "the international phone, else the formatted one");
    check_record(*place);
}

void check_legacy_page(const ordered_json& data) {
    const std::string status = string_member(data, "status");
    // Only PlacesServiceError is caught; any other exception leaves the fuzz function, and
    // libFuzzer reports it as a crash.
    try {
        const detail::SearchPage page = detail::read_textsearch_page(data, KEY);
        FUZZ_CHECK(status == "OK" || status == "ZERO_RESULTS", "a page only with status OK or ZERO_RESULTS");
        FUZZ_CHECK(page.results.size() == array_size(data, "results"), "every result is kept");
        FUZZ_CHECK(page.next_page_token == string_member(data, "next_page_token"), "the page token is read");
        for (const ordered_json& result : page.results) {
            (void)detail::text_member(result, "place_id");
            // Each result also goes through the details reader, so a result whose own status is
            // not "OK" must give no place.
            check_details(result);
        }
    } catch (const korvante::PlacesServiceError& e) {
        FUZZ_CHECK(status != "OK" && status != "ZERO_RESULTS", "a service error only for another status");
        // Even when the answer has no status member at all, the error must still name one.
        FUZZ_CHECK(!e.status().empty(), "the error names a status even when the answer has none");
        FUZZ_CHECK(!shows_key(e.what()) && !shows_key(e.status()) && !shows_key(e.message()), "no key in the error");
    }
}

void check_new_page(const ordered_json& data) {
    // The new service's page has no status to check, and this call has no catch, so any throw here
    // counts as a crash.
    const detail::SearchPage page = detail::read_searchtext_page(data);
    FUZZ_CHECK(page.results.size() == array_size(data, "places"), "every place is kept");
    FUZZ_CHECK(page.next_page_token == string_member(data, "nextPageToken"), "the page token is read");
    for (const ordered_json& place : page.results) {
        const detail::PlaceFields fields = detail::read_new_place(place);
        const std::string international = string_member(place, "internationalPhoneNumber");
        FUZZ_CHECK(
            fields.raw_phone == (international.empty() ? string_member(place, "nationalPhoneNumber") : international),
            "the international phone, else the national one");
        check_record(fields);
    }
}

// The new service's refusals come as an error status with the reason in the body.
void check_error_answer(const std::string& body) {
    // A refusal with the fuzzed body, as the new service sends it with status 403.
    korvante::HttpResponse response;
    response.status = 403;
    response.reason = "Forbidden";
    response.body = body;
    try {
        detail::throw_for_error_status(response, KEY);
        // Reached only when nothing was thrown, which is itself a failure.
        FUZZ_CHECK(false, "an error status always throws");
    } catch (const korvante::PlacesServiceError& e) {
        // Either error type is accepted here: a refusal read from the body must hide the key, and
        // the plain error must keep the 403.
        FUZZ_CHECK(!shows_key(e.what()) && !shows_key(e.reason()), "no key in the error");
    } catch (const korvante::HttpStatusError& e) {
        FUZZ_CHECK(e.status() == 403, "the plain error keeps the status");
    }
    // A success status sits outside any try, so this call must not throw for any body.
    response.status = 200;
    detail::throw_for_error_status(response, KEY);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(korvante::fuzz::as_text(data, size));
    // With exceptions turned off, a body that does not parse gives a discarded value instead of
    // throwing.
    const ordered_json reference = ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
    // An empty body counts as an object, and parse_json_object must turn it into an empty object
    // (see 825).
    const bool is_object = body.empty() || (!reference.is_discarded() && reference.is_object());

    ordered_json answer;
    try {
        // HttpError is the only exception this call may throw.
        answer = detail::parse_json_object(body);
    } catch (const korvante::HttpError& e) {
        FUZZ_CHECK(!is_object, "only a body that is no JSON object is refused");
        FUZZ_CHECK(!shows_key(e.what()), "no key in the error");
        // A body that is refused is still fed to the error path, because a refusal body need not
        // be JSON.
        check_error_answer(body);
        return 0;
    }
    FUZZ_CHECK(is_object && answer.is_object(), "an object comes back");
    FUZZ_CHECK(body.empty() ? answer.empty() : answer == reference, "the object is the body's");

    // For each key, "" wherever the member is missing or is not text. For example, a "results"
    // array must read as "".
    for (const char* key : {"status", "error_message", "next_page_token", "nextPageToken", "results", "places"}) {
        FUZZ_CHECK(detail::text_member(answer, key) == string_member(answer, key), "text_member reads text only");
    }
    // Any body may reach any reader, so the same answer is read as a legacy page, as a details
    // answer and as a new-service page.
    check_legacy_page(answer);
    check_details(answer);
    check_new_page(answer);
    check_error_answer(body);
    return 0;
}
