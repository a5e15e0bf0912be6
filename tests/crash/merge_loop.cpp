// Merges one city of leads after another into the lead list kept in "korvante.db", the way a
// search does, until it is killed.
//
// Usage: korvante_merge_loop <folder>
//
// Reports on stdout, one unbuffered write at a time, so that a reader still gets everything
// written before a SIGKILL: first the number of whole cities this start found, or "?" when the
// list was not a run of whole cities, then a line feed; then "c" after every committed city.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "crash/merge_loop_cities.h"
#include "records/contact_table.h"
#include "records/sqlite_lead_store.h"

namespace {

void report(const std::string& text) {
    // A failed report only costs the reader some knowledge; the loop goes on.
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvante;
    using namespace korvante::testing;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    SqliteLeadStore store(std::filesystem::path(argv[1]) / LEAD_DB_FILE);
    ContactTable contacts;
    contacts.attach_store(&store);
    const std::optional<int> whole = whole_cities(contacts.snapshot());
    report(whole ? std::to_string(*whole) + "\n" : "?\n");
    for (int city = whole.value_or(0);; ++city) {
        const auto merged = contacts.merge(merge_loop_city(city));
        if (!merged.store_error.empty()) {
            std::fprintf(stderr, "%s\n", merged.store_error.c_str());
            return 1;
        }
        report("c");
    }
}
