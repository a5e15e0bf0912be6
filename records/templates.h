#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace korvante {

inline constexpr const char* MESSAGE_FILE = "mensajes_enterprise.json";

// Template name to text; the selector lists the names in insertion order.
using TemplateMap = nlohmann::ordered_map<std::string, std::string>;

// "Primer Contacto", "Seguimiento" and "Promoción", a fresh map each call.
TemplateMap default_templates();

// Reads the templates file. Never fails: a missing file, or one that cannot be read, is not
// valid UTF-8 JSON, or is not an object whose values are all strings, gives the defaults and
// is left alone. `unreadable` is set when a file exists but could not be used, so that it can
// be moved aside before anything overwrites it.
TemplateMap load_templates(const std::filesystem::path& file = MESSAGE_FILE, bool* unreadable = nullptr);

// The file's text: one member per line indented by 4 spaces, UTF-8 as is, only the escapes
// JSON requires, platform line ends, no final line break; "{}" for an empty map.
// Throws nlohmann::json::exception for a name or text that is not valid UTF-8.
std::string templates_json(const TemplateMap& templates);

// Writes the map as the whole new content of the file, durably (replace_file_durably): on a
// full disk the old file stays whole. Never throws; true when the file now holds the map,
// otherwise the reason in `error`.
bool save_templates(const TemplateMap& templates, const std::filesystem::path& file = MESSAGE_FILE,
                    std::string* error = nullptr);

// The templates file for one run. A file that load() could not use still holds what the user
// wrote, so the first save of the run moves it aside (".unreadable-<time>") before replacing
// it, and refuses to replace it when it cannot be moved.
class TemplateFile {
public:
    explicit TemplateFile(std::filesystem::path file = MESSAGE_FILE);

    TemplateMap load();
    // The reason in `error` when it returns false.
    bool save(const TemplateMap& templates, std::string* error = nullptr);
    const std::filesystem::path& path() const { return file_; }

private:
    std::filesystem::path file_;
    bool unreadable_ = false;
};

}  // namespace korvante
