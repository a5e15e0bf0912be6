// Any page body: every address find_emails gives is a usable one, none is given twice (in
// any case), and the scan stays linear (libFuzzer's -timeout and long inputs catch a
// quadratic path).

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "search/email_finder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page = korvante::fuzz::as_text(data, size);
    std::set<std::string> seen;
    for (const std::string& address : korvante::find_emails(page)) {
        FUZZ_CHECK(korvante::is_usable_email(address), "every address given is usable");
        std::string lower = address;
        for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        FUZZ_CHECK(seen.insert(lower).second, "no address is given twice");
    }
    const std::string decoded = korvante::decode_page_escapes(page);
    FUZZ_CHECK(decoded.size() <= page.size(), "decoding never makes the page longer");
    return 0;
}
