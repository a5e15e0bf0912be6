// One city of 1,000 businesses of the rubro, searched plain and by zones with each Places
// service, against the loopback stand-in with geography, every wait at zero. The counters
// give what a user pays for: leads found, requests sent (bounds, search pages and, on the
// classic service, details), search pages, and pages per 20 leads found (1.0 is the least
// any search could send). The time is the zoned search's own work over loopback.

#include <benchmark/benchmark.h>

#include <limits>

#include "search/places_client.h"
#include "search/places_new_client.h"
#include "search/zoned_search.h"
#include "tests/support/fake_city.h"

namespace {

using korvante::PlacesApi;
using korvante::testing::CityRequest;
using korvante::testing::FakeCity;

constexpr int CITY_BUSINESSES = 1000;

korvante::PlacesConfig config_for(const FakeCity& city, PlacesApi api) {
    korvante::PlacesConfig cfg;
    cfg.api_key = "test-key";
    cfg.base_url = city.base_url();
    cfg.new_base_url = city.base_url();
    cfg.api = api;
    cfg.retry_pause_s = 0;
    cfg.page_pause_s = 0;
    cfg.details_pause_s = 0;
    return cfg;
}

void report(benchmark::State& state, const FakeCity& city, PlacesApi api, std::size_t found) {
    const auto searches = static_cast<double>(state.iterations());
    const int pages = api == PlacesApi::New
                          ? city.requests(CityRequest::NewSearch)
                          : city.requests(CityRequest::Nearby) + city.requests(CityRequest::LegacyTextSearch);
    state.counters["found"] = static_cast<double>(found);
    state.counters["requests"] = city.all_requests() / searches;
    state.counters["pages"] = pages / searches;
    state.counters["pages_per_20_found"] = found == 0 ? 0.0 : (pages / searches) / (static_cast<double>(found) / 20.0);
}

void BM_Plain(benchmark::State& state, PlacesApi api) {
    const FakeCity city(CITY_BUSINESSES);
    const auto cfg = config_for(city, api);
    std::size_t found = 0;
    for (auto _ : state) {
        const auto leads =
            api == PlacesApi::New
                ? korvante::fetch_places_new(city.rubro(), city.city(), korvante::ZONED_LIMIT_MAX, {}, cfg)
                : korvante::fetch_places(city.rubro(), city.city(), korvante::ZONED_LIMIT_MAX, {}, cfg);
        found = leads.size();
        benchmark::DoNotOptimize(found);
    }
    report(state, city, api, found);
}

void BM_Zoned(benchmark::State& state, PlacesApi api) {
    const FakeCity city(CITY_BUSINESSES);
    const auto cfg = config_for(city, api);
    std::size_t found = 0;
    for (auto _ : state) {
        korvante::RequestBudget budget(std::numeric_limits<int>::max());
        const auto result = korvante::fetch_places_zoned(api, city.rubro(), city.city(), korvante::ZONED_LIMIT_MAX,
                                                         budget, {}, {}, cfg);
        found = result.records.size();
        state.counters["zones"] = static_cast<double>(result.zones);
    }
    report(state, city, api, found);
}

BENCHMARK_CAPTURE(BM_Plain, new_service, PlacesApi::New)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Zoned, new_service, PlacesApi::New)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Plain, classic_service, PlacesApi::Legacy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Zoned, classic_service, PlacesApi::Legacy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
