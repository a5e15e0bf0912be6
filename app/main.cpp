#include <QApplication>

#include "app/app.h"
#include "records/workspace.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    korvante::apply_dark_theme();
    // The contacted numbers are known before any window exists.
    korvante::AppOptions options;
    options.workspace = std::make_shared<korvante::Workspace>();
    options.workspace->SUPPRESS.load();
    korvante::App window(std::move(options));
    window.show();
    return QApplication::exec();
}
