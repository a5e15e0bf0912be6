#pragma once

#include <string>

#include "outreach/desktop.h"
#include "records/contact.h"

namespace korvante {

inline constexpr const char* WHATSAPP_CHAT_BASE = "https://wa.me/";

// Fills {nombre}, {telefono}, {email}, {instagram}, {facebook}, {website} and {ciudad} with the
// lead's values, one placeholder after the other over the text the previous one left. Leads
// carry no city, so {ciudad} always becomes "-". Never throws: on any error returns `msg`.
std::string format_personalized_msg(const std::string& msg, const Contact& contact);

// Where a lead's chat goes: the WhatsApp number its business's own site links to, when there
// is one; otherwise its phone. The lead's identity stays its phone either way.
std::string chat_number(const Contact& lead);

// The click-to-chat link: the phone with its "+" removed, then "?text=" (present even for an
// empty text) and the form-encoded text. The phone is not checked.
std::string make_whatsapp_link(const std::string& e164_phone, const std::string& text);

// Opens the chat link in the default browser. False when the launcher reports failure or
// anything throws; the caller reports it.
bool open_whatsapp(BrowserLauncher& launcher, const std::string& e164_phone, const std::string& text);

}  // namespace korvante
