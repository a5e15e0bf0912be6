#include <QApplication>

#include "app/app.h"
#include "records/suppress_list.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    korvante::apply_dark_theme();
    // The contacted numbers are known before any window exists.
    korvante::SUPPRESS.numbers = korvante::load_suppress();
    korvante::App window;
    window.show();
    return QApplication::exec();
}
