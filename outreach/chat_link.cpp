/*
 * Turns a template and a lead into an opened WhatsApp chat: placeholders are filled from the
 * contact, the number's "+" is stripped, the text is form-encoded into the link, and the link goes
 * to the browser launcher, with any exception reported as false.
 */
#include "outreach/chat_link.h"

#include <algorithm>
#include <utility>

#include "base/form_encoding.h"

namespace korvante {

namespace {

// Scans the original text only, so a value that itself holds the placeholder is not replaced
// again; e.g. "{nombre} y {nombre}" with "Ana" gives "Ana y Ana".
void replace_all(std::string& text, const std::string& placeholder, const std::string& value) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
        out.append(text, from, at - from);
        out += value;
        from = at + placeholder.size();
    }
    // No match found: the text is left as it was, without copying.
    if (from == 0)
        return;
    out.append(text, from);
    text = std::move(out);
}

}  // namespace

std::string format_personalized_msg(const std::string& msg, const Contact& contact) {
    try {
        // The order matters: a value inserted by one row is still open to the rows after it.
        const std::pair<const char*, const std::string*> rows[] = {
            {"{nombre}", &contact.nombre},       {"{telefono}", &contact.telefono}, {"{email}", &contact.email},
            {"{instagram}", &contact.instagram}, {"{facebook}", &contact.facebook}, {"{website}", &contact.website},
        };
        std::string text = msg;
        for (const auto& [placeholder, value] : rows) replace_all(text, placeholder, *value);
        // Leads carry no city of their own, so the placeholder always gets the stand-in.
        replace_all(text, "{ciudad}", "-");
        return text;
    } catch (...) {
        // Any failure gives back the template unfilled.
        return msg;
    }
}

std::string chat_number(const Contact& lead) { return lead.whatsapp.empty() ? lead.telefono : lead.whatsapp; }

std::string make_whatsapp_link(const std::string& e164_phone, const std::string& text) {
    std::string phone = e164_phone;
    // E.g. "+5493514000000" becomes "5493514000000".
    phone.erase(std::remove(phone.begin(), phone.end(), '+'), phone.end());
    return WHATSAPP_CHAT_BASE + phone + "?text=" + form_encode(text);
}

bool open_whatsapp(BrowserLauncher& launcher, const std::string& e164_phone, const std::string& text) {
    try {
        return launcher.open_url(make_whatsapp_link(e164_phone, text));
    } catch (...) {
        return false;
    }
}

}  // namespace korvante
