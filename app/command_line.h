#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvante {

// The folder under the user's home that a start from the desktop menu works in.
inline constexpr const char* USER_FOLDER_NAME = "KORVANTE";

// What the command line asks for. Reading it needs no QApplication, so `--help` and
// `--version` answer without a display.
struct CommandLine {
    bool help = false;
    bool version = false;
    // "--carpeta-de-usuario": the files go to ~/KORVANTE (the desktop entry starts the program so).
    bool user_folder = false;
    // "--carpeta=RUTA": the files go to RUTA. When both folder options are given, the last one counts.
    std::string folder;
    // The first argument that is not ours, or a folder option without its folder, in Spanish;
    // empty when the line is understood.
    std::string error;
};

// `args` without the program name. Qt's own options (-platform, -style, ...) are not known
// here: main() reads the line a second time once QApplication has taken them out.
CommandLine parse_command_line(const std::vector<std::string>& args);
// The same before QApplication exists: Qt's own options (-platform NAME, --style=NAME,
// -reverse, ...) and their values are passed over, so an error here is one that no
// display would change, and the program can refuse the line without one.
CommandLine parse_command_line_before_qt(const std::vector<std::string>& args);

std::string help_text();
// First line: "KORVANTE " and the program's version.
std::string version_text();

// The folder the program keeps its files in: empty for the current folder (a start from a
// terminal), else an absolute path. A relative "--carpeta" is taken from `current`, and a
// leading "~/" from `home`.
std::filesystem::path data_folder_for(const CommandLine& line, const std::filesystem::path& home,
                                      const std::filesystem::path& current);

// Creates `folder` (and its parents) when missing. Empty when the folder is there now, else a
// Spanish sentence that names the folder and the reason.
std::string prepare_data_folder(const std::filesystem::path& folder);

}  // namespace korvante
