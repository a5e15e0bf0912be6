#pragma once

// Readable LineType values in gtest failure messages.

#include <ostream>

#include "records/contact.h"

namespace korvante {

inline void PrintTo(LineType type, std::ostream* out) {
    switch (type) {
        case LineType::Mobile:
            *out << "Mobile";
            return;
        case LineType::Fixed:
            *out << "Fixed";
            return;
        case LineType::Unknown:
            break;
    }
    *out << "Unknown";
}

}  // namespace korvante
