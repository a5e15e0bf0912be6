// Any page body: every WhatsApp number found is in E.164 form and reads back as itself, none
// is given twice, and every short-link code is a plain path segment.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "search/whatsapp_finder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page = korvante::fuzz::as_text(data, size);
    const korvante::WhatsAppFindings found = korvante::find_whatsapp(page);
    std::set<std::string> seen;
    for (const std::string& number : found.numbers) {
        FUZZ_CHECK(number.size() >= 9 && number.size() <= 16 && number[0] == '+', "a number is E.164");
        FUZZ_CHECK(number.find_first_not_of("0123456789", 1) == std::string::npos, "only digits after the +");
        FUZZ_CHECK(korvante::whatsapp_e164(number) == number, "a number found reads back as itself");
        FUZZ_CHECK(seen.insert(number).second, "no number is given twice");
    }
    for (const std::string& code : found.short_links) {
        FUZZ_CHECK(!code.empty() && code.find_first_of("/?#\"'<> ") == std::string::npos, "a code is one segment");
    }
    return 0;
}
