/*
 * Tests PlacesSearcher, which runs the older or newer Places client according to
 * PlacesConfig::api, and PlacesConfig::from_env. In Auto mode it starts on Legacy; when the legacy
 * service refuses the key, it repeats the same search with the newer client, and on success it
 * switches for good and sends exactly one notice through the sink. Other failures are thrown
 * unchanged. When both services refuse, it throws the newer service's error with a hint chosen by
 * the error reason and stays on Legacy. The environment tests set or unset variables with
 * ScopedEnv for the length of a block.
 */
#include "search/places_searcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_places.h"
#include "tests/support/scoped_env.h"

namespace korvante {
namespace {

using testing::fake_places_config;
using testing::FakeEndpoint;
using testing::FakePlaces;
using testing::numbered_business;
using testing::numbered_businesses;
using testing::numbered_contact;
using testing::ScopedEnv;

// Two cities registered in SetUp; the accented Paraná is kept verbatim in its query string.
const std::string ROSARIO = "Inmobiliaria en Rosario, Argentina";
const std::string PARANA = "Inmobiliaria en Paraná, Argentina";

// Collects notices from the searcher in order.
struct Notices {
    std::vector<std::string> texts;
    // The returned function captures this, so the Notices object must outlive every search that
    // uses the sink.
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& text) { texts.push_back(text); };
    }
};

class PlacesSearcherTest : public ::testing::Test {
protected:
    FakePlaces fake;
    Notices notices;

    void SetUp() override {
        fake.set_businesses(ROSARIO, numbered_businesses(3));
        fake.set_businesses(PARANA, {numbered_business(7)});
    }

    // Starts from the fake's config with the given key and overrides only the service choice.
    PlacesSearcher searcher(PlacesApi api, const std::string& key) {
        auto cfg = fake_places_config(fake, key);
        cfg.api = api;
        return PlacesSearcher(cfg);
    }
};

// The legacy service refuses "new-key" on its first page. The progress values come from one
// complete run of the newer client, and the switch is announced once with a notice starting with
// the info sign.
TEST_F(PlacesSearcherTest, AutoSwitchesOnceToTheNewServiceWhenTheLegacyOneRefusesTheKey) {
    fake.accept_keys({"legacy-key"}, {"new-key"});
    auto places = searcher(PlacesApi::Auto, "new-key");
    EXPECT_EQ(places.active_api(), PlacesApi::Legacy);

    std::vector<double> progress;
    const auto first = places.search(
        "Inmobiliaria", "Rosario", 30, [&progress](double value) { progress.push_back(value); }, notices.sink());
    EXPECT_EQ(first, (std::vector<Contact>{numbered_contact(0), numbered_contact(1), numbered_contact(2)}));
    EXPECT_EQ(progress, (std::vector<double>{0.0, 1.0 / 3, 2.0 / 3, 1.0}));
    EXPECT_EQ(places.active_api(), PlacesApi::New);
    ASSERT_EQ(notices.texts.size(), 1u);
    EXPECT_EQ(notices.texts[0].rfind("ℹ️ ", 0), 0u) << notices.texts[0];
    EXPECT_EQ(fake.count(FakeEndpoint::TextSearch), 1);
    EXPECT_EQ(fake.count(FakeEndpoint::SearchTextNew), 1);

    const auto second = places.search("Inmobiliaria", "Paraná", 30, {}, notices.sink());
    EXPECT_EQ(second, std::vector<Contact>{numbered_contact(7)});
    EXPECT_EQ(places.active_api(), PlacesApi::New);
    EXPECT_EQ(notices.texts.size(), 1u);
    EXPECT_EQ(fake.count(FakeEndpoint::TextSearch), 1);  // the legacy service is not asked again
    EXPECT_EQ(fake.count(FakeEndpoint::SearchTextNew), 2);
}

// The key is accepted by both services, so Auto never switches: 3 + 1 Details calls for the two
// cities and no notices.
TEST_F(PlacesSearcherTest, AutoStaysWithTheLegacyServiceWhileItAnswers) {
    auto places = searcher(PlacesApi::Auto, "test-key");
    for (const char* city : {"Rosario", "Paraná"}) places.search("Inmobiliaria", city, 30, {}, notices.sink());
    EXPECT_EQ(places.active_api(), PlacesApi::Legacy);
    EXPECT_EQ(fake.count(FakeEndpoint::TextSearch), 2);
    EXPECT_EQ(fake.count(FakeEndpoint::Details), 4);
    EXPECT_EQ(fake.count(FakeEndpoint::SearchTextNew), 0);
    EXPECT_TRUE(notices.texts.empty());
}

// A quota status is not a key refusal, so the legacy error is thrown exactly as the service worded
// it and the newer service is never asked.
TEST_F(PlacesSearcherTest, AutoDoesNotFallBackOnOtherFailures) {
    fake.set_legacy_page_status(0, "OVER_QUERY_LIMIT", "You have exceeded your daily request quota.");
    auto places = searcher(PlacesApi::Auto, "test-key");
    try {
        places.search("Inmobiliaria", "Rosario", 30, {}, notices.sink());
        FAIL() << "no error";
    } catch (const PlacesServiceError& error) {
        EXPECT_STREQ(error.what(), "TextSearch: OVER_QUERY_LIMIT You have exceeded your daily request quota.");
    }
    EXPECT_EQ(places.active_api(), PlacesApi::Legacy);
    EXPECT_EQ(fake.count(FakeEndpoint::SearchTextNew), 0);
}

// Nothing was switched after round one, so round two tries both services again; each count equals
// the round number.
TEST_F(PlacesSearcherTest, KeyRefusedByBothServicesTellsWhatToEnableAndSwitchesNothing) {
    fake.accept_keys({"legacy-key"}, {"new-key"});
    auto places = searcher(PlacesApi::Auto, "other-key");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        try {
            places.search("Inmobiliaria", "Rosario", 30, {}, notices.sink());
            FAIL() << "no error";
        } catch (const PlacesServiceError& error) {
            const std::string text = error.what();
            EXPECT_EQ(error.status(), "PERMISSION_DENIED");
            EXPECT_EQ(text.rfind("TextSearch: PERMISSION_DENIED ", 0), 0u) << text;
            EXPECT_NE(text.find("habilitá \"Places API (New)\""), std::string::npos) << text;
        }
        EXPECT_EQ(places.active_api(), PlacesApi::Legacy);
        EXPECT_EQ(fake.count(FakeEndpoint::TextSearch), round);
        EXPECT_EQ(fake.count(FakeEndpoint::SearchTextNew), round);
    }
    EXPECT_TRUE(notices.texts.empty());
}

// The count of site fetches is recorded inside the notice sink; 0 there proves the notice came
// before any scraping for the city.
TEST_F(PlacesSearcherTest, TheSwitchIsAnnouncedBeforeTheCitysSitesAreScraped) {
    fake.add_site("/a", "x");
    auto business = numbered_business(1);
    business.website = fake.site_url("/a");
    fake.set_businesses(ROSARIO, {business});
    fake.accept_keys({"legacy-key"}, {"new-key"});
    auto places = searcher(PlacesApi::Auto, "new-key");
    std::vector<int> sites_at_notice;
    places.search("Inmobiliaria", "Rosario", 30, {},
                  [&](const std::string&) { sites_at_notice.push_back(fake.count(FakeEndpoint::Site)); });
    EXPECT_EQ(sites_at_notice, std::vector<int>{0});
    EXPECT_EQ(fake.count(FakeEndpoint::Site), 2);  // the page and, as it links to none, /contacto
}

// The hint comes from the ErrorInfo reason in the error details: an invalid key, a disabled
// service and a blocked key each get their own hint, while other reasons get none.
TEST_F(PlacesSearcherTest, ARefusalByBothServicesGetsTheHintForItsCause) {
    struct Case {
        const char* name;
        int http;
        const char* status;
        const char* message;
        const char* reason;
        const char* hint;  // a piece of the hint that must appear; "" for none
    } cases[] = {
        {"mistyped key", 400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key.", "API_KEY_INVALID",
         "revisá que la clave de ⚙️ Ajustes (o GOOGLE_API_KEY)"},
        {"service not enabled", 403, "PERMISSION_DENIED",
         "Places API (New) has not been used in project 42 before or it is disabled.", "SERVICE_DISABLED",
         "habilitá \"Places API (New)\""},
        {"key restricted", 403, "PERMISSION_DENIED",
         "Requests to this API places.googleapis.com method google.maps.places.v1.Places.SearchText are blocked.",
         "API_KEY_SERVICE_BLOCKED", "restricciones de API"},
        {"something else", 429, "RESOURCE_EXHAUSTED", "Quota exceeded.", "RATE_LIMIT_EXCEEDED", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlaces refusing;
        refusing.set_businesses(ROSARIO, numbered_businesses(1));
        refusing.accept_keys({"legacy-key"}, {"new-key"});
        nlohmann::json body{{"error",
                             {{"code", c.http},
                              {"message", c.message},
                              {"status", c.status},
                              {"details", {{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"}, {"reason", c.reason}}}}}}};
        refusing.answer_at(FakeEndpoint::SearchTextNew, 0, {c.http, body.dump()});
        auto cfg = fake_places_config(refusing, "typo-key");
        cfg.api = PlacesApi::Auto;
        PlacesSearcher places(cfg);
        try {
            // Called without a notice sink; Auto still falls back and then fails on the newer
            // service's answer.
            places.search("Inmobiliaria", "Rosario", 30, {});
            FAIL() << "no error";
        } catch (const PlacesServiceError& error) {
            const std::string text = error.what();
            EXPECT_EQ(text.rfind(std::string("TextSearch: ") + c.status + " " + c.message, 0), 0u) << text;
            // Every known hint is checked in every case, so each error must carry only its own
            // hint and never another.
            const char* hints[] = {"revisá que la clave de ⚙️ Ajustes (o GOOGLE_API_KEY)", "habilitá \"Places API (New)\"", "restricciones de API"};
            for (const char* hint : hints) {
                EXPECT_EQ(text.find(hint) != std::string::npos, std::string(hint) == c.hint) << hint << " in " << text;
            }
        }
        EXPECT_EQ(places.active_api(), PlacesApi::Legacy);
    }
}

// Legacy mode fails on the refused key without trying the other service; New mode starts and stays
// on New.
TEST_F(PlacesSearcherTest, ForcedClientsNeverTouchTheOtherService) {
    fake.accept_keys({"legacy-key"}, {"new-key"});

    auto legacy_only = searcher(PlacesApi::Legacy, "new-key");
    EXPECT_THROW(legacy_only.search("Inmobiliaria", "Rosario", 30, {}, notices.sink()), PlacesServiceError);
    EXPECT_EQ(legacy_only.active_api(), PlacesApi::Legacy);
    EXPECT_EQ(fake.count(FakeEndpoint::SearchTextNew), 0);

    auto new_only = searcher(PlacesApi::New, "new-key");
    EXPECT_EQ(new_only.active_api(), PlacesApi::New);
    EXPECT_EQ(new_only.search("Inmobiliaria", "Paraná", 30, {}, notices.sink()),
              std::vector<Contact>{numbered_contact(7)});
    EXPECT_EQ(fake.count(FakeEndpoint::TextSearch), 1);
    EXPECT_EQ(fake.count(FakeEndpoint::SearchTextNew), 1);
    EXPECT_TRUE(notices.texts.empty());
}

// With all variables unset, from_env gives the default hosts, Auto mode, 3 attempts, a 2 s pause
// between pages and 0.3 s between Details calls.
TEST(PlacesConfigFromEnv, ReadsKeyServiceChoiceAndAddresses) {
    {
        ScopedEnv key("GOOGLE_API_KEY", std::nullopt);
        ScopedEnv api("KORVANTE_PLACES_API", std::nullopt);
        ScopedEnv base("KORVANTE_PLACES_BASE_URL", std::nullopt);
        ScopedEnv fresh("KORVANTE_PLACES_NEW_BASE_URL", std::nullopt);
        const auto cfg = PlacesConfig::from_env();
        EXPECT_EQ(cfg.api_key, "");
        EXPECT_EQ(cfg.api, PlacesApi::Auto);
        EXPECT_EQ(cfg.base_url, "https://maps.googleapis.com");
        EXPECT_EQ(cfg.new_base_url, "https://places.googleapis.com");
        EXPECT_EQ(cfg.attempts, 3);
        EXPECT_EQ(cfg.page_pause_s, 2.0);
        EXPECT_EQ(cfg.details_pause_s, 0.3);
    }
    {
        // An empty base URL counts as unset and falls back to the default host.
        ScopedEnv base("KORVANTE_PLACES_BASE_URL", "");
        EXPECT_EQ(PlacesConfig::from_env().base_url, "https://maps.googleapis.com");
    }
    {
        ScopedEnv key("GOOGLE_API_KEY", "k-123");
        ScopedEnv base("KORVANTE_PLACES_BASE_URL", "http://127.0.0.1:1");
        ScopedEnv fresh("KORVANTE_PLACES_NEW_BASE_URL", "http://127.0.0.1:2");
        const auto cfg = PlacesConfig::from_env();
        EXPECT_EQ(cfg.api_key, "k-123");
        EXPECT_EQ(cfg.base_url, "http://127.0.0.1:1");
        EXPECT_EQ(cfg.new_base_url, "http://127.0.0.1:2");
    }
    // Mode names are matched case-insensitively; an unknown word or an empty value means Auto, and
    // Auto starts on Legacy just like Legacy mode does.
    const std::pair<const char*, PlacesApi> choices[] = {
        {"legacy", PlacesApi::Legacy}, {"new", PlacesApi::New},    {"auto", PlacesApi::Auto},
        {"NEW", PlacesApi::New},       {"nueva", PlacesApi::Auto}, {"", PlacesApi::Auto},
    };
    for (const auto& [text, api] : choices) {
        SCOPED_TRACE(text);
        ScopedEnv choice("KORVANTE_PLACES_API", std::string(text));
        EXPECT_EQ(PlacesConfig::from_env().api, api);
        EXPECT_EQ(PlacesSearcher(PlacesConfig::from_env()).active_api(),
                  api == PlacesApi::New ? PlacesApi::New : PlacesApi::Legacy);
    }
}

TEST(PlacesConfigFromEnv, ReadsLocalSitesAsAllowedOnlyWhenSetToOne) {
    // Only "1", after trimming spaces, allows local sites; any other value, including "si", leaves
    // them disallowed.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {"", false}, {"0", false}, {"si", false}, {"1", true}, {" 1 ", true},
    };
    for (const auto& [text, allowed] : cases) {
        SCOPED_TRACE(text.value_or("(unset)"));
        ScopedEnv setting("KORVANTE_SITES_ALLOW_LOCAL", text);
        EXPECT_EQ(PlacesConfig::from_env().scrape_allow_local, allowed);
    }
}

TEST(PlacesConfigFromEnv, ReadsTheScrapeConcurrencyWithinOneToEight) {
    // Whole numbers are clamped to the range 1 to 8 ("20" becomes 8, "0" and "-3" become 1). Text
    // that is not a whole number, such as "2.5" or "3x", falls back to the default of 8.
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, 8}, {"", 8}, {"1", 1}, {" 4 ", 4}, {"8", 8}, {"20", 8},
        {"0", 1},          {"-3", 1}, {"2.5", 8}, {"dos", 8}, {"3x", 8},
    };
    for (const auto& [text, concurrency] : cases) {
        SCOPED_TRACE(text.value_or("(unset)"));
        ScopedEnv setting("KORVANTE_SCRAPE_CONCURRENCY", text);
        EXPECT_EQ(PlacesConfig::from_env().scrape_concurrency, concurrency);
    }
}

}  // namespace
}  // namespace korvante
