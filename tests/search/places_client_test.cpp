/*
 * Tests fetch_places against a FakePlaces server: each test registers businesses under a search
 * query, points a PlacesConfig at the fake and calls the client. It then checks the returned
 * contacts, the number of requests per fake endpoint, the fake's timeline of requests and pauses,
 * and the progress values reported. The PlacesClientTest fixture shares one fake, a config built
 * from it, and a progress vector filled by its fetch helper. Tests that need several servers, or a
 * different key per case, build their own FakePlaces and config inside the loop, so no request
 * count carries over between cases.
 */
#include "search/places_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "search/places_new_client.h"
#include "tests/support/closed_port.h"
#include "tests/support/fake_places.h"

namespace korvante {
namespace {

using testing::fake_places_config;
using testing::FakeAnswer;
using testing::FakeBusiness;
using testing::FakeEndpoint;
using testing::FakePlaces;
using testing::numbered_business;
using testing::numbered_businesses;
using testing::numbered_contact;

// The query text the client builds from "Inmobiliaria" and "Rosario"; the fake answers only for
// businesses registered under exactly this string, as the Córdoba test below shows with its own
// query.
const std::string QUERY = "Inmobiliaria en Rosario, Argentina";

// Drops timeline events starting with "site:" (rfind from position 0 is a starts-with test), so
// expected sequences of searches, details and pauses do not depend on which websites got visited.
std::vector<std::string> without_sites(const std::vector<std::string>& timeline) {
    std::vector<std::string> kept;
    for (const auto& event : timeline) {
        if (event.rfind("site:", 0) != 0)
            kept.push_back(event);
    }
    return kept;
}

class PlacesClientTest : public ::testing::Test {
protected:
    FakePlaces fake;
    PlacesConfig cfg = fake_places_config(fake);
    std::vector<double> progress;

    // Every progress value the client reports is appended to progress, in order, for later
    // comparison.
    std::vector<Contact> fetch(int limite) {
        return fetch_places(
            "Inmobiliaria", "Rosario", limite, [this](double value) { progress.push_back(value); }, cfg);
    }
};

// A missing key must throw before anything reaches the server and before any progress is reported.
TEST_F(PlacesClientTest, EmptyKeyFailsBeforeAnyRequest) {
    fake.set_businesses(QUERY, numbered_businesses(3));
    cfg.api_key.clear();
    try {
        fetch(30);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Falta GOOGLE_API_KEY");
    }
    EXPECT_TRUE(fake.all_requests().empty());
    EXPECT_TRUE(progress.empty());
}

// Each case gives a limit, the businesses available, and the expected text searches and details
// requests. The cases imply pages of 20: a limit of 20 needs one search, 30 needs a second.
// Details stop at the limit or at the results, whichever is smaller: limit 60 with 40 businesses
// gives 40, and limit 30 with 25 gives 25. A zero or negative limit still sends one search but
// asks for no details.
TEST_F(PlacesClientTest, LimitDecidesPagesAndDetails) {
    struct Case {
        int limit;
        int businesses;
        int text_searches;
        int details;
    };
    const Case cases[] = {
        {10, 40, 1, 10}, {19, 40, 1, 19}, {20, 40, 1, 20}, {30, 40, 2, 30}, {60, 40, 2, 40},
        {0, 40, 1, 0},   {-5, 40, 1, 0},  {30, 0, 1, 0},   {30, 25, 2, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", businesses " + std::to_string(c.businesses));
        FakePlaces server;
        server.set_businesses(QUERY, numbered_businesses(c.businesses));
        std::vector<double> reports;
        const auto contacts = fetch_places(
            "Inmobiliaria", "Rosario", c.limit, [&reports](double value) { reports.push_back(value); },
            fake_places_config(server));
        EXPECT_EQ(server.count(FakeEndpoint::TextSearch), c.text_searches);
        EXPECT_EQ(server.count(FakeEndpoint::Details), c.details);
        ASSERT_EQ(contacts.size(), static_cast<std::size_t>(c.details));
        for (int i = 0; i < c.details; ++i) EXPECT_EQ(contacts[i], numbered_contact(i));
        // One progress report per details request plus the closing 1.0, so limit 10 gives 11
        // reports.
        ASSERT_EQ(reports.size(), static_cast<std::size_t>(c.details) + 1);
        EXPECT_EQ(reports.back(), 1.0);
        // Follow-up pages wait first; the first page never does.
        const auto timeline = server.timeline();
        const auto first_page = std::find(timeline.begin(), timeline.end(), "textsearch");
        ASSERT_NE(first_page, timeline.end());
        // Exactly one page pause for each follow-up search, and the loop below checks each pause
        // comes right before its search.
        EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "pause:page"), c.text_searches - 1);
        for (auto it = std::next(first_page); it != timeline.end(); ++it) {
            if (*it == "textsearch") {
                EXPECT_EQ(*std::prev(it), "pause:page");
            }
        }
    }
}

// With no businesses registered, the search still runs once and the only progress value is the
// final 1.0.
TEST_F(PlacesClientTest, ZeroResultsGiveAnEmptyListAndFinalProgress) {
    EXPECT_TRUE(fetch(30).empty());
    EXPECT_EQ(progress, std::vector<double>{1.0});
    EXPECT_EQ(fake.count(FakeEndpoint::TextSearch), 1);
}

TEST_F(PlacesClientTest, RequestsCarryParametersInOrderAndTheUserAgent) {
    fake.set_businesses("Inmobiliaria en Córdoba, Argentina", numbered_businesses(25));
    // A limit of 21 with 25 businesses forces a second page, so both search requests can be
    // checked.
    fetch_places("Inmobiliaria", "Córdoba", 21, {}, cfg);

    const auto searches = fake.requests(FakeEndpoint::TextSearch);
    ASSERT_EQ(searches.size(), 2u);
    using Names = std::vector<std::string>;
    EXPECT_EQ(searches[0].param_names(), (Names{"query", "key", "region", "language"}));
    EXPECT_EQ(searches[1].param_names(), (Names{"query", "key", "region", "language", "pagetoken"}));
    EXPECT_EQ(searches[0].param("query"), "Inmobiliaria en Córdoba, Argentina");
    // The raw target shows spaces sent as "+" in the encoded query, while param() gives back the
    // decoded text.
    EXPECT_NE(searches[0].target.find("query=Inmobiliaria+en+C"), std::string::npos) << searches[0].target;
    EXPECT_EQ(searches[0].param("key"), "test-key");
    EXPECT_EQ(searches[0].param("region"), "ar");
    EXPECT_EQ(searches[0].param("language"), "es");
    EXPECT_FALSE(searches[1].param("pagetoken").empty());

    const auto details = fake.requests(FakeEndpoint::Details);
    ASSERT_EQ(details.size(), 21u);
    EXPECT_EQ(details[0].param_names(), (Names{"place_id", "fields", "key", "language"}));
    EXPECT_EQ(details[0].param("place_id"), "p0");
    EXPECT_EQ(details[0].param("fields"), "name,international_phone_number,formatted_phone_number,website");
    EXPECT_EQ(details[0].param("language"), "es");
    EXPECT_EQ(details[20].param("place_id"), "p20");

    for (const auto& request : fake.all_requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("User-Agent"), "Mozilla/5.0 (KORVANTE/2.0)");
    }
}

// Ten places exercise the details rules. a keeps its international phone over its national one,
// and b falls back to the national one. c has no place id and is never asked for. d (NOT_FOUND), h
// (OVER_QUERY_LIMIT), e (blank name), f (a phone too short to normalise) and i (no phone) are
// dropped without an error. g has its name trimmed and is kept even though its phone repeats a's.
// j keeps the website it could not read.
TEST_F(PlacesClientTest, DetailsDecideWhichResultsBecomeLeads) {
    const std::string site = R"(<a href="mailto:ventas@litoral.com.ar">Escribinos</a>
        <a href="https://www.instagram.com/litoral.prop/">IG</a> <a href="https://facebook.com/LitoralProp">FB</a>)";
    fake.add_site("/litoral", site);
    fake.add_site("/sin-nombre", site);
    fake.add_site("/sin-telefono", site);

    std::vector<FakeBusiness> list{
        {"a", "Litoral Propiedades", "+54 341 555-0101", "0341 555-9999", fake.site_url("/litoral"), "OK"},
        {"b", "Solo Nacional", "", "0341 555-0102", "", "OK"},
        {"", "Sin Place Id", "+54 341 555-0103", "", "", "OK"},
        {"d", "Cerrado", "+54 341 555-0104", "", "", "NOT_FOUND"},
        {"e", "   ", "+54 341 555-0105", "", fake.site_url("/sin-nombre"), "OK"},
        {"f", "Sin Telefono", "555", "", fake.site_url("/sin-telefono"), "OK"},
        {"g", "  Mismo Telefono  ", "0341 555-0101", "", "", "OK"},
        {"h", "Cuota", "+54 341 555-0108", "", "", "OVER_QUERY_LIMIT"},
        {"i", "Ultimo", "", "", "", "OK"},
        {"j", "Sitio Caido", "+54 341 555-0110", "", fake.site_url("/no-existe"), "OK"},
    };
    fake.set_businesses(QUERY, list);

    const auto contacts = fetch(30);

    const std::vector<Contact> expected{
        {"Litoral Propiedades", "+5493415550101", fake.site_url("/litoral"), "ventas@litoral.com.ar", "@litoral.prop",
         "LitoralProp", LineType::Fixed},
        {"Solo Nacional", "+5493415550102", "", "", "", "", LineType::Fixed},
        {"Mismo Telefono", "+5493415550101", "", "", "", "", LineType::Fixed},
        {"Sitio Caido", "+5493415550110", fake.site_url("/no-existe"), "", "", "", LineType::Fixed},
    };
    // The channels come from a's site: the mailto address, the Instagram handle with "@", and the
    // Facebook page name.
    EXPECT_EQ(contacts, expected);
    // Every place with an id is asked for, whatever the answers before it; the one without is not.
    EXPECT_EQ(fake.count(FakeEndpoint::Details), 9);
    // Sites of places that are then dropped are still visited; the three that answer link to
    // no contact page, so each is asked for its /contacto as well.
    EXPECT_EQ(fake.count(FakeEndpoint::Site), 4 + 3);
}

// With scrape_allow_local off, a website on loopback is never fetched, even though the Places
// service itself is reached on loopback. Both the legacy client and fetch_places_new are held to
// this.
TEST_F(PlacesClientTest, ALocalSiteIsNotReadWhileTheServiceOnLoopbackIs) {
    fake.add_site("/admin", "<a href='mailto:root@router.lan.ar'>x</a> instagram.com/router.admin");
    FakeBusiness business = numbered_business(0);
    business.website = fake.site_url("/admin");
    fake.set_businesses(QUERY, {business});
    cfg.scrape_allow_local = false;

    Contact expected = numbered_contact(0);
    expected.website = business.website;  // the lead keeps its address, without channels
    EXPECT_EQ(fetch(30), std::vector<Contact>{expected});
    EXPECT_EQ(fetch_places_new("Inmobiliaria", "Rosario", 30, {}, cfg), std::vector<Contact>{expected});
    EXPECT_EQ(fake.count(FakeEndpoint::TextSearch), 1);
    EXPECT_EQ(fake.count(FakeEndpoint::SearchTextNew), 1);
    EXPECT_EQ(fake.count(FakeEndpoint::Site), 0);
}

// Progress before each details request is its index over the total, so five results give fifths,
// followed by 1.0.
TEST_F(PlacesClientTest, FiveResultsReportFifthsThenOne) {
    fake.set_businesses(QUERY, numbered_businesses(5));
    fetch(30);
    EXPECT_EQ(progress, (std::vector<double>{0.0, 0.2, 0.4, 0.6, 0.8, 1.0}));
}

// A pause comes before every fifth position. The blank id at index 5 still takes its pause and its
// progress report, so 12 positions give twelve values i/12 plus the final one: 13.
TEST_F(PlacesClientTest, TwelveResultsPauseBeforePositionsFiveAndTenOnly) {
    auto list = numbered_businesses(12);
    list[5].place_id.clear();  // skipped after its progress report and its pause
    fake.set_businesses(QUERY, list);

    EXPECT_EQ(fetch(12).size(), 11u);

    const std::vector<std::string> expected{
        "textsearch", "details:p0", "details:p1", "details:p2", "details:p3",    "details:p4",  "pause:details",
        "details:p6", "details:p7", "details:p8", "details:p9", "pause:details", "details:p10", "details:p11",
    };
    EXPECT_EQ(without_sites(fake.timeline()), expected);
    ASSERT_EQ(progress.size(), 13u);
    for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(progress[i], i / 12.0);
}

// The 0.2 s timeout set below is shorter than the fake's 1.5 s delay, so a slow answer counts as a
// connection failure. Take "details slow twice": two timed-out attempts then success for p0, plus
// p1 and p2, makes 5 details requests. A third slow answer exhausts the three attempts and throws.
// An HTTP 500 throws on the first request, without a retry pause.
TEST_F(PlacesClientTest, ConnectionFailuresAreRetriedTwiceAndOtherFailuresNever) {
    const FakeAnswer slow{0, "", "application/json", std::chrono::milliseconds(1500)};
    const FakeAnswer server_error{500, "boom", "text/plain"};
    struct Case {
        const char* name;
        FakeEndpoint endpoint;
        std::vector<FakeAnswer> answers;  // for that endpoint's first requests
        bool fails;
        int retries;
        int requests;  // on that endpoint
    };
    const Case cases[] = {
        {"details slow twice", FakeEndpoint::Details, {slow, slow}, false, 2, 5},
        {"details slow thrice", FakeEndpoint::Details, {slow, slow, slow}, true, 2, 3},
        {"text search slow twice", FakeEndpoint::TextSearch, {slow, slow}, false, 2, 3},
        {"details HTTP 500", FakeEndpoint::Details, {server_error}, true, 0, 1},
        {"text search HTTP 500", FakeEndpoint::TextSearch, {server_error}, true, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlaces server;
        server.set_businesses(QUERY, numbered_businesses(3));
        for (int i = 0; i < static_cast<int>(c.answers.size()); ++i) server.answer_at(c.endpoint, i, c.answers[i]);
        auto config = fake_places_config(server);
        config.request_timeout_s = 0.2;
        std::vector<Contact> contacts;
        std::string error;
        try {
            contacts = fetch_places("Inmobiliaria", "Rosario", 30, {}, config);
        } catch (const HttpError& e) {
            error = e.what();
        }
        EXPECT_EQ(!error.empty(), c.fails) << error;
        if (!c.fails) {
            EXPECT_EQ(contacts, (std::vector<Contact>{numbered_contact(0), numbered_contact(1), numbered_contact(2)}));
        }
        if (c.fails && c.requests == 1) {
            EXPECT_NE(error.find("500"), std::string::npos) << error;
        }
        const auto timeline = server.timeline();
        EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "pause:retry"), c.retries);
        EXPECT_EQ(server.count(c.endpoint), c.requests);
    }
}

// A closed port refuses every attempt. The client calls on_pause with Retry between attempts, so
// three attempts show up as two retries before HttpConnectError is thrown.
TEST_F(PlacesClientTest, RefusedConnectionFailsAfterThreeAttempts) {
    cfg.base_url = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    int retries = 0;
    cfg.on_pause = [&retries](PlacesPause kind, double) { retries += kind == PlacesPause::Retry; };
    EXPECT_THROW(fetch(30), HttpConnectError);
    EXPECT_EQ(retries, 2);
}

// A refusal on the second page discards the first page's results too: no details requests and no
// progress reports at all. The message keeps the space left by an empty error message after the
// status.
TEST_F(PlacesClientTest, FollowUpPageRefusalDropsEverything) {
    fake.set_businesses(QUERY, numbered_businesses(40));
    fake.set_legacy_page_status(1, "INVALID_REQUEST");
    try {
        fetch(30);
        FAIL() << "no error";
    } catch (const PlacesServiceError& error) {
        EXPECT_STREQ(error.what(), "TextSearch: INVALID_REQUEST ");
        EXPECT_EQ(error.status(), "INVALID_REQUEST");
    }
    EXPECT_EQ(fake.count(FakeEndpoint::TextSearch), 2);
    EXPECT_EQ(fake.count(FakeEndpoint::Details), 0);
    EXPECT_TRUE(progress.empty());
}

// Each case is a different way for the error path to see the key: echoed in a body, in an HTML
// page, in truncated JSON, or in the service's error_message. The text must still name the
// failure. REQUEST_DENIED shows the redaction: the key is replaced by "***".
TEST(PlacesClientFailures, NoErrorTextContainsTheKey) {
    const std::string key = "AIzaSyKORVANTE_distinctive_key_0123456";
    struct Case {
        const char* name;
        FakeEndpoint endpoint;  // where the answer goes
        int index;
        FakeAnswer answer;
        const char* expected;  // a piece of the error text
    };
    const std::string page_with_key = "<html>denied for key=" + key + "</html>";
    const Case cases[] = {
        {"text search 500", FakeEndpoint::TextSearch, 0, {500, "key=" + key, "text/plain"}, "500"},
        {"details 404", FakeEndpoint::Details, 1, {404, "", "text/plain"}, "404"},
        {"details 503", FakeEndpoint::Details, 0, {503, page_with_key, "text/html"}, "503"},
        {"text search not JSON", FakeEndpoint::TextSearch, 0, {200, page_with_key, "text/html"}, "JSON"},
        {"details not JSON", FakeEndpoint::Details, 2, {200, "{\"key\": \"" + key, "application/json"}, "JSON"},
        {"text search JSON array", FakeEndpoint::TextSearch, 0, {200, "[\"" + key + "\"]"}, "objeto JSON"},
        {"text search empty body", FakeEndpoint::TextSearch, 0, {200, ""}, "TextSearch: SIN_ESTADO "},
        {"text search denied",
         FakeEndpoint::TextSearch,
         0,
         {200, R"({"status": "REQUEST_DENIED", "error_message": "The provided API key is invalid: )" + key + "\"}"},
         "TextSearch: REQUEST_DENIED The provided API key is invalid: ***"},
        {"text search slow", FakeEndpoint::TextSearch, 0, {0, "", "", std::chrono::milliseconds(1500)}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlaces server(key);
        server.set_businesses(QUERY, numbered_businesses(5));
        server.answer_at(c.endpoint, c.index, c.answer);
        // A slow answer is repeated for the next two requests so that all three attempts time out.
        // Its expected piece is empty and matches any text, so only the key check and the
        // emptiness check bite.
        if (c.answer.delay.count() > 0) {
            for (int i = 1; i < 3; ++i) server.answer_at(c.endpoint, i, c.answer);
        }
        auto config = fake_places_config(server, key);
        config.request_timeout_s = 0.2;
        try {
            fetch_places("Inmobiliaria", "Rosario", 30, {}, config);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            const std::string text = error.what();
            EXPECT_EQ(text.find(key), std::string::npos) << text;
            EXPECT_NE(text.find(c.expected), std::string::npos) << text;
            EXPECT_FALSE(text.empty());
        }
    }

    // The server refuses the key and quotes it back; the refused port never answers at all.
    FakePlaces denying("another-key");
    // The fake expects "another-key" while the config sends key. The fake then refuses it and
    // quotes it back, which the error text must not repeat. The closed port covers connection
    // errors, which never get a body.
    denying.echo_key_in_errors(true);
    auto config = fake_places_config(denying, key);
    for (const std::string& base : {denying.base_url(), "http://127.0.0.1:" + std::to_string(testing::closed_port())}) {
        config.base_url = base;
        try {
            fetch_places("Inmobiliaria", "Rosario", 30, {}, config);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()).find(key), std::string::npos) << error.what();
        }
    }
}

// on_pause fires at the first page pause and raises the token. The 30 s pause must return at once
// and throw StopRequested before the second search is sent.
TEST_F(PlacesClientTest, RaisedStopTokenEndsThePauseAtOnce) {
    fake.set_businesses(QUERY, numbered_businesses(40));
    StopToken stop;
    cfg.stop = &stop;
    cfg.page_pause_s = 30;  // a client that ignored the token would hang here
    cfg.on_pause = [&stop](PlacesPause, double) { stop.request_stop(); };
    EXPECT_THROW(fetch(30), StopRequested);
    EXPECT_EQ(fake.count(FakeEndpoint::TextSearch), 1);
}

}  // namespace
}  // namespace korvante
