#pragma once

// The two complete contents that the save loop alternates between. Each is large enough
// that writing it takes a while, so that a kill often lands in the middle of a save.

#include <cstdio>
#include <string>
#include <utility>

#include "records/suppress_list.h"
#include "records/templates.h"

namespace korvante::testing {

// 0 is content A, 1 is content B. The two sets share no number and differ in size, so
// neither can be mistaken for a part of the other.
inline PhoneSet save_loop_numbers(int which) {
    PhoneSet numbers;
    const int count = which == 0 ? 6000 : 8000;
    const long long base = which == 0 ? 5491100000000LL : 5493510000000LL;
    for (int i = 0; i < count; ++i) numbers.insert("+" + std::to_string(base + 7LL * i));
    return numbers;
}

inline TemplateMap save_loop_templates(int which) {
    TemplateMap templates;
    const int count = which == 0 ? 30 : 24;
    const std::string line = which == 0 ? "Hola {nombre}, ¿cómo estás? Vi tu negocio en Google. \"Oferta\" A\n"
                                        : "¡Oferta especial para {nombre}! 20% en carteles UV 🚀 \\ B\t\n";
    for (int t = 0; t < count; ++t) {
        std::string text;
        for (int i = 0; i < 60; ++i) text += line;
        char name[32];
        std::snprintf(name, sizeof name, "Plantilla %c%03d", which == 0 ? 'A' : 'B', t);
        templates.emplace(std::string(name), std::move(text));
    }
    return templates;
}

}  // namespace korvante::testing
