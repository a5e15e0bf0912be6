#include "records/lead_order.h"

#include <QString>

#include <algorithm>
#include <numeric>

namespace korvante {

std::string name_sort_key(const std::string& nombre) {
    // Most names are plain ASCII, whose lower-case mapping is A-Z to a-z; only the others
    // take the round trip through QString.
    const bool ascii =
        std::all_of(nombre.begin(), nombre.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (!ascii) return QString::fromStdString(nombre).toLower().toStdString();
    std::string key = nombre;
    for (char& ch : key) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return key;
}

std::vector<std::size_t> name_order(const std::vector<const Contact*>& leads) {
    // UTF-8 byte order is code-point order; QString's own comparison works on UTF-16 code
    // units, which puts characters above U+FFFF before U+E000..U+FFFF.
    std::vector<std::string> keys;
    keys.reserve(leads.size());
    for (const Contact* lead : leads) keys.push_back(name_sort_key(lead->nombre));
    std::vector<std::size_t> order(leads.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

}  // namespace korvante
