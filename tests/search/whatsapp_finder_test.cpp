#include "search/whatsapp_finder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvante {
namespace {

using Numbers = std::vector<std::string>;

TEST(WhatsAppE164, TakesCompleteNumbersAsWrittenAndReadsTheRestByArgentineRules) {
    const struct {
        const char* written;
        std::optional<std::string> expected;
    } cases[] = {
        // With country code: as written. Without the mobile 9 it is a WhatsApp Business landline.
        {"+54 341 555-0110", "+543415550110"},
        {"543415550110", "+543415550110"},
        {"5493415550110", "+5493415550110"},
        {"0054 9 11 4567-8901", "+5491145678901"},
        {"+598 99 123 456", "+59899123456"},
        {"59899123456", "+59899123456"},
        // Without: our normaliser, which writes every full-length number as a mobile.
        {"341 555-0110", "+5493415550110"},
        {"0341 15 555-0110", "+5493415550110"},
        {"(011) 15-4567-8901", "+5491145678901"},
        // Not valid to libphonenumber, or no number at all.
        {"+54911555512", std::nullopt},
        {"5412345", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        // No country code begins with 0, however many zeros stand for the international prefix.
        {"+0000496402323", std::nullopt},
        {"0000496402323", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(whatsapp_e164(c.written), c.expected) << c.written;
}

TEST(WhatsAppOfLink, ReadsEveryFormOfChatLink) {
    const struct {
        const char* url;
        std::optional<std::string> expected;
    } cases[] = {
        {"https://wa.me/5493415550110", "+5493415550110"},
        {"https://wa.me/5493415550110?text=Hola", "+5493415550110"},
        {"HTTPS://WA.ME/+543415550110", "+543415550110"},
        {"wa.me/%2B5493415550110", "+5493415550110"},
        {"https://api.whatsapp.com/send?phone=5493415550110&text=Hola", "+5493415550110"},
        {"https://api.whatsapp.com/send/?text=Hola&phone=%2B54%209%20341%20555%200110", "+5493415550110"},
        {"https://web.whatsapp.com/send?phone=543415550110", "+543415550110"},
        {"whatsapp://send?phone=5493415550110", "+5493415550110"},
        {"https://wa.me/message/ABCDEF123", std::nullopt},
        {"https://api.whatsapp.com/send?text=Hola", std::nullopt},
        {"https://ottawa.me/5493415550110", std::nullopt},
        {"https://www.instagram.com/wa.me", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(whatsapp_of_link(c.url), c.expected) << c.url;
}

TEST(FindWhatsApp, FindsLinksAndWidgetsButNoOtherPhone) {
    const struct {
        const char* page;
        Numbers numbers;
        Numbers short_links;
    } cases[] = {
        {"<a href=\"https://wa.me/5493415550110\">WhatsApp</a> <a href='https://wa.me/5493415550110'>x</a>",
         {"+5493415550110"},
         {}},
        {"<a href=\"https://api.whatsapp.com/send?phone=543415550110&amp;text=Hola\">", {"+543415550110"}, {}},
        {R"(<script>var cfg={"link":"https:\/\/wa.me\/5491145678901"};</script>)", {"+5491145678901"}, {}},
        // Floating buttons: the number in an attribute of a tag that names WhatsApp ...
        {"<div class=\"whatsapp-float\" data-phone=\"+54 9 341 555-0110\"></div>", {"+5493415550110"}, {}},
        {"<a data-number=\"5493415550110\" class=\"joinchat__button\">", {"+5493415550110"}, {}},
        // ... or in a setting named for it.
        {R"(<script>window.wa_settings = {"whatsapp_number": "5493515550123", "pos": "right"};</script>)",
         {"+5493515550123"},
         {}},
        {"<div data-whatsapp=\"3415550110\">", {"+5493415550110"}, {}},
        // The same attribute in a tag that is no WhatsApp button is the listing's phone, not a chat.
        {"<div class=\"footer\" data-phone=\"+54 341 555-0110\"></div> <p class=\"whatsapp\">", {}, {}},
        {R"({"@type":"LocalBusiness","telephone":"+54 341 555-0110"})", {}, {}},
        // Short links are collected for one request each.
        {"<a href=\"https://wa.link/ab12cd\">x</a> wa.link/ab12cd wa.link/zz-9", {}, {"ab12cd", "zz-9"}},
        {"https://ottawa.me/5493415550110 https://notwa.link/abc", {}, {}},
    };
    for (const auto& c : cases) {
        const WhatsAppFindings found = find_whatsapp(c.page);
        EXPECT_EQ(found.numbers, c.numbers) << c.page;
        EXPECT_EQ(found.short_links, c.short_links) << c.page;
    }
}

TEST(FindWhatsApp, HostilePagesAreScannedWhole) {
    std::string page;
    for (const std::string unit : {"wa.me/", "whatsapp", "<a data-phone=\"1", "wa.link/", "\\u00", "<"}) {
        for (int i = 0; i < 40000; ++i) page += unit;
    }
    page += " https://wa.me/5493415550110 ";
    EXPECT_EQ(find_whatsapp(page).numbers, Numbers{"+5493415550110"});
}

}  // namespace
}  // namespace korvante
