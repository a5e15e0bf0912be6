#include "search/phone_normalizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvante {
namespace {

struct PhoneCase {
    const char* raw;
    std::optional<std::string> expected;
};

// The numbering rules as listings actually write numbers.
TEST(NormalizePhoneAr, ListingForms) {
    const PhoneCase cases[] = {
        {"+54 341 555-0101", "+5493415550101"},
        {"+54 9 341 555-0102", "+5493415550102"},
        {"+5493415550103", "+5493415550103"},
        {"+54 11 5555-0104", "+5491155550104"},
        {"+54 2966 55-0105", "+5492966550105"},
        {"+54 800 555 010", "+54800555010"},
        {"0341 555-0107", "+5493415550107"},
        {"(0341) 555-0108", "+5493415550108"},
        {"341 555 0109", "+5493415550109"},
        {"0341 15-555-0110", "+549341155550110"},
        {"011 15-5555-0111", "+549111555550111"},
        {"15 5555-0112", std::nullopt},
        {"015 5555-0113", std::nullopt},
        {"0054 9 11 5555-0114", "+5491155550114"},
        {"0054 341 555-0115", "+5493415550115"},
        {"54 341 555 0116", "+549543415550116"},
        {"+54 (0341) 555-0117", "+54903415550117"},
        {"+1 212-555-0100", "+12125550100"},
        {"+44 20 7946 0958", "+442079460958"},
        {"+54 341 555-0120 int. 22", "+5493415550120"},
        {"0341 555-0121 Ext 5", "+5493415550121"},
        {"0341 5550122 x12", "+5493415550122"},
        {"0341 555-0123 interno 22", "+549341555012322"},
        {"0341 555-0124 Fax 5550125", "+5493415550124"},
        {"555-0124", std::nullopt},
        {"abc", std::nullopt},
        {"00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_phone_ar(c.raw), c.expected) << "raw: \"" << c.raw << "\"";
    }
}

// Rules the listing forms above leave open.
TEST(NormalizePhoneAr, DigitsSpacesAndLineBreaks) {
    const PhoneCase cases[] = {
        // Digits of other scripts are not digits: Arabic-Indic, full-width, Devanagari.
        {"+54 \xd9\xa3\xd9\xa4\xd9\xa1 555-0101", std::nullopt},
        {"\xef\xbc\x90\xef\xbc\x93\xef\xbc\x94\xef\xbc\x91 555-0101 9", std::nullopt},
        {"0341 555-0101\xe0\xa5\xa7", "+5493415550101"},
        // An extension written with a non-ASCII digit is no extension of ASCII digits.
        {"0341 555-0101 x2\xd9\xa3", "+54934155501012"},
        // Unicode spaces between the marker and its digits.
        {"0341 555-0122 x\xc2\xa0"
         "12",
         "+5493415550122"},
        {"0341 555-0122 int.\xe2\x80\xaf"
         "12",
         "+5493415550122"},
        {"0341 555-0122 EXT\xe3\x80\x80\t 12", "+5493415550122"},
        // One closing line break still ends the text; two do not.
        {"0341 555-0122 x12\n", "+5493415550122"},
        {"0341 555-0122 x12\n\n", "+549341555012212"},
        // A marker followed by something other than digits up to the end is no suffix.
        {"0341 555-0122 x12-3", "+5493415550122123"},
        {"0341 555-0122 x 12 ", "+549341555012212"},
        // A "+" inside the number is dropped at the end, after deciding the national form.
        {"0341+555-0101", "+5493415550101"},
        {"+54 341+555-0101", "+5493415550101"},
        {"+1 212+555+0100", "+12125550100"},
        // Invalid UTF-8 does not upset the suffix search.
        {"0341 555-0101 \xff\xfe x7", "+5493415550101"},
        {"\x80\x80", std::nullopt},
        // Eleven digits after cleaning is the shortest accepted result.
        {"+1234567890", std::nullopt},
        {"+12345678901", "+12345678901"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_phone_ar(c.raw), c.expected) << "raw: \"" << c.raw << "\"";
    }
}

TEST(OnlyDigits, KeepsAsciiDigitsInOrder) {
    EXPECT_EQ(only_digits("+54 (341) 555-0101"), "543415550101");
    EXPECT_EQ(only_digits(""), "");
    EXPECT_EQ(only_digits("abc \xd9\xa3\xef\xbc\x95"), "");
}

}  // namespace
}  // namespace korvante
