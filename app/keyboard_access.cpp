/*
 * Keyboard and screen-reader help for the window's widgets. One EnterClicks filter, owned by
 * `root`, is shared by every push button under it and turns Enter into a click. Picture characters
 * are removed from button texts to form the buttons' accessible names.
 */
#include "app/keyboard_access.h"

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QPushButton>

namespace korvante {

namespace {

// Symbol_Other covers most emoji. U+FE0F and U+200D are the variation selector and the joiner, and
// U+1F3FB to U+1F3FF are the skin-tone modifiers.
bool is_picture(char32_t c) {
    return QChar::category(c) == QChar::Symbol_Other || c == 0xFE0F || c == 0x200D ||
           (c >= 0x1F3FB && c <= 0x1F3FF);  // skin tones
}

// Enter and the keypad's Enter click the focused button, once per press.
class EnterClicks : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeat is ignored so that holding Enter clicks once. Any modifier but the keypad
        // one, such as Ctrl+Enter, is left to the widget.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->isAutoRepeat() ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            return false;
        }
        auto* button = qobject_cast<QPushButton*>(watched);
        // A disabled button lets the key pass on instead of swallowing it.
        if (button == nullptr || !button->isEnabled()) return false;
        button->click();
        return true;
    }
};

}  // namespace

QString without_pictures(const QString& text) {
    QString out;
    // Goes by code point, so that an emoji stored as a surrogate pair is judged and dropped as
    // one.
    for (const char32_t c : text.toUcs4()) {
        if (!is_picture(c)) out += QString::fromUcs4(&c, 1);
    }
    return out.simplified();
}

void make_buttons_keyboard_friendly(QWidget* root) {
    // One filter for all the buttons; its parent is `root`, so it is deleted with `root`. Buttons
    // created after this call are not covered.
    auto* enter = new EnterClicks(root);
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (button->accessibleName().isEmpty()) button->setAccessibleName(without_pictures(button->text()));
        button->installEventFilter(enter);
    }
}

void set_tab_order(std::initializer_list<QWidget*> widgets) {
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        // Each widget is linked to the one before it, so the first widget has no predecessor and
        // is only a starting point.
        if (previous != nullptr) QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

}  // namespace korvante
