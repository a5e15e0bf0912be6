#pragma once

#include <string>
#include <string_view>

namespace korvante {

// One lead. The phone (E.164) is its identity; the last four fields may be empty.
struct Contact {
    std::string nombre;
    std::string telefono;
    std::string website;
    std::string email;
    std::string instagram;
    std::string facebook;

    // Map-style access by the record keys; an unknown key reads as "".
    const std::string& get(std::string_view key) const;

    // A gold lead has both an e-mail and a web site.
    bool is_oro() const { return !email.empty() && !website.empty(); }

    bool operator==(const Contact&) const = default;
};

}  // namespace korvante
