/*
 * Reads a lead's string fields by their record key names.
 */
#include "records/contact.h"

namespace korvante {

const std::string& Contact::get(std::string_view key) const {
    // An unknown key returns this function-local static, so the returned reference stays valid
    // after the call.
    static const std::string empty;
    if (key == "nombre") return nombre;
    if (key == "telefono") return telefono;
    if (key == "website") return website;
    if (key == "email") return email;
    if (key == "instagram") return instagram;
    if (key == "facebook") return facebook;
    if (key == "whatsapp") return whatsapp;
    return empty;
}

}  // namespace korvante
