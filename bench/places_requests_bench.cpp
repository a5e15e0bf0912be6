// One city search for 30 leads with each Places client against a loopback stand-in of both
// services, pauses set to zero: what is left is the cost of the requests themselves. The
// counters give the requests each search sends.

#include <benchmark/benchmark.h>

#include "search/places_client.h"
#include "search/places_new_client.h"
#include "tests/support/fake_places.h"

namespace {

using korvante::testing::FakeEndpoint;
using korvante::testing::FakePlaces;

const char* const QUERY = "Inmobiliaria en Rosario, Argentina";

template <typename Fetch>
void run_search(benchmark::State& state, Fetch fetch) {
    FakePlaces fake;
    fake.set_businesses(QUERY, korvante::testing::numbered_businesses(40));
    const auto cfg = korvante::testing::fake_places_config(fake);
    for (auto _ : state) {
        auto contacts = fetch("Inmobiliaria", "Rosario", 30, korvante::ProgressCallback{}, cfg);
        benchmark::DoNotOptimize(contacts);
    }
    const auto searches = static_cast<double>(state.iterations());
    state.counters["requests_per_search"] = static_cast<double>(fake.all_requests().size()) / searches;
    state.counters["leads"] = 30;
    benchmark::DoNotOptimize(fake.count(FakeEndpoint::Details));
}

void BM_LegacyClient30Leads(benchmark::State& state) {
    run_search(state, korvante::fetch_places);
}
void BM_NewClient30Leads(benchmark::State& state) {
    run_search(state, [](const std::string& rubro, const std::string& ciudad, int limite,
                         const korvante::ProgressCallback& progress, const korvante::PlacesConfig& cfg) {
        return korvante::fetch_places_new(rubro, ciudad, limite, progress, cfg);
    });
}

BENCHMARK(BM_LegacyClient30Leads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewClient30Leads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
