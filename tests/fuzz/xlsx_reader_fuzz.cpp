// Any bytes as an XLSX file: the reader either gives rows of UTF-8 cells or refuses with its
// own error, never anything else, and never unpacks more than its limit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/xlsx_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = korvante::fuzz::scratch() / "lista.xlsx";
    korvante::fuzz::write_bytes(file, korvante::fuzz::as_text(data, size));
    // A small limit: a few kB of input may claim or unpack to far more.
    constexpr std::uint64_t LIMIT = 4 << 20;
    std::size_t rows = 0;
    try {
        korvante::read_xlsx_first_sheet(
            file,
            [&](const std::vector<std::string>& cells) {
                FUZZ_CHECK(!cells.empty(), "no row is empty");
                FUZZ_CHECK(cells.size() <= 16'384, "no row is wider than a sheet");
                FUZZ_CHECK(!cells.back().empty(), "a row ends at its last value");
                for (const std::string& cell : cells)
                    FUZZ_CHECK(korvante::fuzz::is_valid_utf8(cell), "every cell is UTF-8");
                ++rows;
                return true;
            },
            {}, LIMIT);
    } catch (const korvante::TableFileError& e) {
        FUZZ_CHECK(std::string_view(e.what()).size() > 10, "a refusal says why");
    }
    return 0;
}
