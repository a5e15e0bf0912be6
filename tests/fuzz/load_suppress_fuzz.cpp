// Any bytes as the suppression file: the set read back holds clean entries, exactly the
// trimmed non-blank lines that are UTF-8, the others are counted as skipped, and the set
// survives a save and a second load unchanged.

#include <QChar>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "records/suppress_list.h"

namespace {

using korvante::fuzz::utf8_sequence;

// White space, or a byte-order mark (left where files were joined).
bool blank_at(std::string_view s, std::size_t at, std::size_t* length) {
    char32_t cp = 0;
    *length = utf8_sequence(s, at, &cp);
    return *length != 0 && (QChar::isSpace(cp) || cp == 0xFEFF);
}

// Without Unicode white space or byte-order marks at either end; `s` is valid UTF-8.
std::string_view trim(std::string_view s) {
    std::size_t length = 0;
    while (!s.empty() && blank_at(s, 0, &length)) s.remove_prefix(length);
    while (!s.empty()) {
        std::size_t last = s.size() - 1;
        while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
        if (!blank_at(s, last, &length))
            break;
        s.remove_suffix(s.size() - last);
    }
    return s;
}

struct Reference {
    korvante::PhoneSet entries;
    std::size_t skipped_lines = 0;
};

// The file read the plain way: lines end at LF, CR LF or CR; a line that is not UTF-8 is
// skipped.
Reference reference_entries(std::string_view bytes) {
    Reference ref;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r')
            continue;
        const std::string_view line = bytes.substr(start, i - start);
        start = i + 1;
        if (!korvante::fuzz::is_valid_utf8(line)) {
            ++ref.skipped_lines;
            continue;
        }
        const std::string_view entry = trim(line);
        if (!entry.empty())
            ref.entries.emplace(entry);
    }
    return ref;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = korvante::fuzz::as_text(data, size);
    const auto file = korvante::fuzz::scratch() / "suppress_numbers.txt";
    korvante::fuzz::write_bytes(file, bytes);

    const korvante::SuppressLoad loaded = korvante::load_suppress(file);
    FUZZ_CHECK(!loaded.unreadable, "a file that can be read is never unreadable");
    for (const std::string& entry : loaded.numbers) {
        FUZZ_CHECK(!entry.empty(), "no entry is empty");
        FUZZ_CHECK(entry.find_first_of("\r\n") == std::string::npos, "no entry holds a line break");
        FUZZ_CHECK(trim(entry) == entry, "no entry begins or ends with white space or a byte-order mark");
        FUZZ_CHECK(bytes.find(entry) != std::string_view::npos, "every entry is written in the file");
    }
    const Reference ref = reference_entries(bytes);
    FUZZ_CHECK(loaded.numbers == ref.entries, "the entries are the file's trimmed non-blank UTF-8 lines");
    FUZZ_CHECK(loaded.skipped_lines == ref.skipped_lines, "every line that is not UTF-8 is counted, and only those");

    const auto copy = korvante::fuzz::scratch() / "copy.txt";
    FUZZ_CHECK(korvante::save_suppress(loaded.numbers, copy), "the set can be saved");
    const korvante::SuppressLoad again = korvante::load_suppress(copy);
    FUZZ_CHECK(again.numbers == loaded.numbers && !again.loses_data(), "saving and loading again gives the same set");
    return 0;
}
