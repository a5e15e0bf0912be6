#include "search/phone_normalizer.h"

#include <gtest/gtest.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/line_type_print.h"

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
        {"0341 15-555-0110", "+5493415550110"},
        {"011 15-5555-0111", "+5491155550111"},
        {"15 5555-0112", std::nullopt},
        {"015 5555-0113", std::nullopt},
        {"0054 9 11 5555-0114", "+5491155550114"},
        {"0054 341 555-0115", "+5493415550115"},
        {"54 341 555 0116", "+549543415550116"},
        {"+54 (0341) 555-0117", "+5493415550117"},
        {"+1 212-555-0100", "+12125550100"},
        {"+44 20 7946 0958", "+442079460958"},
        {"+54 341 555-0120 int. 22", "+5493415550120"},
        {"0341 555-0121 Ext 5", "+5493415550121"},
        {"0341 5550122 x12", "+5493415550122"},
        {"0341 555-0123 interno 22", "+5493415550123"},
        {"0341 555-0124 Fax 5550125", "+5493415550124"},
        // An extension anywhere after the number, however it is spelt and spaced.
        {"0341 555-0110 (int. 22)", "+5493415550110"},
        {"0341 555-0110 ext. 22 ", "+5493415550110"},
        {"0341 555-0110 Interno: 22", "+5493415550110"},
        {"0341 555-0110 INT 22 - Ventas", "+5493415550110"},
        {"0341 555-0110 x 22", "+5493415550110"},
        {"0341 555-0110x22", "+5493415550110"},
        {"0341 555-0110 Ext.22 (Ventas)", "+5493415550110"},
        // Two numbers: the first is the lead's.
        {"0341 555-0110 / 0341 555-0111", "+5493415550110"},
        {"0341 555-0110 o 0341 555-0111", "+5493415550110"},
        {"0341 555-0110 y 15-555-0111", "+5493415550110"},
        {"0341 555-0110; 0341 555-0111", "+5493415550110"},
        {"0341 555-0110, 0341 555-0111", "+5493415550110"},
        {"0341 555-0110 int. 22 / 0341 555-0111", "+5493415550110"},
        // A slash or a marker before the number is complete is none of these.
        {"0341 / 555-0110", "+5493415550110"},
        {"Tel/Fax 0341 555-0110", "+5493415550110"},
        {"0341 x 555-0110", "+5493415550110"},
        {"555-0124", std::nullopt},
        {"abc", std::nullopt},
        {"00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_phone_ar(c.raw), c.expected) << "raw: \"" << c.raw << "\"";
    }
}

// Where the area code ends comes from libphonenumber, for area codes of 2, 3 and 4 digits.
TEST(NormalizePhoneAr, FifteenAfterTheAreaCodeAndZeroAfterTheCountryCode) {
    const PhoneCase cases[] = {
        {"02966 15-55-0105", "+5492966550105"},
        {"341 15 555 0110", "+5493415550110"},
        {"(0341) 15-555-0110 int. 22", "+5493415550110"},
        // 343 and 3435 are both area codes: only the digits after the "15" tell them apart.
        {"0343 15 462-0366", "+5493434620366"},
        {"03435 15 62-0366", "+5493435620366"},
        // A "15" is the mobile prefix only where a full number follows it.
        {"0341 15-555-01", "+5493411555501"},
        {"0054 (0341) 555-0117", "+5493415550117"},
        {"+54 0 11 5555-0104", "+5491155550104"},
        {"+54 (0800) 555 010", "+54800555010"},
        // The "15" written in international form too.
        {"+54 11 15-1234-5678", "+5491112345678"},
        {"+54 9 11 15-1234-5678", "+5491112345678"},
        {"0054 11 15 1234 5678", "+5491112345678"},
        {"+54 (0341) 15-555-0110", "+5493415550110"},
        {"+54 3435 15 62-0366", "+5493435620366"},
        // A "15" that begins the subscriber number of a full-length number stays.
        {"+54 11 1512-3456", "+5491115123456"},
        {"+54 9 11 1512-3456", "+5491115123456"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_phone_ar(c.raw), c.expected) << "raw: \"" << c.raw << "\"";
    }
}

TEST(NormalizePhoneAr, LineTypeIsHowTheNumberWasGiven) {
    struct Case {
        const char* raw;
        const char* telefono;
        LineType tipo_linea;
    };
    const Case cases[] = {
        {"+54 9 341 555-0102", "+5493415550102", LineType::Mobile},
        {"0054 9 11 5555-0114", "+5491155550114", LineType::Mobile},
        {"0341 15-555-0110", "+5493415550110", LineType::Mobile},
        {"15 341 555-0110", "+5493415550110", LineType::Mobile},
        {"+54 341 555-0101", "+5493415550101", LineType::Fixed},
        {"0341 555-0107", "+5493415550107", LineType::Fixed},
        {"+54 (0341) 555-0117", "+5493415550117", LineType::Fixed},
        {"0341 555-0123 interno 22", "+5493415550123", LineType::Fixed},
        {"0341 555-0110 (int. 22)", "+5493415550110", LineType::Fixed},
        {"0341 555-0110 / 15-555-0111", "+5493415550110", LineType::Fixed},
        {"+54 11 15-1234-5678", "+5491112345678", LineType::Mobile},
        {"0054 11 15 1234 5678", "+5491112345678", LineType::Mobile},
        {"+54 11 1512-3456", "+5491115123456", LineType::Fixed},
        // Too short to tell, or another country.
        {"+54 800 555 010", "+54800555010", LineType::Unknown},
        {"+54 9 11 1234 567", "+549111234567", LineType::Unknown},
        {"15 123 456 789", "+54123456789", LineType::Unknown},
        {"+1 212-555-0100", "+12125550100", LineType::Unknown},
    };
    for (const auto& c : cases) {
        const std::optional<NormalizedPhone> phone = normalize_phone_ar_with_type(c.raw);
        ASSERT_TRUE(phone.has_value()) << "raw: \"" << c.raw << "\"";
        EXPECT_EQ(phone->telefono, c.telefono) << "raw: \"" << c.raw << "\"";
        EXPECT_EQ(phone->tipo_linea, c.tipo_linea) << "raw: \"" << c.raw << "\"";
    }
}

// Rules the listing forms above leave open.
TEST(NormalizePhoneAr, DigitsSpacesAndLineBreaks) {
    const PhoneCase cases[] = {
        // Digits of other scripts are not digits: Arabic-Indic, full-width, Devanagari.
        {"+54 \xd9\xa3\xd9\xa4\xd9\xa1 555-0101", std::nullopt},
        {"\xef\xbc\x90\xef\xbc\x93\xef\xbc\x94\xef\xbc\x91 555-0101 9", std::nullopt},
        {"0341 555-0101\xe0\xa5\xa7", "+5493415550101"},
        // An extension is dropped whatever digits it is written with.
        {"0341 555-0101 x2\xd9\xa3", "+5493415550101"},
        // Unicode spaces between the marker and its digits.
        {"0341 555-0122 x\xc2\xa0"
         "12",
         "+5493415550122"},
        {"0341 555-0122 int.\xe2\x80\xaf"
         "12",
         "+5493415550122"},
        {"0341 555-0122 EXT\xe3\x80\x80\t 12", "+5493415550122"},
        // Line breaks and other text after the extension go with it.
        {"0341 555-0122 x12\n", "+5493415550122"},
        {"0341 555-0122 x12\n\n", "+5493415550122"},
        {"0341 555-0122 x12-3", "+5493415550122"},
        {"0341 555-0122 x 12 ", "+5493415550122"},
        {"0341 555-0122 x\xc2\xa0"
         "12\xc2\xa0",
         "+5493415550122"},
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

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

const PhoneNumberUtil& phone_util() {
    return *PhoneNumberUtil::GetInstance();
}

std::optional<PhoneNumber> parse_in_argentina(const std::string& text) {
    PhoneNumber number;
    if (phone_util().Parse(text, "AR", &number) != PhoneNumberUtil::NO_PARSING_ERROR)
        return std::nullopt;
    return number;
}

// libphonenumber's E.164 for a number written in Argentina, with the mobile "9" that every
// full-length Argentine number gets here.
std::optional<std::string> libphonenumber_identity(const std::string& text) {
    const std::optional<PhoneNumber> number = parse_in_argentina(text);
    if (!number)
        return std::nullopt;
    std::string e164;
    phone_util().Format(*number, PhoneNumberUtil::E164, &e164);
    if (e164.starts_with("+54") && !e164.starts_with("+549") && e164.size() == 13)
        e164.insert(3, "9");
    return e164;
}

// A number libphonenumber holds valid both as a fixed line and, with the "9", as a mobile,
// split where libphonenumber puts the end of its area code.
struct ArNumber {
    std::string area;
    std::string subscriber;
};

std::vector<ArNumber> generated_numbers(std::mt19937& rng, int per_area_length) {
    std::uniform_int_distribution<std::uint64_t> draw(1'000'000'000, 3'999'999'999);
    std::map<int, int> found;
    std::vector<ArNumber> numbers;
    for (int tries = 0; tries < 1'000'000 && numbers.size() < 3u * per_area_length; ++tries) {
        const std::string digits = std::to_string(draw(rng));
        const std::optional<PhoneNumber> fixed = parse_in_argentina("+54" + digits);
        const std::optional<PhoneNumber> mobile = parse_in_argentina("+549" + digits);
        if (!fixed || !mobile || phone_util().GetNumberType(*fixed) != PhoneNumberUtil::FIXED_LINE ||
            phone_util().GetNumberType(*mobile) != PhoneNumberUtil::MOBILE)
            continue;
        const int area = phone_util().GetLengthOfNationalDestinationCode(*fixed);
        if (area < 2 || area > 4 || found[area] == per_area_length)
            continue;
        ++found[area];
        numbers.push_back({digits.substr(0, area), digits.substr(area)});
    }
    return numbers;
}

struct WrittenForm {
    std::string text;
    LineType tipo_linea;
    // libphonenumber knows no "15" before the area code.
    bool libphonenumber_reads = true;
};

// The ways listings write one number, with separators and an extension picked at random.
std::vector<WrittenForm> written_forms(const ArNumber& n, std::mt19937& rng) {
    auto pick = [&rng](const std::vector<std::string>& options) {
        return options[std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(rng)];
    };
    const std::vector<std::string> separators{" ", "-", "", " - ", ".", "\xc2\xa0"};
    const std::size_t cut = std::uniform_int_distribution<std::size_t>(2, n.subscriber.size() - 2)(rng);
    const std::string s = n.subscriber.substr(0, cut) + pick(separators) + n.subscriber.substr(cut);
    const std::string ext = pick({"", "", " int. 22", " Ext 5", " x12"});
    const std::string a = n.area;
    auto sep = [&] { return pick(separators); };
    return {
        {"0" + a + sep() + s + ext, LineType::Fixed},
        {"(0" + a + ") " + s + ext, LineType::Fixed},
        {a + sep() + s + ext, LineType::Fixed},
        {"+54 " + a + sep() + s + ext, LineType::Fixed},
        {"+54 (0" + a + ") " + s + ext, LineType::Fixed},
        {"0054 " + a + sep() + s + ext, LineType::Fixed},
        {"0" + a + sep() + "15" + sep() + s + ext, LineType::Mobile},
        {"(0" + a + ") 15-" + s + ext, LineType::Mobile},
        {a + sep() + "15" + sep() + s + ext, LineType::Mobile},
        {"15" + sep() + a + sep() + s + ext, LineType::Mobile, false},
        {"+54 9 " + a + sep() + s + ext, LineType::Mobile},
        {"+549" + a + n.subscriber + ext, LineType::Mobile},
        {"0054 9 (" + a + ") " + s + ext, LineType::Mobile},
    };
}

TEST(NormalizePhoneAr, EveryWrittenFormOfANumberGivesOneIdentity) {
    std::mt19937 rng(20240517);
    const std::vector<ArNumber> numbers = generated_numbers(rng, 40);
    ASSERT_EQ(numbers.size(), 120u) << "40 numbers for each length of area code";
    int failures = 0;
    for (const ArNumber& n : numbers) {
        const std::string identity = "+549" + n.area + n.subscriber;
        for (const WrittenForm& form : written_forms(n, rng)) {
            const std::optional<NormalizedPhone> phone = normalize_phone_ar_with_type(form.text);
            const std::optional<std::string> reference =
                form.libphonenumber_reads ? libphonenumber_identity(form.text) : identity;
            const bool right = phone && phone->telefono == identity && phone->tipo_linea == form.tipo_linea &&
                               reference == identity;
            // A broken rule fails most forms; a few of them say which.
            if (!right && ++failures <= 10) {
                ADD_FAILURE() << "\"" << form.text << "\" (area code " << n.area << "): normaliser "
                              << (phone ? phone->telefono + " " + ::testing::PrintToString(phone->tipo_linea)
                                        : std::string("nothing"))
                              << ", libphonenumber " << reference.value_or("nothing") << ", expected " << identity
                              << " " << ::testing::PrintToString(form.tipo_linea);
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(OnlyDigits, KeepsAsciiDigitsInOrder) {
    EXPECT_EQ(only_digits("+54 (341) 555-0101"), "543415550101");
    EXPECT_EQ(only_digits(""), "");
    EXPECT_EQ(only_digits("abc \xd9\xa3\xef\xbc\x95"), "");
}

}  // namespace
}  // namespace korvante
