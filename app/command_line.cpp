/*
 * Turns the program's arguments into a CommandLine and resolves its folder choice into a created
 * data folder. parse walks the arguments once. It can skip the options Qt takes, and it keeps only
 * the first error while still reading the rest. data_folder_for resolves the user folder, tilde
 * forms and relative paths into one normalized path. prepare_data_folder creates that path and
 * explains any failure in Spanish.
 */
#include "app/command_line.h"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace korvante {

namespace {
constexpr std::string_view FOLDER_OPTION = "--carpeta";
constexpr std::string_view USER_FOLDER_OPTION = "--carpeta-de-usuario";

// The options QGuiApplication, QApplication and the platform plugins take out of the line
// (with one dash or two): those followed by a value, and those standing alone.
constexpr std::string_view QT_OPTIONS_WITH_VALUE[] = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "display",         "geometry",           "name",          "title",
    "style",           "stylesheet"};
constexpr std::string_view QT_OPTIONS_ALONE[] = {"reverse", "widgetcount", "nograb",       "dograb",
                                                 "sync",    "testability", "qmljsdebugger"};

// How many arguments from `args[i]` on are Qt's: 0 when `args[i]` is not one of its options.
std::size_t qt_arguments_at(const std::vector<std::string>& args, std::size_t i) {
    // Only the part before '=' is compared, with one or two leading dashes dropped. For example,
    // "-platform xcb" gives 2, "--platform=xcb" gives 1, a trailing "-platform" gives 1,
    // "-reverse" gives 1, and "--carpeta" gives 0.
    std::string_view arg = args[i];
    if (!arg.starts_with('-'))
        return 0;
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const auto named = [name](std::string_view option) { return option == name; };
    if (std::ranges::any_of(QT_OPTIONS_ALONE, named))
        return 1;
    if (!std::ranges::any_of(QT_OPTIONS_WITH_VALUE, named))
        return 0;
    return (equals == std::string_view::npos && i + 1 < args.size()) ? 2 : 1;
}

CommandLine parse(const std::vector<std::string>& args, bool skip_qt_options) {
    CommandLine line;
    // Only the first error text is kept. Later arguments are still parsed, so a following --help
    // is still seen.
    const auto fail = [&line](std::string text) {
        if (line.error.empty()) line.error = std::move(text);
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (const std::size_t qt = skip_qt_options ? qt_arguments_at(args, i) : 0; qt > 0) {
            // The loop's own ++i steps past the last Qt argument, so with qt = 2 the option's
            // value is skipped too.
            i += qt - 1;
        } else if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--version" || arg == "-v") {
            line.version = true;
        } else if (arg == USER_FOLDER_OPTION) {
            line.user_folder = true;
            line.folder.clear();
        } else if (arg == FOLDER_OPTION || arg.starts_with(std::string(FOLDER_OPTION) + "=")) {
            std::string folder;
            // A longer argument is the "--carpeta=RUTA" form, and the folder is what follows the
            // '='. Otherwise the next argument is taken as is, even if it starts with a dash. For
            // example, "--carpeta=" or a trailing "--carpeta" gives an empty folder.
            if (arg.size() > FOLDER_OPTION.size()) {
                folder = arg.substr(FOLDER_OPTION.size() + 1);
            } else if (i + 1 < args.size()) {
                folder = args[++i];
            }
            if (folder.empty()) {
                fail("a la opción «--carpeta» le falta la carpeta");
                // After this error, any folder chosen earlier stays in place.
                continue;
            }
            line.folder = std::move(folder);
            line.user_folder = false;
        } else {
            fail("opción desconocida: «" + std::string(arg) + "»");
        }
    }
    return line;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    return parse(args, false);
}

// Also passes over the options in the Qt lists, for a line from which Qt has not yet removed them.
CommandLine parse_command_line_before_qt(const std::vector<std::string>& args) {
    return parse(args, true);
}

std::string help_text() {
    return "Uso: korvante [OPCIÓN]\n"
           "Busca comercios de Argentina en Google Places y los contacta por WhatsApp.\n"
           "\n"
           "  --carpeta-de-usuario  guarda los archivos en ~/KORVANTE (la crea si no existe);\n"
           "                        así lo abre el menú del escritorio\n"
           "  --carpeta=RUTA        guarda los archivos en la carpeta RUTA (la crea si no existe)\n"
           "  -h, --help            muestra esta ayuda y termina\n"
           "  -v, --version         muestra la versión y termina\n"
           "\n"
           "Sin opciones de carpeta, los archivos (korvante.db con la lista de leads,\n"
           "suppress_numbers.txt, kpis.csv y mensajes_enterprise.json) quedan en la carpeta\n"
           "desde la que se inicia el programa.\n"
           "\n"
           "La clave de la Places API de Google, necesaria para buscar, se carga en \"⚙️ Ajustes\"\n"
           "y se guarda en el llavero del sistema, nunca en un archivo. Los demás ajustes de\n"
           "\"⚙️ Ajustes\" (servicio de Places, sitios leídos a la vez, pausa, tope diario y horario\n"
           "de los lotes, teléfonos fijos) quedan en ~/.config/KORVANTE/KORVANTE.ini.\n"
           "\n"
           "Variables de entorno (donde están definidas, tienen prioridad sobre \"⚙️ Ajustes\"):\n"
           "  GOOGLE_API_KEY               clave de la API de Google Places\n"
           "  KORVANTE_DATABASE_URL        URI de PostgreSQL del servidor del equipo (modo equipo);\n"
           "                               sin ella, la lista queda solo en korvante.db\n"
           "  KORVANTE_TIME_ZONE           zona horaria del \"hoy\" del equipo, según el reloj del\n"
           "                               servidor (por omisión: America/Argentina/Buenos_Aires)\n"
           "  KORVANTE_PLACES_API          auto, legacy o new: qué servicio de Places se usa\n"
           "  KORVANTE_SCRAPE_CONCURRENCY  sitios web leídos a la vez, de 1 a 8\n"
           "  KORVANTE_SITES_ALLOW_LOCAL   1: leer también sitios de la red local (por omisión: solo Internet)\n";
}

std::string version_text() { return "KORVANTE " KORVANTE_PACKAGE_VERSION "\n"; }

// Returns an empty path when neither folder option was given. The tilde case cuts at most two
// characters. For example, "~/datos" becomes home/datos, and "~" becomes home/ (its slash is
// removed below). "~user" is not expanded and is joined to `current`.
std::filesystem::path data_folder_for(const CommandLine& line, const std::filesystem::path& home,
                                      const std::filesystem::path& current) {
    std::filesystem::path folder;
    if (line.user_folder) {
        folder = home / USER_FOLDER_NAME;
    } else if (line.folder.empty()) {
        return {};
    } else if (line.folder == "~" || line.folder.starts_with("~/")) {
        // A shell leaves the tilde of "--carpeta=~/..." as it is.
        folder = home / line.folder.substr(std::min<std::size_t>(2, line.folder.size()));
    } else {
        // An absolute folder replaces `current` in the join.
        folder = current / line.folder;
    }
    folder = folder.lexically_normal();
    // "a/b/" and "a/b" name one folder; the message and the file names read better without the slash.
    if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) folder = folder.parent_path();
    return folder;
}

std::string prepare_data_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Success is judged by the result rather than by the error, so a folder that already exists
    // returns the empty string.
    if (std::filesystem::is_directory(folder)) return {};
    std::string reason;
    // No error, file_exists and not_a_directory all mean something other than a folder is in the
    // way.
    if (!error || error == std::errc::file_exists || error == std::errc::not_a_directory) {
        reason = "hay un archivo con ese nombre";
    } else if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        reason = "no hay permiso para crearla";
    } else if (error == std::errc::read_only_file_system) {
        reason = "el disco es de solo lectura";
    } else if (error == std::errc::no_space_on_device) {
        reason = "el disco está lleno";
    } else {
        reason = error.message();
    }
    return "No se pudo crear la carpeta de datos «" + folder.string() + "»: " + reason + ".";
}

}  // namespace korvante
