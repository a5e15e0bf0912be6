#include <QApplication>

#include <memory>

#include "app/app.h"
#include "app/desktop_facilities.h"
#include "records/suppress_list.h"

int main(int argc, char** argv) {
    // Optional: a desktop without it still gets the whole program, only without auto-send.
    const std::shared_ptr<korvante::KeyboardAutomation> keyboard = korvante::load_keyboard_automation();
    QApplication application(argc, argv);
    korvante::apply_dark_theme();
    // The contacted numbers are known before any window exists.
    korvante::SUPPRESS.numbers = korvante::load_suppress();
    korvante::App window;
    window.show();
    return QApplication::exec();
}
