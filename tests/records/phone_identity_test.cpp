#include "records/phone_identity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace korvante;

TEST(WithoutFifteenAfterTheAreaCode, AreaCodesOfTwoToFourDigits) {
    struct Case {
        const char* national;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"111555550111", "1155550111"},
        {"341155550110", "3415550110"},
        {"296615550105", "2966550105"},
        // 343 and 3435 are both area codes.
        {"343154620366", "3434620366"},
        {"343515620366", "3435620366"},
        // "34" is no area code: these digits are a fixed line and an extension.
        {"341555012322", std::nullopt},
        // Without the "15" less than a full number would be left.
        {"3411555501", std::nullopt},
        {"34115555011", std::nullopt},
        {"3415550110", std::nullopt},
        {"", std::nullopt},
        {"34115555011x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(without_15_after_area_code(c.national), c.expected) << c.national;
    }
}

TEST(MendedIdentities, WhatTheEarlierNormaliserWroteAndWhatItIsNow) {
    struct Case {
        const char* entry;
        std::vector<std::string> identities;
    };
    const Case cases[] = {
        {"+549341155550110", {"+5493415550110"}},
        {"+549111555550111", {"+5491155550111"}},
        {"+549343515620366", {"+5493435620366"}},
        {"+54903415550117", {"+5493415550117"}},
        // Without the "0" too short for the mobile "9".
        {"+5490800555010", {"+54800555010"}},
        // "+54 (0341) 15-555-0110": the number written after "+54" and nationally.
        {"+5490341155550110", {"+549341155550110", "+5493415550110"}},
        // Today's forms, other countries and what is no phone at all stay as they are.
        {"+5493415550110", {}},
        {"+549341555012322", {}},
        {"+54800555010", {}},
        {"+442079460958", {}},
        {"+54 9 341 15 555 0110", {}},
        {"+5490123", {}},
        {"hola", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mended_identities(c.entry), c.identities) << c.entry;
    }
}

TEST(LandlineChatNumber, AFullLengthArgentineNumberLosesTheMobileNine) {
    const struct {
        const char* identity;
        const char* chat;
    } cases[] = {
        {"+5493414217788", "+543414217788"},  // Rosario, area code 341
        {"+5491143217788", "+541143217788"},  // Buenos Aires, area code 11
        {"+5492966421778", "+542966421778"},  // Río Gallegos, area code 2966
        // Not "+549" and ten digits: as they are.
        {"+543414217788", "+543414217788"},
        {"+54800555010", "+54800555010"},
        {"+549341421778", "+549341421778"},
        {"+442079460958", "+442079460958"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(landline_chat_number(c.identity), c.chat) << c.identity;
}

TEST(ReadablePhone, InternationalFormatOrTheTextAsItIs) {
    const struct {
        const char* e164;
        const char* shown;
    } cases[] = {
        {"+5493415550110", "+54 9 341 555-0110"},
        {"+5491155550111", "+54 9 11 5555-0111"},
        {"+543414217788", "+54 341 421-7788"},
        {"+442079460958", "+44 20 7946 0958"},
        {"5493415550110", "5493415550110"},
        {"hola", "hola"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(readable_phone(c.e164), c.shown) << c.e164;
}
