#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "records/contact.h"

namespace korvante {

// The order in which leads are listed and contacted: by "nombre" lower-cased with the full
// Unicode mapping (accents kept), compared code point by code point with no locale rules;
// equal keys keep their input order.
std::string name_sort_key(const std::string& nombre);

// Indexes of `leads` in that order.
std::vector<std::size_t> name_order(const std::vector<const Contact*>& leads);

}  // namespace korvante
