#pragma once

#include <string>

namespace korvante {

// `text` without white space at either end, by Unicode's definition (a no-break space
// pasted from a web page counts, as do line breaks); inner white space stays.
std::string trim_text(const std::string& text);

}  // namespace korvante
