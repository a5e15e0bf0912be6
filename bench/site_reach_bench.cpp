// How much of a business the site reader reaches, on the corpus of small business sites in
// tests/search/site_corpus/ (each served on loopback, a site of its own), read as a city's
// search reads them. Three ways, in the same run:
//   mode 0  before: the home page alone, its plain text (extract_info_from_text), no
//           listing is taken for a channel and no address is dropped;
//   mode 1  the home page alone with today's decoding (max_extra_pages = 0);
//   mode 2  now: the home page and up to four contact pages, short links resolved.
// Counters: e-mail and WhatsApp recall and precision over the corpus's truth, and the pages
// each site was asked for (mean and max). The time of a city with dead sites is measured by
// dead_sites_bench.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "search/places_client.h"
#include "search/site_links.h"
#include "search/site_scraper.h"
#include "tests/support/site_corpus.h"

namespace {

using korvante::Contact;
using korvante::testing::CorpusSites;

std::vector<Contact> before(const CorpusSites& corpus) {
    std::vector<Contact> leads(corpus.sites().size());
    for (std::size_t i = 0; i < leads.size(); ++i) {
        if (korvante::channel_of_listing_site(corpus.listing_url(i)))
            continue;  // an Instagram or wa.me address was fetched as a page, and gave nothing
        korvante::ScrapeOptions options;
        options.timeout_s = 5;
        options.allow_local = true;
        try {
            const korvante::HttpResponse response =
                korvante::http_request(korvante::site_request(corpus.listing_url(i), options));
            if (response.status == 200) {
                const korvante::ScrapeResult found = korvante::extract_info_from_text(response.body);
                leads[i].email = found.email;
                leads[i].whatsapp = found.whatsapp;
            }
        } catch (const korvante::HttpError&) {
        }
    }
    return leads;
}

std::vector<Contact> with_reader(const CorpusSites& corpus, int extra_pages) {
    korvante::PlacesConfig cfg;
    cfg.scrape_timeout_s = 5;
    cfg.scrape_allow_local = true;
    cfg.scrape_wa_link_base = corpus.short_link_base();
    cfg.scrape_max_extra_pages = extra_pages;
    std::optional<korvante::HttpSession> own;
    cfg = korvante::places_detail::with_session(cfg, own);
    const korvante::ProgressCallback no_progress;
    korvante::places_detail::CityRecords records(corpus.sites().size(), cfg, no_progress);
    for (std::size_t i = 0; i < corpus.sites().size(); ++i) {
        records.add(i,
                    {"Negocio " + std::to_string(i), "+54 341 555-" + std::to_string(1000 + i), corpus.listing_url(i)});
    }
    return records.finish();
}

void BM_SiteCorpus(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    korvante::testing::CorpusScore score;
    double pages_mean = 0;
    int pages_max = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const CorpusSites corpus(KORVANTE_SITE_CORPUS_DIR);
        state.ResumeTiming();
        const std::vector<Contact> leads = mode == 0 ? before(corpus) : with_reader(corpus, mode == 1 ? 0 : 4);
        state.PauseTiming();
        score = korvante::testing::score_corpus(corpus.sites(), leads);
        int total = 0;
        pages_max = 0;
        for (std::size_t i = 0; i < corpus.sites().size(); ++i) {
            total += corpus.requests(i);
            pages_max = std::max(pages_max, corpus.requests(i));
        }
        pages_mean = static_cast<double>(total) / static_cast<double>(corpus.sites().size());
        state.ResumeTiming();
    }
    state.counters["email_recall"] = score.email.recall();
    state.counters["email_precision"] = score.email.precision();
    state.counters["wa_recall"] = score.whatsapp.recall();
    state.counters["wa_precision"] = score.whatsapp.precision();
    state.counters["pages_mean"] = pages_mean;
    state.counters["pages_max"] = pages_max;
}

BENCHMARK(BM_SiteCorpus)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
