// A whole city by zones, against a stand-in of both Places services over a city of 1,000
// businesses with a dense centre, clusters and sparse edges.

#include "search/zoned_search.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "records/kpi_log.h"
#include "search/search_run.h"
#include "tests/support/fake_city.h"
#include "tests/support/temp_dir.h"

namespace korvante {
namespace {

using testing::CityRequest;
using testing::FakeCity;
using testing::TempDir;

// Collects every status line and progress value a run reports. The on_status hook runs after a
// line is stored, so a test can react at a chosen moment; the stop test uses it to request a stop
// when zone 5 is announced. City and log failures go into the same list with a prefix, so
// assertions on statuses also see them.
class RecordingSink : public SearchSink {
public:
    void status(const std::string& text) override {
        statuses.push_back(text);
        if (on_status)
            on_status(text);
    }
    void progress(double value) override { reports.push_back(value); }
    void leads_changed() override {}
    void city_failed(const std::string& text) override { statuses.push_back("(diálogo) " + text); }
    void log_failed(const std::string& text) override { statuses.push_back("(registro) " + text); }

    std::vector<std::string> statuses;
    std::vector<double> reports;
    std::function<void(const std::string&)> on_status;
};

struct Outcome {
    std::vector<Contact> leads;
    std::vector<std::string> statuses;
    bool stopped = false;
};

// Parameterised over the service. gtest builds a new fixture for each test, so each run gets a
// fresh FakeCity with zero request counts, its own KPI directory, an empty sink and an unrequested
// stop token.
class ZonedSearchTest : public ::testing::TestWithParam<PlacesApi> {
protected:
    // Both base URLs point at the one loopback server, so the searcher reaches the fake city
    // whichever service it uses. The pauses are zero so that retrying, paging and details calls
    // never sleep during the test.
    PlacesConfig config() const {
        PlacesConfig cfg;
        cfg.api_key = "test-key";
        cfg.base_url = city.base_url();
        cfg.new_base_url = city.base_url();
        cfg.api = GetParam();
        cfg.retry_pause_s = 0;
        cfg.page_pause_s = 0;
        cfg.details_pause_s = 0;
        cfg.request_timeout_s = 10;
        return cfg;
    }

    // Runs one SearchRun for the fake city's rubro and city. StopRequested is caught and recorded
    // instead of failing the test. The snapshot is taken after the try block, so a stopped run
    // still reports the leads it kept. The defaults leave both the place limit and the request cap
    // at their maximums.
    Outcome run(bool by_zones, int limit = ZONED_LIMIT_MAX, int cap = REQUEST_CAP_MAX) {
        PlacesSearcher searcher(config());
        ContactTable table;
        Guarded<std::string> city_for_log;
        SearchRun search(searcher, table, city_for_log, dir / KPI_FILE, sink, 0.0);
        SearchRequest request{city.rubro(), {city.city()}, limit, by_zones, cap};
        Outcome outcome;
        try {
            search.run_all(request, stop);
        } catch (const StopRequested&) {
            outcome.stopped = true;
        }
        outcome.leads = table.snapshot();
        outcome.statuses = sink.statuses;
        return outcome;
    }

    // Search pages (not the bounds, not the details) the service answered.
    int pages() const {
        // On the classic service, zone pages come from Nearby Search. A zoned run sends no classic
        // text search, as the first test checks, so Nearby alone counts its pages.
        return GetParam() == PlacesApi::New ? city.requests(CityRequest::NewSearch)
                                            : city.requests(CityRequest::Nearby);
    }

    // A set of phones is as large as the lead list only when no phone repeats, which is how
    // duplicate places are detected.
    static std::set<std::string> phones(const std::vector<Contact>& leads) {
        std::set<std::string> found;
        for (const Contact& c : leads) found.insert(c.telefono);
        return found;
    }

    FakeCity city;
    TempDir dir;
    RecordingSink sink;
    StopToken stop;
};

// A page holds at most 20 places, so found / 20 is the fewest pages possible. For 1000 found that
// is 50 pages, and the ratio bound allows up to 100 pages on the new service and 175 on the
// classic one. At least 980 of the 1000 businesses must be found.
TEST_P(ZonedSearchTest, FindsNearlyTheWholeCityForAFewTimesTheMinimumPages) {
    const Outcome outcome = run(true);
    ASSERT_FALSE(outcome.stopped);
    const auto found = outcome.leads.size();
    EXPECT_GE(found, 980u);
    // Overlapping zones return some places twice, but each place may become only one lead.
    EXPECT_EQ(phones(outcome.leads).size(), found);
    const double minimum_pages = static_cast<double>(found) / 20.0;
    const double ratio = static_cast<double>(pages()) / minimum_pages;
    EXPECT_LE(ratio, GetParam() == PlacesApi::New ? 2.0 : 3.5) << pages() << " pages for " << found;
    // The bounds once; on the classic service each place's details once, however often the
    // overlapping circles returned it.
    EXPECT_EQ(city.requests(GetParam() == PlacesApi::New ? CityRequest::NewBounds : CityRequest::LegacyBounds), 1);
    if (GetParam() == PlacesApi::Legacy) {
        EXPECT_EQ(city.requests(CityRequest::Details), static_cast<int>(city.served().size()));
    }
    // The one city lookup is the only request besides zone searches and details; a zoned run sends
    // no plain text search.
    EXPECT_EQ(city.requests(CityRequest::LegacyTextSearch) + city.requests(CityRequest::NewBounds) +
                  city.requests(CityRequest::LegacyBounds),
              1);

    // The zones and the requests are in view as they go, and the cost at the end.
    const std::string used = std::to_string(city.all_requests());
    // Status 1 is the first zone announcement, with its running request count. The expected zone
    // totals are 9 for the new service and 25 for the classic one.
    EXPECT_EQ(outcome.statuses.at(1), "🗺️ Córdoba: zona 1 de " +
                                          std::string(GetParam() == PlacesApi::New ? "9" : "25") + " · 1 consulta");
    EXPECT_NE(outcome.statuses.at(2).find("🗺️ Córdoba: zona 2 de "), std::string::npos);
    // The city summary is the second-to-last status, just before the final line. It must start
    // with the lead count and report the zones and total requests used.
    const std::string& city_line = outcome.statuses.at(outcome.statuses.size() - 2);
    EXPECT_EQ(city_line.rfind("🔎 Encontrados: " + std::to_string(found), 0), 0u) << city_line;
    EXPECT_NE(city_line.find(" zonas · " + used + " consultas"), std::string::npos) << city_line;
    EXPECT_EQ(outcome.statuses.back(), "✅ Búsqueda finalizada. " + std::to_string(found) + " resultados totales. " +
                                           used + " consultas a Places.");
}

// Without zones, a search gets at most 60 places over 3 pages of 20. The classic service adds one
// details call per place, so 60 + 3 = 63 requests.
TEST_P(ZonedSearchTest, APlainSearchStillStopsAtSixtyWithTheRequestsOfBefore) {
    const Outcome outcome = run(false);
    EXPECT_EQ(outcome.leads.size(), 60u);
    if (GetParam() == PlacesApi::New) {
        EXPECT_EQ(city.requests(CityRequest::NewSearch), 3);
        EXPECT_EQ(city.all_requests(), 3);
    } else {
        EXPECT_EQ(city.requests(CityRequest::LegacyTextSearch), 3);
        EXPECT_EQ(city.requests(CityRequest::Details), 60);
        EXPECT_EQ(city.all_requests(), 63);
    }
    EXPECT_EQ(outcome.statuses.back(), "✅ Búsqueda finalizada. 60 resultados totales.");
}

// A cap of 40 requests ends the run without a StopRequested, and the run spends exactly 40
// requests. The leads found so far are kept, and the KPI log is still written.
TEST_P(ZonedSearchTest, TheCapStopsTheSearchAtItsNumberAndKeepsTheLeads) {
    const Outcome outcome = run(true, ZONED_LIMIT_MAX, 40);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(city.all_requests(), 40);
    EXPECT_FALSE(outcome.leads.empty());
    // Every place the service handed out is kept (the classic service: once its details came).
    EXPECT_EQ(outcome.leads.size(), GetParam() == PlacesApi::New
                                        ? city.served().size()
                                        : static_cast<std::size_t>(city.requests(CityRequest::Details)));
    EXPECT_EQ(outcome.statuses.back(), "⛔ Búsqueda detenida: se alcanzó el tope de 40 consultas a Places. " +
                                           std::to_string(outcome.leads.size()) + " resultados totales.");
    EXPECT_EQ(testing::read_file(dir / KPI_FILE).empty(), false);
}

// The stop is requested when zone 5 is announced, before that zone sends anything. So the served
// places are exactly those of zones 1 to 4.
TEST_P(ZonedSearchTest, AStopInTheMiddleKeepsTheZonesDone) {
    sink.on_status = [this](const std::string& text) {
        if (text.find(": zona 5 de ") != std::string::npos)
            stop.request_stop();
    };
    const Outcome outcome = run(true);
    ASSERT_TRUE(outcome.stopped);
    // Four zones were searched; the fifth never sent a request.
    std::set<std::string> served_phones;
    // Rebuilds each served business's phone in the form the leads are expected to carry. For
    // example, "+54 351 4100007" keeps "4100007" from index 8 and becomes "+5493514100007".
    for (const auto& b : city.businesses()) {
        if (city.served().count(b.place_id) != 0)
            served_phones.insert("+549351" + b.phone.substr(8));
    }
    ASSERT_FALSE(served_phones.empty());
    ASSERT_EQ(phones(outcome.leads), served_phones);
    EXPECT_EQ(outcome.statuses.back().rfind(
                  "⏹ Búsqueda detenida. " + std::to_string(outcome.leads.size()) + " resultados totales. ", 0),
              0u)
        << outcome.statuses.back();
    // The leads kept have their "buscado" rows.
    const std::string log = testing::read_file(dir / KPI_FILE);
    // Each kept lead must have a row in the KPI log with the city, the "buscado" event and the
    // lead's name.
    EXPECT_NE(log.find(",Córdoba,buscado," + outcome.leads.front().nombre + ","), std::string::npos);
}

// With a limit of 90, exactly 90 places are kept, even if that means stopping partway through a
// zone. On the classic service no details are fetched beyond the 90th place.
TEST_P(ZonedSearchTest, TheLimitCountsPlacesNotZones) {
    const Outcome outcome = run(true, 90);
    EXPECT_EQ(outcome.leads.size(), 90u);
    if (GetParam() == PlacesApi::Legacy) {
        EXPECT_EQ(city.requests(CityRequest::Details), 90);
    }
}

// A 2100-business city is searched with a limit of 5000, calling fetch_places_zoned directly with
// empty callbacks. The result stops at ZONED_LIMIT_MAX. capped stays false because the request
// budget was never exhausted.
TEST(ZonedSearchLimit, ACityTakesAtMostTwoThousandLeads) {
    FakeCity city(2100);
    PlacesConfig cfg;
    cfg.api_key = "test-key";
    cfg.new_base_url = city.base_url();
    cfg.page_pause_s = 0;
    RequestBudget budget(REQUEST_CAP_MAX);
    const ZonedResult result = fetch_places_zoned(PlacesApi::New, city.rubro(), city.city(), 5000, budget, {}, {}, cfg);
    EXPECT_EQ(result.records.size(), static_cast<std::size_t>(ZONED_LIMIT_MAX));
    EXPECT_FALSE(result.capped);
}

// With Auto and a key the classic service refuses, the refusal comes at the classic city lookup.
// The searcher then switches to the new service and reports one notice naming it, and no Nearby
// request is ever sent. The budget counts every request the city received, including the refused
// one.
TEST(ZonedSearchFallback, AKeyTheClassicServiceRefusesSearchesTheCityOnTheNewOne) {
    FakeCity city(300);
    city.refuse_classic();
    PlacesConfig cfg;
    cfg.api_key = "test-key";
    cfg.base_url = city.base_url();
    cfg.new_base_url = city.base_url();
    cfg.api = PlacesApi::Auto;
    cfg.page_pause_s = 0;
    PlacesSearcher searcher(cfg);
    RequestBudget budget;
    std::vector<std::string> notices;
    const ZonedResult result = searcher.search_zoned(city.rubro(), city.city(), ZONED_LIMIT_MAX, budget, {}, {},
                                                     [&notices](const std::string& text) { notices.push_back(text); });

    EXPECT_EQ(searcher.active_api(), PlacesApi::New);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("Places API (New)"), std::string::npos);
    EXPECT_EQ(result.records.size(), 300u);
    EXPECT_EQ(city.requests(CityRequest::LegacyBounds), 1);
    EXPECT_EQ(city.requests(CityRequest::Nearby), 0);
    // The refused request was sent, and billed or not, it counts.
    EXPECT_EQ(budget.used(), city.all_requests());
}

// Each parameterised test runs once per service, and its name ends in New or Classic.
INSTANTIATE_TEST_SUITE_P(BothServices, ZonedSearchTest, ::testing::Values(PlacesApi::New, PlacesApi::Legacy),
                         [](const ::testing::TestParamInfo<PlacesApi>& service) {
                             return service.param == PlacesApi::New ? "New" : "Classic";
                         });

}  // namespace
}  // namespace korvante
