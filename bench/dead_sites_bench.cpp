// One city of 30 results through the legacy Places client, with the product's own pauses and
// time-outs, where 10 of the 30 web sites accept the connection and then never answer. The
// sites live on 10 loopback hosts, three each, one dead site per host. Run once per setting:
// at 1 the dead sites are waited out one after the other (over 100 s); at the default they
// are waited out side by side, at most two rounds of the 10 s time-out, plus the 2 s pause
// before the second Text Search page and the pauses between details requests.
//
// Each live site reads its home page and, linking to no contact page, its /contacto;
// extra_pages 0 reads the home page alone, for comparison.
//
// Counters: the leads and e-mails found (the same at every setting), the requests the Places
// service got and the connections they came over.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "search/places_client.h"
#include "tests/support/fake_places.h"
#include "tests/support/site_hosts.h"

namespace {

using korvante::testing::FakePlaces;
using korvante::testing::SiteHosts;

constexpr int RESULTS = 30;
constexpr int HOSTS = 10;

bool is_dead(int i) {
    return i % 3 == 1;
}

void BM_CityWithTenDeadSites(benchmark::State& state) {
    const int setting = static_cast<int>(state.range(0));
    const int extra_pages = static_cast<int>(state.range(1));
    std::size_t leads = 0;
    std::size_t emails = 0;
    int places_requests = 0;
    int places_connections = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto places = std::make_unique<FakePlaces>();
        auto hosts = std::make_unique<SiteHosts>(HOSTS);
        // An address of its own per business: one shared by many sites is an agency's, dropped.
        for (int i = 0; i < RESULTS; ++i) {
            const std::string number = std::to_string(i);
            hosts->add_page(std::string("/negocio") + number,
                            std::string("<a href='mailto:ventas@negocio") + number + ".com.ar'>escribinos</a>");
        }
        hosts->on_request([dead = hosts.get()](int, const std::string& path) {
            if (path == "/muerto")
                dead->hold(60);  // well past the time-out; let go when the hosts shut down
        });
        auto list = korvante::testing::numbered_businesses(40);
        for (int i = 0; i < RESULTS; ++i)
            list[i].website = hosts->url(
                i % HOSTS, is_dead(i) ? std::string("/muerto") : std::string("/negocio") + std::to_string(i));
        places->set_businesses("Inmobiliaria en Rosario, Argentina", list);
        korvante::PlacesConfig cfg;  // the product's pauses and time-outs
        cfg.api_key = "test-key";
        cfg.base_url = places->base_url();
        cfg.api = korvante::PlacesApi::Legacy;
        cfg.scrape_concurrency = setting;
        cfg.scrape_max_extra_pages = extra_pages;
        cfg.scrape_allow_local = true;  // the sites are served on loopback
        state.ResumeTiming();

        const auto contacts = korvante::fetch_places("Inmobiliaria", "Rosario", RESULTS, {}, cfg);

        state.PauseTiming();
        leads = contacts.size();
        emails = 0;
        for (const auto& contact : contacts) emails += contact.email.empty() ? 0 : 1;
        places_requests = static_cast<int>(places->all_requests().size());
        places_connections = places->connections();
        hosts.reset();
        places.reset();
        state.ResumeTiming();
    }
    state.counters["leads"] = static_cast<double>(leads);
    state.counters["emails"] = static_cast<double>(emails);
    state.counters["places_requests"] = places_requests;
    state.counters["places_connections"] = places_connections;
}

// One run each: the sequential case alone takes well over 100 s.
BENCHMARK(BM_CityWithTenDeadSites)
    ->ArgNames({"concurrency", "extra_pages"})
    ->Args({1, 4})
    ->Args({korvante::SCRAPE_CONCURRENCY_DEFAULT, 0})
    ->Args({korvante::SCRAPE_CONCURRENCY_DEFAULT, 4})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
