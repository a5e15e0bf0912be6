// The multi-city run with the sites of a city read side by side, against a loopback Places
// service and several loopback hosts playing the businesses' sites.

#include "search/search_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "records/kpi_log.h"
#include "tests/support/closed_port.h"
#include "tests/support/fake_places.h"
#include "tests/support/gate.h"
#include "tests/support/site_hosts.h"
#include "tests/support/temp_dir.h"

namespace korvante {
namespace {

using testing::fake_places_config;
using testing::FakeBusiness;
using testing::FakeEndpoint;
using testing::FakePlaces;
using testing::Gate;
using testing::numbered_business;
using testing::SiteHosts;
using testing::TempDir;

const std::string ROSARIO = "Inmobiliaria en Rosario, Argentina";
const std::string PARANA = "Inmobiliaria en Paraná, Argentina";

class RecordingSink : public SearchSink {
public:
    void status(const std::string& text) override { statuses.push_back(text); }
    void progress(double value) override { reports.push_back(value); }
    void leads_changed() override { statuses.emplace_back("(lista)"); }
    void city_failed(const std::string& text) override { statuses.push_back("(diálogo) " + text); }
    void log_failed(const std::string& text) override { statuses.push_back("(registro) " + text); }

    std::vector<std::string> statuses;
    std::vector<double> reports;
};

// The activity rows without their time stamps, which differ from run to run.
std::vector<std::string> activity_rows(const std::filesystem::path& file) {
    std::istringstream in(testing::read_file(file));
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        rows.push_back(line.substr(line.find(',') + 1));
    }
    return rows;
}

// Everything a run leaves behind or reports.
struct RunOutcome {
    std::vector<Contact> leads;
    std::vector<std::string> activity;
    std::vector<std::string> statuses;
    std::vector<double> progress;

    bool operator==(const RunOutcome&) const = default;
};

class SearchRunScrapingTest : public ::testing::Test {
protected:
    PlacesConfig config(int concurrency) {
        PlacesConfig cfg = fake_places_config(places);
        cfg.api = PlacesApi::Legacy;
        cfg.scrape_concurrency = concurrency;
        return cfg;
    }

    RunOutcome run(const PlacesConfig& cfg, const std::vector<std::string>& cities, double city_pause_s = 0.0) {
        TempDir dir;
        PlacesSearcher searcher(cfg);
        ContactTable table;
        Guarded<std::string> city_for_log;
        RecordingSink sink;
        SearchRun search(searcher, table, city_for_log, dir / KPI_FILE, sink, city_pause_s);
        try {
            search.run_all({"Inmobiliaria", cities, 30}, stop);
        } catch (const StopRequested&) {
            sink.statuses.emplace_back("(detenida)");
        }
        return {table.snapshot(), activity_rows(dir / KPI_FILE), sink.statuses, sink.reports};
    }

    FakePlaces places;
    StopToken stop;
};

TEST_F(SearchRunScrapingTest, SameLeadsOrderActivityAndProgressAtEverySetting) {
    const int settings[] = {1, 2, 8};
    Gate first_site_released[3];  // one per setting
    std::atomic<int> round{0};
    SiteHosts hosts(3);
    hosts.add_page("/lento", "<a href='mailto:ventas@lento.com.ar'>");
    hosts.add_page("/instagram", "<a href='https://www.instagram.com/inmo.sur/'>ig</a> logo@2x.png");
    hosts.add_page("/sin-nombre", "oculto@sin-nombre.com.ar");
    hosts.add_page("/caido", "error@caido.com.ar", 500);
    hosts.add_page("/facebook", "<a href='https://facebook.com/InmoNorte'>fb</a>");
    hosts.add_page("/ultimo", "info@ultimo.com.ar");
    hosts.add_page("/parana", "contacto@parana.com.ar");
    hosts.on_request([&](int, const std::string& path) {
        // With sites read side by side, the first site of Rosario answers only once the last
        // one has been asked for, so the results complete out of order.
        Gate& released = first_site_released[round];
        if (path == "/lento" && settings[round] > 1)
            released.wait();
        if (path == "/ultimo")
            released.open();
    });
    auto site = [&](int i, const std::string& path) { return hosts.url(i % 3, path); };
    const std::string refused = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/";

    std::vector<FakeBusiness> rosario;
    for (int i = 0; i < 12; ++i) rosario.push_back(numbered_business(i));
    rosario[0].website = site(0, "/lento");
    rosario[2].website = site(2, "/instagram");
    rosario[3].website = site(3, "/no-existe");
    rosario[4].place_id.clear();
    rosario[5].details_status = "NOT_FOUND";
    rosario[6].name = "   ";
    rosario[6].website = site(6, "/sin-nombre");
    rosario[7].website = site(7, "/caido");
    rosario[8].international_phone = rosario[2].international_phone;  // passed over by the merge
    rosario[9].website = site(9, "/facebook");
    rosario[10].website = refused;
    rosario[11].website = site(11, "/ultimo");
    places.set_businesses(ROSARIO, rosario);
    std::vector<FakeBusiness> parana{numbered_business(20), numbered_business(21), numbered_business(22)};
    parana[0].international_phone = rosario[0].international_phone;  // already in the list
    parana[1].website = site(1, "/parana");
    parana[2].website = site(2, "/parana");
    places.set_businesses(PARANA, parana);

    const auto sequential = run(config(settings[0]), {"Rosario", "Paraná"});
    for (round = 1; round < 3; ++round) {
        SCOPED_TRACE(settings[round]);
        EXPECT_EQ(run(config(settings[round]), {"Rosario", "Paraná"}), sequential);
        EXPECT_TRUE(first_site_released[round].wait_for(0))
            << "the last site was never asked for while the first was held";
    }

    // The comparison means something only if the sites gave something.
    ASSERT_EQ(sequential.leads.size(), 10u);
    EXPECT_EQ(sequential.leads[0].email, "ventas@lento.com.ar");
    EXPECT_EQ(sequential.leads[2].instagram, "@inmo.sur");
    EXPECT_EQ(sequential.leads[4].website, site(7, "/caido"));
    EXPECT_EQ(sequential.leads[4].email, "");
    EXPECT_EQ(sequential.leads[5].facebook, "InmoNorte");
    EXPECT_EQ(sequential.leads[7].email, "info@ultimo.com.ar");
    EXPECT_EQ(sequential.leads[8].email, "contacto@parana.com.ar");
    EXPECT_EQ(sequential.activity.size(), 11u);  // the header and one row per lead
    EXPECT_EQ(sequential.statuses.back(), "✅ Búsqueda finalizada. 10 resultados totales.");
}

TEST_F(SearchRunScrapingTest, AStopWhileSitesStallEndsTheRunAtOnceWithTheLeadsMergedSoFar) {
    std::atomic<int> stalled{0};
    SiteHosts hosts(3);
    hosts.add_page("/rapido", "rapido@sitio.com.ar");
    hosts.on_request([&](int, const std::string& path) {
        if (path != "/colgado")
            return;
        if (++stalled == 3)
            stop.request_stop();  // the stop button, with three sites in flight
        hosts.hold(60);
    });
    places.set_businesses(ROSARIO, {numbered_business(0), numbered_business(1)});
    std::vector<FakeBusiness> parana{numbered_business(10), numbered_business(11), numbered_business(12),
                                     numbered_business(13)};
    // The stalled sites come last, so the run is waiting on them alone when the stop comes.
    parana[0].website = hosts.url(0, "/rapido");
    for (int i = 1; i < 4; ++i) parana[i].website = hosts.url(i - 1, "/colgado");
    places.set_businesses(PARANA, parana);
    PlacesConfig cfg = config(8);
    cfg.scrape_timeout_s = 120;  // only the stop can end these sites in time
    cfg.scrape_total_timeout_s = 120;

    const auto outcome = run(cfg, {"Rosario", "Paraná"});

    // The run ended while the stalled sites were still being held: it waited for none of them.
    EXPECT_EQ(hosts.in_flight(), 3);
    EXPECT_EQ(outcome.leads, (std::vector<Contact>{testing::numbered_contact(0), testing::numbered_contact(1)}));
    ASSERT_EQ(outcome.activity.size(), 3u);
    EXPECT_EQ(outcome.activity[1], "Rosario,buscado,Negocio 0,+5493415551000,");
    EXPECT_EQ(outcome.statuses, (std::vector<std::string>{
                                    "🏙️ Ciudad 1/2: Buscando 'Inmobiliaria' en 'Rosario'...",
                                    "(lista)",
                                    "🔎 Encontrados: 2 | Agregados nuevos: 2 | Total en lista: 2",
                                    "🏙️ Ciudad 2/2: Buscando 'Inmobiliaria' en 'Paraná'...",
                                    "⏹ Búsqueda detenida. 2 resultados totales.",
                                    "(detenida)",
                                }));
}

// "⏹ Detener" in each wait of a search: every pause here would last a minute, and the stop
// comes a moment after the wait began.
class SearchRunPauseStopTest : public SearchRunScrapingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SearchRunPauseStopTest, AStopInThePauseEndsTheRunWithoutWaitingItOut) {
    const std::string pause = GetParam();
    places.set_businesses(ROSARIO, testing::numbered_businesses(40));
    places.set_businesses(PARANA, {numbered_business(50)});
    PlacesConfig cfg = config(8);
    std::thread stopper;
    const auto stop_soon = [&] {
        if (!stopper.joinable()) stopper = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop.request_stop();
        });
    };
    double city_pause_s = 0.0;
    if (pause == "retry") {
        // A time-out is retried after the pause.
        places.answer_at(FakeEndpoint::TextSearch, 0, {0, "", "application/json", std::chrono::seconds(3)});
        cfg.request_timeout_s = 0.3;
        cfg.retry_pause_s = 60;
    } else if (pause == "page") {
        cfg.page_pause_s = 60;
    } else if (pause == "details") {
        cfg.details_pause_s = 60;
    } else {
        city_pause_s = 60;
    }
    cfg.on_pause = [&](PlacesPause kind, double) {
        if ((kind == PlacesPause::Retry && pause == "retry") || (kind == PlacesPause::FollowUpPage && pause == "page") ||
            (kind == PlacesPause::Details && pause == "details"))
            stop_soon();
    };
    std::thread city_watch;
    if (pause == "city") {
        // Rosario's 30 leads merged: the run is in the pause before Paraná.
        city_watch = std::thread([&] {
            while (places.count(FakeEndpoint::Details) < 30 && !stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stop_soon();
        });
    }

    const auto start = std::chrono::steady_clock::now();
    const RunOutcome outcome = run(cfg, {"Rosario", "Paraná"}, city_pause_s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (city_watch.joinable()) city_watch.join();
    if (stopper.joinable()) stopper.join();

    // Not a speed figure: a run that waited out any of these pauses would take a minute.
    EXPECT_LT(seconds, 30.0);
    EXPECT_EQ(outcome.statuses.back(), "(detenida)");
    EXPECT_EQ(places.count(FakeEndpoint::SearchTextNew), 0);
    if (pause == "city") {
        EXPECT_EQ(outcome.leads.size(), 30u);
        EXPECT_EQ(outcome.activity.size(), 31u);  // header and Rosario's leads
    } else {
        EXPECT_TRUE(outcome.leads.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWait, SearchRunPauseStopTest, ::testing::Values("retry", "page", "details", "city"));

TEST_F(SearchRunScrapingTest, AFailureOfTheKeyEndsTheRunAndOthersAreCountedAtTheEnd) {
    places.set_businesses(ROSARIO, {numbered_business(1)});
    places.set_businesses(PARANA, {numbered_business(2)});
    // A refused key would be refused in every city: one dialog, and the run says it failed.
    PlacesConfig refused = config(1);
    refused.api_key = "clave-equivocada";
    const RunOutcome denied = run(refused, {"Rosario", "Paraná", "Córdoba"});
    const auto dialogs = std::count_if(denied.statuses.begin(), denied.statuses.end(),
                                       [](const std::string& s) { return s.starts_with("(diálogo) "); });
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(denied.statuses.back().starts_with("❌ Búsqueda detenida: ")) << denied.statuses.back();
    EXPECT_EQ(places.count(FakeEndpoint::TextSearch), 1);

    // A city the service fails on is that city's alone: the others are searched, and the end
    // says how many failed.
    places.answer_at(FakeEndpoint::TextSearch, 2, {500, "{}", "application/json"});
    const RunOutcome partial = run(config(1), {"Rosario", "Córdoba", "Paraná"});
    EXPECT_EQ(partial.leads.size(), 2u);
    EXPECT_EQ(partial.statuses.back(), "⚠️ Búsqueda finalizada con errores en 1 de 3 ciudades. 2 resultados totales.");
}

TEST_F(SearchRunScrapingTest, AStopAfterTheLastCityFindsTheSearchFinished) {
    places.set_businesses(ROSARIO, {numbered_business(1)});
    // Raised as the last city's leads are merged; no pause follows the last city to cut short.
    PlacesConfig cfg = config(1);
    TempDir dir;
    PlacesSearcher searcher(cfg);
    ContactTable table;
    Guarded<std::string> city_for_log;
    class StopAtTheEnd : public RecordingSink {
    public:
        explicit StopAtTheEnd(StopToken& stop) : stop_(stop) {}
        void leads_changed() override { stop_.request_stop(); }

    private:
        StopToken& stop_;
    } sink(stop);
    SearchRun search(searcher, table, city_for_log, dir / KPI_FILE, sink, 60.0);
    EXPECT_NO_THROW(search.run_all({"Inmobiliaria", {"Rosario"}, 30}, stop));
    EXPECT_EQ(sink.statuses.back(), "✅ Búsqueda finalizada. 1 resultados totales.");
}

TEST_F(SearchRunScrapingTest, ThePlacesRequestsOfARunShareOneConnection) {
    std::vector<FakeBusiness> rosario;
    std::vector<FakeBusiness> parana;
    for (int i = 0; i < 6; ++i) {
        rosario.push_back(numbered_business(i));
        parana.push_back(numbered_business(10 + i));
    }
    places.set_businesses(ROSARIO, rosario);
    places.set_businesses(PARANA, parana);

    EXPECT_EQ(run(config(8), {"Rosario", "Paraná"}).leads.size(), 12u);
    // Over TLS every new connection is a handshake; a client that built new handles for each
    // request would make fourteen here.
    EXPECT_EQ(places.all_requests().size(), 14u);
    EXPECT_EQ(places.connections(), 1);
}

}  // namespace
}  // namespace korvante
