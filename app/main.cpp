#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMessageBox>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "app/command_line.h"
#include "app/desktop_facilities.h"
#include "app/user_settings.h"
#include "records/workspace.h"

namespace {

std::vector<std::string> arguments_of(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

// Exit status 2: a line the program does not understand.
int refuse(const korvante::CommandLine& line) {
    std::cerr << "korvante: " << line.error << "\nProbá «korvante --help».\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before anything needs a display.
    const korvante::CommandLine asked = korvante::parse_command_line_before_qt(arguments_of(argc, argv));
    if (asked.help) {
        std::cout << korvante::help_text();
        return 0;
    }
    if (asked.version) {
        std::cout << korvante::version_text();
        return 0;
    }
    if (!asked.error.empty()) return refuse(asked);

    korvante::AppOptions options;
    // Optional: a desktop without it still gets the whole program, only without auto-send.
    options.keyboard = korvante::load_keyboard_automation();
    QApplication application(argc, argv);
    // Qt has taken its own options (-platform, -style, ...) out of argv: the rest must be ours.
    const korvante::CommandLine line = korvante::parse_command_line(arguments_of(argc, argv));
    if (!line.error.empty()) return refuse(line);
    // Ties the window to the desktop entry and its icon.
    QGuiApplication::setDesktopFileName("korvante");
    QApplication::setWindowIcon(QIcon::fromTheme("korvante"));
    korvante::apply_dark_theme();
    korvante::load_spanish_translations();

    std::error_code no_current_folder;
    const std::filesystem::path folder = korvante::data_folder_for(
        line, QDir::homePath().toStdString(), std::filesystem::current_path(no_current_folder));
    if (!folder.empty()) {
        if (const std::string problem = korvante::prepare_data_folder(folder); problem.empty()) {
            // The save dialogs (the export) then open beside the other files.
            std::error_code ignored;
            std::filesystem::current_path(folder, ignored);
        } else {
            // The program still opens: each file that cannot be written there is reported when
            // it is saved, and the changes are written once the folder can be used.
            std::cerr << "korvante: " << problem << '\n';
            QMessageBox::warning(nullptr, "Carpeta de datos",
                                 QString::fromStdString(problem) +
                                     "\n\nKORVANTE se abre igual y avisa cada vez que no pueda guardar un archivo allí.");
        }
    }

    // The contacted numbers are known before any window exists.
    options.workspace = std::make_shared<korvante::Workspace>(folder);
    options.workspace->SUPPRESS.load();
    options.settings_file = korvante::default_settings_file();
    korvante::App window(std::move(options));
    window.show();
    return QApplication::exec();
}
