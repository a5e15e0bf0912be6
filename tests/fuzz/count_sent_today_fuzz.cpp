// Any bytes as the activity log: the dashboard's count of today's sends agrees with a plain
// CSV reading of the same bytes, whatever size of block the file is read through.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "records/kpi_stats.h"

namespace {

constexpr std::string_view TODAY = "2025-03-05";

// Bytes of a character that the file ends part-way through (a lead byte that can start a valid
// sequence, then too few continuation bytes), 0 when it ends on a whole character or on bytes
// that can never become one.
std::size_t cut_character(std::string_view bytes) {
    std::size_t tail = 0;
    while (tail < 3 && tail < bytes.size() && (static_cast<unsigned char>(bytes[bytes.size() - 1 - tail]) & 0xC0) == 0x80)
        ++tail;
    if (tail + 1 > bytes.size())
        return 0;
    // Cut off when these bytes are not a character yet, but some continuation bytes would make one.
    const std::string last(bytes.substr(bytes.size() - tail - 1));
    if (korvante::fuzz::is_valid_utf8(last))
        return 0;
    for (std::size_t extra = 1; extra <= 3; ++extra) {
        for (const unsigned char next : {0x80, 0x90, 0xA0, 0xBF}) {
            if (korvante::fuzz::is_valid_utf8(last + std::string(extra, static_cast<char>(next))))
                return last.size();
        }
    }
    return 0;
}

// Rows end at LF or CR LF outside quotes (a CR that ends the file is a line end cut short),
// fields at commas outside quotes. A field that opens
// with a quote runs to its closing quote, "" standing for one quote; a quote anywhere else,
// and text after a closing quote, is data. A file that ends part-way through a character is
// being appended to: its unfinished last row is left out, and the rest must be UTF-8.
int reference_count(std::string_view all) {
    const std::size_t cut = cut_character(all);
    const std::string_view bytes = all.substr(0, all.size() - cut);
    const bool whole = cut == 0;
    if (!korvante::fuzz::is_valid_utf8(bytes))
        return 0;
    int count = 0;
    std::vector<std::string> fields(1);
    bool field_start = true;
    bool quoted = false;
    const auto end_row = [&] {
        if (fields.size() >= 3 && fields[0].starts_with(TODAY) &&
            (fields[2] == "enviado_sel" || fields[2] == "lote_open"))
            ++count;
        fields.assign(1, {});
        field_start = true;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quoted) {
            if (c != '"') {
                fields.back() += c;
            } else if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"' && field_start) {
            quoted = true;
            field_start = false;
        } else if (c == ',') {
            fields.emplace_back();
            field_start = true;
        } else if (c == '\n') {
            end_row();
        } else if (c == '\r' && ((whole && i + 1 == bytes.size()) || (i + 1 < bytes.size() && bytes[i + 1] == '\n'))) {
            end_row();
            ++i;
        } else {
            fields.back() += c;
            field_start = false;
        }
    }
    if (whole)
        end_row();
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
    return 0;
}
