#pragma once

#include <string>
#include <string_view>

namespace korvante {

// How a lead's number was given: as a mobile (a "9" after "+54", or a "15" in national form),
// as a fixed line (a full-length Argentine number with neither), or neither can be told (a
// number of another country, a short number).
enum class LineType { Unknown, Mobile, Fixed };

// One lead. The phone (E.164) is its identity; web site, e-mail, Instagram, Facebook and the
// WhatsApp number the business's own site links to may be empty.
struct Contact {
    std::string nombre;
    std::string telefono;
    std::string website;
    std::string email;
    std::string instagram;
    std::string facebook;
    LineType tipo_linea = LineType::Unknown;
    std::string whatsapp{};  // E.164, from the business's own site; where its chats go when set

    // Map-style access by the record keys; an unknown key reads as "".
    const std::string& get(std::string_view key) const;

    // A gold lead has both an e-mail and a web site.
    bool is_oro() const { return !email.empty() && !website.empty(); }

    bool operator==(const Contact&) const = default;
};

}  // namespace korvante
