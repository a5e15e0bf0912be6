#pragma once

#include <QString>

#include <initializer_list>

class QWidget;

namespace korvante {

// `text` without its pictures (emoji, their variation selectors and joiners), for a screen
// reader that would read "🔍" out as a word: "🔍 Buscar" -> "Buscar".
QString without_pictures(const QString& text);

// Every push button below `root` that has no accessible name gets its text without pictures,
// and answers Enter as it answers Space (in a main window Qt presses a button only on Space).
void make_buttons_keyboard_friendly(QWidget* root);

// Tab moves through `widgets` in this order.
void set_tab_order(std::initializer_list<QWidget*> widgets);

}  // namespace korvante
