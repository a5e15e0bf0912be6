#include <QApplication>

#include <memory>

#include "app/app.h"
#include "app/desktop_facilities.h"
#include "app/user_settings.h"
#include "records/workspace.h"

int main(int argc, char** argv) {
    korvante::AppOptions options;
    // Optional: a desktop without it still gets the whole program, only without auto-send.
    options.keyboard = korvante::load_keyboard_automation();
    QApplication application(argc, argv);
    korvante::apply_dark_theme();
    korvante::load_spanish_translations();
    // The contacted numbers are known before any window exists.
    options.workspace = std::make_shared<korvante::Workspace>();
    options.workspace->SUPPRESS.load();
    options.settings_file = korvante::default_settings_file();
    korvante::App window(std::move(options));
    window.show();
    return QApplication::exec();
}
