#pragma once

// The cities that the merge loop adds, and the check that a list is made of whole ones.

#include <optional>
#include <string>
#include <vector>

#include "records/contact.h"

namespace korvante::testing {

inline constexpr int MERGE_LOOP_CITY_SIZE = 60;

inline std::vector<Contact> merge_loop_city(int city) {
    std::vector<Contact> leads;
    for (int i = 0; i < MERGE_LOOP_CITY_SIZE; ++i) {
        const std::string n = std::to_string(city * MERGE_LOOP_CITY_SIZE + i);
        leads.push_back(Contact{"Ciudad " + std::to_string(city) + " negocio " + std::to_string(i),
                                "+549" + std::string(10 - n.size(), '0') + n, "sitio" + n + ".com.ar",
                                "info@sitio" + n + ".com.ar", "@negocio" + n, "", LineType::Mobile});
    }
    return leads;
}

// How many whole cities `leads` holds, from the first on and in order; nullopt when it holds
// anything else (a city cut short, a lead out of place).
inline std::optional<int> whole_cities(const std::vector<Contact>& leads) {
    if (leads.size() % MERGE_LOOP_CITY_SIZE != 0) return std::nullopt;
    const int cities = static_cast<int>(leads.size()) / MERGE_LOOP_CITY_SIZE;
    for (int city = 0; city < cities; ++city) {
        const std::vector<Contact> expected = merge_loop_city(city);
        for (int i = 0; i < MERGE_LOOP_CITY_SIZE; ++i) {
            if (!(leads[static_cast<std::size_t>(city * MERGE_LOOP_CITY_SIZE + i)] == expected[static_cast<std::size_t>(i)]))
                return std::nullopt;
        }
    }
    return cities;
}

}  // namespace korvante::testing
