/*
 * Tests fetch_places_new, the client for the newer Places text search, against a FakePlaces server
 * that logs every request with its headers and body, counts calls per endpoint and keeps a
 * timeline of pauses. Most tests register numbered businesses under QUERY, run the client through
 * the fixture's fetch or directly, then compare the contacts with numbered_contacts and inspect
 * what the fake received. Several tests also run fetch_places, the older client, on the same fake,
 * so both must return equal contact lists while their request counts differ. The fake's counters
 * are never reset within a test, so later counts include earlier runs.
 */
#include "search/places_new_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_places.h"
#include "tests/support/line_type_print.h"

namespace korvante {
namespace {

using testing::fake_places_config;
using testing::FakeAnswer;
using testing::FakeBusiness;
using testing::FakeEndpoint;
using testing::FakePlaces;
using testing::numbered_businesses;
using testing::numbered_contact;

// The text query the client builds from "Inmobiliaria" and "Rosario"; the fake answers only
// businesses registered under this exact string, and the request body checks expect it verbatim.
const std::string QUERY = "Inmobiliaria en Rosario, Argentina";

// Expected output for numbered_businesses(count): contact i matches business i, in order; a count
// of 0 gives an empty vector.
std::vector<Contact> numbered_contacts(int count) {
    std::vector<Contact> contacts;
    for (int i = 0; i < count; ++i) contacts.push_back(numbered_contact(i));
    return contacts;
}

class PlacesNewClientTest : public ::testing::Test {
protected:
    FakePlaces fake;
    // Built from fake, which must be declared first because members are initialized in declaration
    // order.
    PlacesConfig cfg = fake_places_config(fake);
    // Every value the client reports through the progress callback, in call order.
    std::vector<double> progress;

    // Reads cfg at call time, so a test that edits cfg must do so before calling fetch; limite is
    // passed through unchanged, including zero or negative values.
    std::vector<Contact> fetch(int limite) {
        return fetch_places_new(
            "Inmobiliaria", "Rosario", limite, [this](double value) { progress.push_back(value); }, cfg);
    }
};

// Businesses are registered so that any request would succeed; the empty request log is then the
// only proof that the missing key stopped the client first.
TEST_F(PlacesNewClientTest, EmptyKeyFailsBeforeAnyRequest) {
    fake.set_businesses(QUERY, numbered_businesses(3));
    cfg.api_key.clear();
    try {
        fetch(30);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Falta GOOGLE_API_KEY");
    }
    EXPECT_TRUE(fake.all_requests().empty());
}

// Six special rows follow the numbered ones; each row gives id, name, international phone,
// national phone, website and status.
TEST_F(PlacesNewClientTest, SameLeadsAsTheLegacyServiceForTheSameBusinesses) {
    const std::string site = R"(<p>ventas@litoral.com.ar</p> <a href="https://instagram.com/litoral_prop">IG</a>
        <a href="https://www.facebook.com/LitoralProp/">FB</a>)";
    fake.add_site("/litoral", site);
    fake.add_site("/sin-telefono", site);
    auto list = numbered_businesses(20);
    // Per the expected list: names are trimmed and a whitespace-only name drops the place; "0341
    // 15" is too short and drops its place; the international number wins over the national one; a
    // site that fails to load keeps its URL but yields no email or social handles.
    const std::vector<FakeBusiness> special{
        {"a", "  Litoral Propiedades ", "+54 341 555-0101", "0341 555-9999", fake.site_url("/litoral"), "OK"},
        {"b", "Solo Nacional", "", "0341 555-0102", "", "OK"},
        {"c", "\t", "+54 341 555-0103", "", fake.site_url("/litoral"), "OK"},
        {"d", "Sin Telefono", "0341 15", "", fake.site_url("/sin-telefono"), "OK"},
        {"e", "Mismo Telefono", "", "0341 555-1000", "", "OK"},
        {"f", "Sitio Caido", "+54 341 555-0106", "", fake.site_url("/no-existe"), "OK"},
    };
    list.insert(list.end(), special.begin(), special.end());
    fake.set_businesses(QUERY, list);
    fake.accept_keys({"legacy-key"}, {"new-key"});

    const auto legacy = fetch_places("Inmobiliaria", "Rosario", 30, {}, fake_places_config(fake, "legacy-key"));
    const int legacy_sites = fake.count(FakeEndpoint::Site);
    const auto fresh = fetch_places_new("Inmobiliaria", "Rosario", 30, {}, fake_places_config(fake, "new-key"));

    auto expected = numbered_contacts(20);
    // The page's mail link, the Instagram handle with "@" and the Facebook page name, trailing
    // slash removed, are all taken from the scraped site.
    expected.push_back({"Litoral Propiedades", "+5493415550101", fake.site_url("/litoral"), "ventas@litoral.com.ar",
                        "@litoral_prop", "LitoralProp", LineType::Fixed});
    expected.push_back({"Solo Nacional", "+5493415550102", "", "", "", "", LineType::Fixed});
    expected.push_back({"Mismo Telefono", "+5493415551000", "", "", "", "", LineType::Fixed});
    expected.push_back({"Sitio Caido", "+5493415550106", fake.site_url("/no-existe"), "", "", "", LineType::Fixed});
    EXPECT_EQ(legacy, expected);
    EXPECT_EQ(fresh, expected);
    // Dropped places are scraped by both clients alike (with /contacto for the three that answer).
    EXPECT_EQ(legacy_sites, 4 + 3);
    // The site counter is shared, so after the second client it holds both runs: 7 + 7 = 14.
    EXPECT_EQ(fake.count(FakeEndpoint::Site), 2 * (4 + 3));
}

// Both services give the number as Places formats it: a mobile with the "9", a fixed line
// without; the national form, when it is all there is, writes a mobile with the "15".
TEST_F(PlacesNewClientTest, BothClientsTellMobilesFromFixedLines) {
    // Rows are id, name, international phone, national phone, website, status; "e" has only a
    // non-Argentine international number.
    fake.set_businesses(QUERY, {
                                   {"a", "Movil", "+54 9 341 555-0101", "0341 15-555-0101", "", "OK"},
                                   {"b", "Movil Nacional", "", "0341 15-555-0102", "", "OK"},
                                   {"c", "Fijo", "+54 341 421-7788", "0341 421-7788", "", "OK"},
                                   {"d", "Fijo Nacional", "", "0341 421-7789", "", "OK"},
                                   {"e", "Exterior", "+1 212-555-0100", "", "", "OK"},
                               });
    fake.accept_keys({"legacy-key"}, {"new-key"});

    // Every Argentine number comes out as +54 9 plus the digits, even fixed lines; the line type
    // comes only from how the source wrote it ("+54 9" or "15" means Mobile). The +1 number keeps
    // its digits without a 9 and gets Unknown.
    const std::vector<Contact> expected{
        {"Movil", "+5493415550101", "", "", "", "", LineType::Mobile},
        {"Movil Nacional", "+5493415550102", "", "", "", "", LineType::Mobile},
        {"Fijo", "+5493414217788", "", "", "", "", LineType::Fixed},
        {"Fijo Nacional", "+5493414217789", "", "", "", "", LineType::Fixed},
        {"Exterior", "+12125550100", "", "", "", "", LineType::Unknown},
    };
    EXPECT_EQ(fetch_places("Inmobiliaria", "Rosario", 30, {}, fake_places_config(fake, "legacy-key")), expected);
    EXPECT_EQ(fetch_places_new("Inmobiliaria", "Rosario", 30, {}, fake_places_config(fake, "new-key")), expected);
}

// Each page asks for min(20, what the limit still needs), never below 1. Example: limit 30 gives
// pages of 20 then 10; with only 25 businesses, the second page returns 5 and 25 contacts result.
// Limit 0 or -3 still sends one request of size 1 and keeps nothing.
TEST_F(PlacesNewClientTest, PagesAskOnlyForWhatTheLimitStillNeeds) {
    struct Case {
        int limit;
        int businesses;
        std::vector<int> page_sizes;
        int contacts;
    };
    const Case cases[] = {
        {0, 70, {1}, 0},        {10, 70, {10}, 10},         {20, 70, {20}, 20},
        {30, 70, {20, 10}, 30}, {60, 70, {20, 20, 20}, 60}, {-3, 70, {1}, 0},
        {30, 25, {20, 10}, 25}, {30, 0, {20}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", businesses " + std::to_string(c.businesses));
        FakePlaces server;
        server.set_businesses(QUERY, numbered_businesses(c.businesses));
        std::vector<double> reports;
        const auto contacts = fetch_places_new(
            "Inmobiliaria", "Rosario", c.limit, [&reports](double value) { reports.push_back(value); },
            fake_places_config(server));
        EXPECT_EQ(contacts, numbered_contacts(c.contacts));
        // One report per contact plus the final 1.0; with no contacts only 1.0 is reported.
        ASSERT_EQ(reports.size(), static_cast<std::size_t>(c.contacts) + 1);
        EXPECT_EQ(reports.back(), 1.0);

        const auto requests = server.requests(FakeEndpoint::SearchTextNew);
        ASSERT_EQ(requests.size(), c.page_sizes.size());
        for (std::size_t page = 0; page < requests.size(); ++page) {
            const auto body = nlohmann::json::parse(requests[page].body);
            EXPECT_EQ(body["pageSize"], c.page_sizes[page]);
            EXPECT_EQ(body["textQuery"], QUERY);
            // The fake refuses tokens it did not hand out, so a wrong token fails the call.
            EXPECT_EQ(body.contains("pageToken"), page > 0);
        }
        // Pages are separated by a "pause:page" entry in the timeline; no pause comes before the
        // first request.
        const auto timeline = server.timeline();
        std::vector<std::string> expected_timeline;
        for (std::size_t page = 0; page < requests.size(); ++page) {
            if (page > 0)
                expected_timeline.push_back("pause:page");
            expected_timeline.push_back("searchText");
        }
        EXPECT_EQ(timeline, expected_timeline);
    }
}

// A single POST carries the key in X-Goog-Api-Key, the path has no query string, and the field
// mask limits the answer to the fields the client reads plus nextPageToken.
TEST_F(PlacesNewClientTest, KeyTravelsOnlyInItsHeader) {
    fake.set_businesses(QUERY, numbered_businesses(3));
    fetch(30);

    const auto requests = fake.all_requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/places:searchText");
    EXPECT_EQ(request.header("X-Goog-Api-Key"), "test-key");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "Mozilla/5.0 (KORVANTE/2.0)");
    EXPECT_EQ(request.header("X-Goog-FieldMask"),
              "places.id,places.displayName,places.internationalPhoneNumber,places.nationalPhoneNumber,"
              "places.websiteUri,nextPageToken");
    // With limit 30, the first page asks for the full 20; languageCode and regionCode are fixed.
    EXPECT_EQ(
        request.body,
        R"({"textQuery":"Inmobiliaria en Rosario, Argentina","languageCode":"es","regionCode":"ar","pageSize":20})");
}

// Before each of the 5 contacts the client reports i/5, so 0.0 through 0.8, then 1.0 once all are
// done.
TEST_F(PlacesNewClientTest, FiveResultsReportFifthsThenOne) {
    fake.set_businesses(QUERY, numbered_businesses(5));
    fetch(30);
    EXPECT_EQ(progress, (std::vector<double>{0.0, 0.2, 0.4, 0.6, 0.8, 1.0}));
}

// The first two searchText calls answer only after 1500 ms while the timeout is 0.2 s, so both
// time out, each is followed by a retry pause, and the third call succeeds: 3 requests, 2
// "pause:retry" entries.
TEST_F(PlacesNewClientTest, SlowAnswersAreRetriedLikeLostConnections) {
    fake.set_businesses(QUERY, numbered_businesses(3));
    const FakeAnswer slow{0, "", "", std::chrono::milliseconds(1500)};
    fake.answer_at(FakeEndpoint::SearchTextNew, 0, slow);
    fake.answer_at(FakeEndpoint::SearchTextNew, 1, slow);
    cfg.request_timeout_s = 0.2;

    EXPECT_EQ(fetch(30), numbered_contacts(3));
    EXPECT_EQ(fake.count(FakeEndpoint::SearchTextNew), 3);
    const auto timeline = fake.timeline();
    EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "pause:retry"), 2);
}

// Each case sets one searchText answer and checks the error text, which must never contain the
// key, and the number of requests sent. JSON errors become "TextSearch: STATUS message", with
// SIN_ESTADO when status is missing and the key masked as "***". An HTTP 500 is not retried,
// unlike time-outs, which use all three attempts.
TEST(PlacesNewClientFailures, ServiceErrorsBecomeTextSearchTextsWithoutTheKey) {
    const std::string key = "AIzaSyKORVANTE_distinctive_key_0123456";
    // Builds the service's error body {"error":{code,message,status}}, leaving out status when it
    // is empty.
    auto error_body = [](int code, const std::string& status, const std::string& message) {
        nlohmann::json error{{"code", code}, {"message", message}};
        if (!status.empty())
            error["status"] = status;
        return nlohmann::json{{"error", error}}.dump();
    };
    const FakeAnswer slow{0, "", "", std::chrono::milliseconds(1500)};
    struct Case {
        const char* name;
        int index;  // which searchText request gets the answer
        FakeAnswer answer;
        const char* expected;  // the error text, or a piece of it
        bool whole_text;
        int requests;
    };
    const Case cases[] = {
        {"invalid key",
         0,
         {400, error_body(400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key.")},
         "TextSearch: INVALID_ARGUMENT API key not valid. Please pass a valid API key.",
         true,
         1},
        {"quota",
         0,
         {429, error_body(429, "RESOURCE_EXHAUSTED", "Quota exceeded for " + key)},
         "TextSearch: RESOURCE_EXHAUSTED Quota exceeded for ***",
         true,
         1},
        {"unavailable with JSON",
         0,
         {503, error_body(503, "UNAVAILABLE", "The service is currently unavailable.")},
         "TextSearch: UNAVAILABLE The service is currently unavailable.",
         true,
         1},
        {"error without status",
         0,
         {400, error_body(400, "", "Bad request")},
         "TextSearch: SIN_ESTADO Bad request",
         true,
         1},
        {"plain 500", 0, {500, "<html>" + key + "</html>", "text/html"}, "500", false, 1},
        {"500 on the second page", 1, {500, "", "text/plain"}, "500", false, 2},
        {"not JSON", 0, {200, "{\"places\": [" + key}, "JSON", false, 1},
        {"JSON but no object", 0, {200, "[]"}, "objeto JSON", false, 1},
        {"time-outs", 0, slow, "", false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake accepts only the key passed to its constructor; here that is the same key the
        // client sends.
        FakePlaces server(key);
        server.set_businesses(QUERY, numbered_businesses(30));
        server.answer_at(FakeEndpoint::SearchTextNew, c.index, c.answer);
        // A slow answer at index 0 alone would let the retry succeed, so indices 1 and 2 get it
        // too and every attempt times out.
        if (c.answer.delay.count() > 0) {
            for (int i = 1; i < 3; ++i) server.answer_at(FakeEndpoint::SearchTextNew, i, c.answer);
        }
        auto config = fake_places_config(server, key);
        config.request_timeout_s = 0.2;
        try {
            fetch_places_new("Inmobiliaria", "Rosario", 30, {}, config);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            const std::string text = error.what();
            EXPECT_EQ(text.find(key), std::string::npos) << text;
            if (c.whole_text) {
                EXPECT_EQ(text, c.expected);
            } else {
                EXPECT_NE(text.find(c.expected), std::string::npos) << text;
            }
        }
        EXPECT_EQ(server.count(FakeEndpoint::SearchTextNew), c.requests);
    }

    // A key the service refuses, quoted back by the server.
    FakePlaces denying("another-key");
    denying.echo_key_in_errors(true);
    try {
        fetch_places_new("Inmobiliaria", "Rosario", 30, {}, fake_places_config(denying, key));
        ADD_FAILURE() << "no error";
    } catch (const PlacesServiceError& error) {
        EXPECT_EQ(error.status(), "PERMISSION_DENIED");
        EXPECT_EQ(std::string(error.what()).find(key), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("Places API (New)"), std::string::npos) << error.what();
    }
}

// The older client needs 2 search pages plus 30 Details calls for 30 leads; the newer one needs
// only its 2 pages. The 34 total requests show that the numbered businesses trigger no site
// fetches.
TEST(PlacesRequestCount, ThirtyLeadsCostTwoRequestsInsteadOfThirtyTwo) {
    FakePlaces fake;
    fake.set_businesses(QUERY, numbered_businesses(40));

    const auto legacy = fetch_places("Inmobiliaria", "Rosario", 30, {}, fake_places_config(fake));
    EXPECT_EQ(legacy.size(), 30u);
    EXPECT_EQ(fake.count(FakeEndpoint::TextSearch), 2);
    EXPECT_EQ(fake.count(FakeEndpoint::Details), 30);
    EXPECT_EQ(fake.count(FakeEndpoint::SearchTextNew), 0);

    const auto fresh = fetch_places_new("Inmobiliaria", "Rosario", 30, {}, fake_places_config(fake));
    EXPECT_EQ(fresh, legacy);
    EXPECT_EQ(fake.count(FakeEndpoint::SearchTextNew), 2);
    EXPECT_EQ(fake.all_requests().size(), 34u);
}

}  // namespace
}  // namespace korvante
