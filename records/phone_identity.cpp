#include "records/phone_identity.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace korvante {

namespace {

// Area code and subscriber number of an Argentine number together.
constexpr std::size_t FULL_LENGTH = 10;
constexpr int ARGENTINA = 54;

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The area code's length in a full-length Argentine number, as libphonenumber splits it when it
// formats the number; 0 when it has no area code there.
std::size_t area_code_length(std::string_view ten_digits) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(ten_digits.data(), ten_digits.data() + ten_digits.size(), value);
    if (error != std::errc() || end != ten_digits.data() + ten_digits.size() || ten_digits.starts_with('0')) return 0;
    i18n::phonenumbers::PhoneNumber number;
    number.set_country_code(ARGENTINA);
    number.set_national_number(value);
    const int length = i18n::phonenumbers::PhoneNumberUtil::GetInstance()->GetLengthOfNationalDestinationCode(number);
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

}  // namespace

std::optional<std::string> without_15_after_area_code(std::string_view national) {
    if (national.size() < FULL_LENGTH + 2 || !all_digits(national)) return std::nullopt;
    for (std::size_t length = 2; length <= 4; ++length) {
        if (national.substr(length, 2) != "15") continue;
        std::string rest(national.substr(0, length));
        rest += national.substr(length + 2);
        // Judged on the number without the "15": libphonenumber picks the area code by the
        // leading digits, and with the "15" among them "3435 15 62-0366" reads as area code 343.
        if (area_code_length(std::string_view(rest).substr(0, FULL_LENGTH)) == length) return rest;
    }
    return std::nullopt;
}

std::vector<std::string> mended_identities(std::string_view entry) {
    if (!may_be_written_the_earlier_way(entry) || !all_digits(entry.substr(1))) return {};
    std::vector<std::string> found;
    std::string current(entry);
    if (current.starts_with("+5490")) {
        // "+54 (0341) 555-0117" was "+54903415550117": the trunk "0" stayed and the mobile "9"
        // went in front of it, even where the number without the "0" is too short for a "9".
        const std::string rest = current.substr(5);
        current = (rest.size() >= FULL_LENGTH ? "+549" : "+54") + rest;
        // "+" and 11 digits at least, or it is no identity at all.
        if (current.size() < 12) return found;
        found.push_back(current);
    }
    if (current.starts_with("+549")) {
        if (auto mended = without_15_after_area_code(std::string_view(current).substr(4)))
            found.push_back("+549" + *mended);
    }
    return found;
}

std::string landline_chat_number(std::string_view identity) {
    std::string number(identity);
    // Every full-length Argentine number is kept as "+549" and its ten digits, fixed lines too.
    if (number.size() == 4 + FULL_LENGTH && number.starts_with("+549") && all_digits(number.substr(1)))
        number.erase(3, 1);
    return number;
}

std::string readable_phone(std::string_view e164) {
    using i18n::phonenumbers::PhoneNumberUtil;
    const PhoneNumberUtil* util = PhoneNumberUtil::GetInstance();
    i18n::phonenumbers::PhoneNumber number;
    if (!e164.starts_with('+') || util->Parse(std::string(e164), "ZZ", &number) != PhoneNumberUtil::NO_PARSING_ERROR)
        return std::string(e164);
    std::string shown;
    util->Format(number, PhoneNumberUtil::INTERNATIONAL, &shown);
    return shown;
}

}  // namespace korvante
