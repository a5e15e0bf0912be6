// The lead list's database and the team's claims.
//
// - Start-up with 10,000 stored leads: opening "korvante.db" (with its integrity check) and
//   reading the list into the contact table, as the window does before it shows.
// - One city of 60 new leads merged into a list of 10,000: the table, and the store in one
//   transaction written to disk.
// - Claims against a local PostgreSQL server (started here on a temporary folder, as the
//   tests do): each a round trip of one statement, from one desktop and from two at once
//   (one connection each).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "records/contact_table.h"
#include "records/sqlite_lead_store.h"
#include "records/team_lead_store.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

std::vector<Contact> city(int number, int size) {
    std::vector<Contact> leads;
    for (int i = 0; i < size; ++i) {
        const std::string n = std::to_string(number * size + i);
        leads.push_back(Contact{"Inmobiliaria " + n + " S.A.", "+549" + std::string(10 - n.size(), '0') + n,
                                "www.inmobiliaria" + n + ".com.ar", "ventas@inmobiliaria" + n + ".com.ar",
                                "@inmo" + n, "inmo" + n, LineType::Mobile});
    }
    return leads;
}

void fill(SqliteLeadStore& store, int cities, int size) {
    for (int c = 0; c < cities; ++c) store.add_leads(city(c, size));
}

void BM_StartWithTenThousandLeads(benchmark::State& state) {
    TempDir dir;
    {
        SqliteLeadStore store(dir / LEAD_DB_FILE);
        fill(store, 10000 / 60 + 1, 60);
    }
    for (auto _ : state) {
        SqliteLeadStore store(dir / LEAD_DB_FILE);
        ContactTable table;
        table.attach_store(&store);
        benchmark::DoNotOptimize(table.size());
    }
}
BENCHMARK(BM_StartWithTenThousandLeads)->Unit(benchmark::kMillisecond);

void BM_MergeACityOf60(benchmark::State& state) {
    TempDir dir;
    SqliteLeadStore store(dir / LEAD_DB_FILE);
    ContactTable table;
    fill(store, 10000 / 60 + 1, 60);
    table.attach_store(&store);
    int next = 10000 / 60 + 1;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<Contact> leads = city(next++, 60);
        state.ResumeTiming();
        const auto merged = table.merge(leads);
        if (!merged.store_error.empty()) state.SkipWithError(merged.store_error.c_str());
    }
}
BENCHMARK(BM_MergeACityOf60)->Unit(benchmark::kMillisecond);

PgServer& server() {
    static PgServer instance;
    return instance;
}

// Each iteration: every desktop makes CLAIMS_PER_ROUND claims of fresh phones on its own
// thread and connection, all at once; items_per_second is the claims of all desktops together
// per second of wall time.
void BM_ClaimsFromDesktops(benchmark::State& state) {
    constexpr int CLAIMS_PER_ROUND = 500;
    static std::atomic<int> next{0};
    if (!server().error().empty()) {
        state.SkipWithError(server().error().c_str());
        return;
    }
    const auto desktops = static_cast<std::size_t>(state.range(0));
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::unique_ptr<TeamLeadStore>> stores;
    for (std::size_t d = 0; d < desktops; ++d) {
        dirs.push_back(std::make_unique<TempDir>());
        stores.push_back(std::make_unique<TeamLeadStore>(
            std::make_unique<SqliteLeadStore>(*dirs.back() / LEAD_DB_FILE), server().url()));
        stores.back()->sync();  // connected and the schema in place before the clock runs
    }
    std::atomic<int> lost{0};
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (auto& store : stores) {
            threads.emplace_back([&store, &lost] {
                for (int i = 0; i < CLAIMS_PER_ROUND; ++i) {
                    const std::string phone = "+5491" + std::to_string(100000000 + next++);
                    if (store->claim(Contact{"Negocio", phone, "", "", "", "", {}}) != ClaimResult::Won) ++lost;
                }
            });
        }
        for (std::thread& t : threads) t.join();
    }
    if (lost > 0) state.SkipWithError("a fresh phone was taken");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(desktops) * CLAIMS_PER_ROUND);
}
BENCHMARK(BM_ClaimsFromDesktops)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
