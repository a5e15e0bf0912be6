/*
 * Loads and saves the message templates as a JSON object of name to text, and falls back to the
 * three built-in defaults whenever the file is missing or cannot be used. load_templates reads
 * through QFile and parses without exceptions, and a flag reports whether an existing file was
 * rejected. TemplateFile keeps that flag from load() to save(), so load() has to run first for a
 * rejected file to be moved aside. The first save after such a load moves the file aside before
 * save_templates writes through replace_file_durably.
 */
#include "records/templates.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>
#include <utility>

#include "base/durable_file.h"
#include "base/file_aside.h"

namespace korvante {

namespace {

// Converting through UTF-16 keeps non-ASCII folder and file names intact on their way into QFile.
QString qpath(const std::filesystem::path& p) { return QString::fromStdU16String(p.u16string()); }

// nullopt when the bytes are not an object of strings: the caller falls back to the defaults.
std::optional<TemplateMap> parse_templates(const QByteArray& bytes) {
    // The parser rejects invalid UTF-8 and empty input by itself.
    const auto json = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // With exceptions turned off, a parse failure gives a discarded value instead of throwing, and
    // a top-level array or scalar is refused as well.
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    TemplateMap templates;
    for (const auto& [name, text] : json.items()) {
        // One non-string value rejects the whole file rather than just that entry: {"A":"x","B":3}
        // gives nullopt and so the defaults.
        if (!text.is_string()) return std::nullopt;
        templates.emplace(name, text.get<std::string>());
    }
    return templates;
}

std::optional<TemplateMap> read_templates(const std::filesystem::path& file) {
    QFile f(qpath(file));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = f.readAll();
    // readAll returns whatever it got even after an error, so only error() tells a failed read
    // from a short file.
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    return parse_templates(bytes);
}

}  // namespace

TemplateMap default_templates() {
    TemplateMap templates;
    templates.emplace("Primer Contacto",
                      "Hola, ¿cómo estás? Vi tu negocio en Google y me gustaría presentarte nuestros servicios...");
    templates.emplace("Seguimiento", "Hola, ¿pudiste ver la propuesta que te envié? Cualquier duda me avisas.");
    templates.emplace("Promoción", "¡Oferta especial! Solo por esta semana tenemos 20% de descuento en carteles UV.");
    return templates;
}

TemplateMap load_templates(const std::filesystem::path& file, bool* unreadable) {
    // Reset first, so that a true left over from an earlier call does not survive a good load.
    if (unreadable != nullptr) *unreadable = false;
    try {
        // A missing file counts as usable: the defaults come back with the flag false, so nothing
        // is moved aside.
        if (!QFile::exists(qpath(file))) return default_templates();
        if (auto templates = read_templates(file)) return std::move(*templates);
    } catch (...) {
    }
    // Reached after a failed open, read or parse, or after any exception from them.
    if (unreadable != nullptr) *unreadable = true;
    return default_templates();
}

std::string templates_json(const TemplateMap& templates) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [name, text] : templates) json[name] = text;
    std::string text = json.dump(4);
#ifdef _WIN32
    // Raw line breaks only ever separate members: those inside texts are escaped as \n.
    std::string crlf;
    // One '\r' per line break, and a map of n members dumps to n + 1 lines: one member gives "{",
    // the member and "}", which is 2 breaks. "{}" has none.
    crlf.reserve(text.size() + templates.size() + 1);
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    text = std::move(crlf);
#endif
    return text;
}

bool save_templates(const TemplateMap& templates, const std::filesystem::path& file, std::string* error) {
    try {
        // templates_json throws for a name or text that is not UTF-8, and that is what the catch
        // below turns into `error`.
        return replace_file_durably(file, templates_json(templates), error);
    } catch (const std::exception& e) {
        // A name or text that is not UTF-8.
        if (error != nullptr) *error = e.what();
        return false;
    }
}

TemplateFile::TemplateFile(std::filesystem::path file) : file_(std::move(file)) {}

TemplateMap TemplateFile::load() { return load_templates(file_, &unreadable_); }

bool TemplateFile::save(const TemplateMap& templates, std::string* error) {
    try {
        if (unreadable_) {
            if (!set_aside_unreadable(file_)) {
                if (error != nullptr) *error = "no se pudo apartar el archivo ilegible";
                return false;
            }
            // Cleared once the old file is out of the way, so later saves in this run write
            // straight over what this run wrote.
            unreadable_ = false;
        }
    } catch (const std::exception& e) {
        if (error != nullptr) *error = e.what();
        return false;
    }
    return save_templates(templates, file_, error);
}

}  // namespace korvante
