#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvante {

// The E.164 form of a number as a WhatsApp link or widget writes it, or nothing when no
// valid number results. A link is the business's own working address, so a number written
// with its country code ("+54 341 ...", "54341...", "0054...") is taken as written: one
// without the mobile "9" is a landline registered on WhatsApp Business and gets none added.
// A number without country code (at most 10 digits, or a leading "0") is read by the
// Argentine rules of normalize_phone_ar. The result must be a valid number to
// libphonenumber.
std::optional<std::string> whatsapp_e164(std::string_view written);

// The number a single WhatsApp address leads to: wa.me/<number>, api.whatsapp.com/send?phone=,
// web.whatsapp.com/send?phone= and whatsapp://send?phone= (any case, with or without
// scheme). Nothing for any other address.
std::optional<std::string> whatsapp_of_link(std::string_view url);

struct WhatsAppFindings {
    std::vector<std::string> numbers;      // E.164, in page order, each once
    std::vector<std::string> short_links;  // the codes of wa.link/<code> links, in page order, each once
};

// The WhatsApp numbers a page links to: the links whatsapp_of_link reads (also inside inline
// JSON, escapes decoded), and floating-button widgets that keep the number in an attribute
// (data-whatsapp..., or data-phone / data-number / data-telephone in a tag that names
// WhatsApp) or in a setting whose name holds "whatsapp" ("whatsapp_number": "..."). Linear in
// the size of the page.
WhatsAppFindings find_whatsapp(std::string_view page);

}  // namespace korvante
