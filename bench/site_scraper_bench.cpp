// The scraper's matching over a realistic page and over hostile 5 MB pages built to make a
// naive "retry the pattern at every position" search quadratic. Each hostile page should
// take well under 50 ms; the matching allocates nothing beyond its three result fields.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <re2/re2.h>

#include <string>
#include <string_view>
#include <vector>

#include "search/site_scraper.h"
#include "search/text_util.h"

namespace {

constexpr std::size_t HOSTILE_SIZE = 5 << 20;

std::string repeat_to(std::string_view unit, std::size_t size) {
    std::string page;
    page.reserve(size + unit.size());
    while (page.size() < size) page += unit;
    page.resize(size);
    return page;
}

// A business site: navigation, retina images, tracking scripts and inline JSON, with the
// contact details only in the footer, so the whole page is searched.
std::string realistic_page() {
    const std::string block =
        "<div class=\"card\"><img src=\"/assets/img/propiedad-1234@2x.png\" "
        "srcset=\"/assets/img/propiedad-1234@3x.webp "
        "3x\" alt=\"Departamento 2 ambientes\"><h3>Departamento en venta - Rosario Centro</h3>"
        "<p>Hermoso departamento de 2 ambientes, 45 m2, balc\xc3\xb3n al frente. Expensas $ 35.000. "
        "Consultas por WhatsApp o por mail.</p><a class=\"btn\" href=\"/propiedades/1234?utm_source=web&utm_medium="
        "card\">Ver m\xc3\xa1s</a></div>\n<script>window.dataLayer=window.dataLayer||[];dataLayer.push({'event':"
        "'view_item','item_id':'1234','price':'USD 85.000','agent':'mlopez'});</script>\n";
    std::string page =
        "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Inmobiliaria</title>"
        "<link rel=\"icon\" href=\"/favicon@2x.png\"></head><body>";
    while (page.size() < (2 << 20)) page += block;
    page +=
        "<footer><a href=\"mailto:contacto@inmobiliaria-rosario.com.ar\">contacto@inmobiliaria-rosario.com.ar</a>"
        "<a href=\"https://www.instagram.com/inmobiliaria.rosario/\">IG</a>"
        "<a href=\"https://www.facebook.com/InmobiliariaRosario\">FB</a></footer></body></html>";
    return page;
}

// The same e-mail choice made with RE2 in Latin-1 mode, restarting after each match: the
// alternative to the hand-written scanner, measured on the same pages.
std::string re2_email(std::string_view page) {
    static const RE2 pattern = [] {
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_log_errors(false);
        return RE2("([a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,})", options);
    }();
    re2::StringPiece input(page.data(), page.size());
    re2::StringPiece match;
    std::string first;
    while (RE2::FindAndConsume(&input, pattern, &match)) {
        const std::string_view candidate(match.data(), match.size());
        const bool image = korvante::ends_with_ignoring_case(candidate, ".png") ||
                           korvante::ends_with_ignoring_case(candidate, ".jpg") ||
                           korvante::ends_with_ignoring_case(candidate, ".jpeg") ||
                           korvante::ends_with_ignoring_case(candidate, ".webp");
        if (!image) return std::string(candidate);
        if (first.empty()) first = std::string(candidate);
    }
    return first;
}

bool use_re2 = false;

void run(benchmark::State& state, const std::string& page) {
    for (auto _ : state) {
        if (use_re2) {
            benchmark::DoNotOptimize(re2_email(page));
        } else {
            benchmark::DoNotOptimize(korvante::extract_info_from_text(page));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["page_MB"] = static_cast<double>(page.size()) / (1 << 20);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Realistic2MB(benchmark::State& state) {
    run(state, realistic_page());
}

void BM_HostileLetters(benchmark::State& state) {
    run(state, std::string(HOSTILE_SIZE, 'a'));
}
void BM_HostileAtSigns(benchmark::State& state) {
    run(state, std::string(HOSTILE_SIZE, '@'));
}
void BM_HostileDots(benchmark::State& state) {
    run(state, repeat_to("a.", HOSTILE_SIZE));
}
void BM_HostileAtDotNoTld(benchmark::State& state) {
    run(state, repeat_to("a@a.", HOSTILE_SIZE));
}
void BM_HostileOneAtLongDomain(benchmark::State& state) {
    run(state, "a@" + repeat_to("a.1", HOSTILE_SIZE));
}
void BM_HostileLongLocalNoDot(benchmark::State& state) {
    run(state, std::string(HOSTILE_SIZE / 2, 'a') + "@" + std::string(HOSTILE_SIZE / 2, 'b'));
}
void BM_HostileAllImageNames(benchmark::State& state) {
    run(state, repeat_to("logo@2x.png ", HOSTILE_SIZE));
}
void BM_HostileBareProfileLinks(benchmark::State& state) {
    run(state, repeat_to("instagram.com/?facebook.com/\"", HOSTILE_SIZE));
}

BENCHMARK(BM_Realistic2MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileLetters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileAtSigns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileDots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileAtDotNoTld)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileOneAtLongDomain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileLongLocalNoDot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileAllImageNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileBareProfileLinks)->Unit(benchmark::kMillisecond);

}  // namespace

// Usage: site_scraper_bench [--re2] [benchmark flags]. With --re2 only the e-mail search runs,
// through RE2, for comparison with the scanner (which also finds the two profile links).
int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--re2") {
            use_re2 = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
