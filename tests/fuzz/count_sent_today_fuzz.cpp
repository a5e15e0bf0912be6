// Any bytes as the activity log: the dashboard's count of today's sends agrees with a plain
// CSV reading of the same bytes, whatever size of block the file is read through, and the
// dashboard's chart of today says the same as its figure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "records/kpi_stats.h"

namespace {

constexpr std::string_view TODAY = "2025-03-05";

bool counts(const std::vector<std::string>& fields) {
    return fields.size() >= 3 && fields[0].starts_with(TODAY) &&
           (fields[2] == "enviado_sel" || fields[2] == "lote_open");
}

// Rows end at LF or CR LF outside quotes (a CR that ends the file is a line end cut short),
// fields at commas outside quotes. A field that opens with a quote runs to its closing quote,
// "" standing for one quote; a quote anywhere else, and text after a closing quote, is data.
// Bytes are bytes: whether they are UTF-8 matters to no row. A quoted field that runs past a
// line end and then closes before anything but a comma, CR, LF or the end, or never closes,
// was torn open: its row is only its first line, split at every comma, and the next row starts
// after that line.
int reference_count(std::string_view bytes) {
    const std::size_t n = bytes.size();
    int count = 0;
    std::size_t row = 0;
    while (row < n) {
        std::vector<std::string> fields(1);
        bool field_start = true;
        bool torn = false;
        std::size_t i = row;
        std::size_t next = n;
        while (i < n && !torn) {
            const char c = bytes[i];
            if (c == '"' && field_start) {
                std::size_t j = i + 1;
                bool past_line = false;
                bool closed = false;
                while (j < n) {
                    if (bytes[j] == '"') {
                        if (j + 1 < n && bytes[j + 1] == '"') {
                            fields.back() += '"';
                            j += 2;
                            continue;
                        }
                        closed = true;
                        break;
                    }
                    past_line = past_line || bytes[j] == '\n';
                    fields.back() += bytes[j];
                    ++j;
                }
                const bool bad_close =
                    closed && j + 1 < n && bytes[j + 1] != ',' && bytes[j + 1] != '\r' && bytes[j + 1] != '\n';
                torn = past_line && (!closed || bad_close);
                i = closed ? j + 1 : n;
                field_start = false;
            } else if (c == ',') {
                fields.emplace_back();
                field_start = true;
                ++i;
            } else if (c == '\n') {
                next = i + 1;
                break;
            } else if (c == '\r' && (i + 1 == n || bytes[i + 1] == '\n')) {
                next = i + 2;
                break;
            } else {
                fields.back() += c;
                field_start = false;
                ++i;
            }
        }
        if (torn) {
            const std::size_t lf = bytes.find('\n', row);
            std::string_view line = bytes.substr(row, lf - row);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            fields.assign(1, {});
            for (const char c : line) {
                if (c == ',')
                    fields.emplace_back();
                else
                    fields.back() += c;
            }
            next = lf + 1;
        }
        count += counts(fields) ? 1 : 0;
        row = next;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = korvante::fuzz::as_text(data, size);
    const auto file = korvante::fuzz::scratch() / "kpis.csv";
    korvante::fuzz::write_bytes(file, bytes);

    const int expected = reference_count(bytes);
    FUZZ_CHECK(korvante::count_sent_today(file, TODAY) == expected, "the count is that of a plain CSV reading");
    // A block size taken from the input itself, so that the fuzzer moves the block ends around.
    const std::size_t block = 1 + (size == 0 ? 0 : data[0] % 32);
    FUZZ_CHECK(korvante::count_sent_today(file, TODAY, block) == expected,
               "the count does not depend on the block size");
    const korvante::KpiActivity activity = korvante::read_kpi_activity(file, TODAY, korvante::KPI_CHART_DAYS, block);
    FUZZ_CHECK(activity.read_error.empty() && activity.sent_today == expected, "the dashboard's figure is the count");
    FUZZ_CHECK(activity.days.back().single_sends + activity.days.back().batch_sends == expected,
               "the chart's today is the dashboard's figure");
    return 0;
}
