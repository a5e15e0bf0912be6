// Any bytes as a CSV file: every cell comes out as UTF-8 whatever the encoding, reading the
// file in chunks gives what reading the bytes at once gives, and the records written back as
// quoted CSV parse again as the same records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/csv_reader.h"
#include "fuzz_support.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

std::string quoted_csv(const Records& records) {
    std::string out;
    for (const auto& record : records) {
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (i > 0)
                out += ',';
            out += '"';
            for (const char c : record[i]) {
                if (c == '"')
                    out += '"';
                out += c;
            }
            out += '"';
        }
        out += '\n';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = korvante::fuzz::as_text(data, size);
    const Records records = korvante::parse_csv_bytes(bytes);
    for (const auto& record : records) {
        FUZZ_CHECK(!record.empty(), "no record is empty");
        FUZZ_CHECK(!(record.size() == 1 && record[0].empty()), "a blank line is no record");
        for (const std::string& cell : record) FUZZ_CHECK(korvante::fuzz::is_valid_utf8(cell), "every cell is UTF-8");
    }

    const auto file = korvante::fuzz::scratch() / "lista.csv";
    korvante::fuzz::write_bytes(file, bytes);
    Records streamed;
    korvante::read_csv_file(file, [&](const std::vector<std::string>& cells) {
        streamed.push_back(cells);
        return true;
    });
    FUZZ_CHECK(streamed == records, "the file read in chunks gives the records read at once");

    // Through the parser alone: which delimiter the detection picks for text this odd is a guess.
    Records again;
    const korvante::RowSink keep = [&](const std::vector<std::string>& cells) {
        again.push_back(cells);
        return true;
    };
    korvante::CsvParser parser(',');
    parser.feed(quoted_csv(records), keep);
    parser.finish(keep);
    FUZZ_CHECK(again == records, "the records written back as quoted CSV read as the same records");
    return 0;
}
