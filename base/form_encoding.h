#pragma once

#include <string>

namespace korvante {

// Form-encodes one value byte by byte (UTF-8 in, ASCII out): A-Z a-z 0-9 - . _ ~ stay,
// a blank becomes "+", every other byte "%XX" in upper-case hex. Query strings and chat
// links share this one rule.
std::string form_encode(const std::string& value);

}  // namespace korvante
