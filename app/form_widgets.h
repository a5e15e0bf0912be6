#pragma once

// Small builders the window's forms share.

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include "app/keyboard_access.h"

namespace korvante {

inline QLabel* bold_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet("font-weight: bold;");
    return label;
}

// An entry with its label as buddy and accessible name, so screen readers and UI
// automation find it by the label's text.
inline QLineEdit* labelled_entry(QLabel* label, const char* name, const QString& text, int width, QWidget* parent) {
    auto* entry = new QLineEdit(text, parent);
    entry->setObjectName(name);
    entry->setFixedWidth(width);
    label->setBuddy(entry);
    entry->setAccessibleName(without_pictures(label->text().remove(':')));
    return entry;
}

// A cell with its own margins (left, top, right, bottom) around one widget.
inline QWidget* padded(QWidget* child, int left, int top, int right, int bottom, QWidget* parent) {
    auto* cell = new QWidget(parent);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(left, top, right, bottom);
    layout->addWidget(child);
    child->setParent(cell);
    return cell;
}

}  // namespace korvante
