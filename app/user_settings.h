#pragma once

#include <QString>

#include <utility>

namespace korvante {

// What the user sets in "⚙️ Ajustes", kept between runs.
struct UserSettings {
    // "Omitir teléfonos fijos en los lotes": a batch leaves out the leads whose number was
    // given as a fixed line.
    bool skip_fixed_lines = false;

    bool operator==(const UserSettings&) const = default;
};

// The settings file in the user's configuration folder (organisation and application
// "KORVANTE"), in INI form on every platform.
QString default_settings_file();

// The settings file of one run. Reading never fails: a missing or damaged file, and a value
// the program would not have written, give the defaults. A file that could not be read still
// holds what the user had, so the first save of the run moves it aside (".unreadable-<time>")
// before replacing it.
class SettingsFile {
public:
    // An empty path keeps the settings for this run only.
    explicit SettingsFile(QString path) : path_(std::move(path)) {}

    UserSettings load();
    // True when the file now holds the settings (always, without a file); the reason in
    // `error` when not.
    bool save(const UserSettings& settings, QString* error = nullptr);
    const QString& path() const { return path_; }

private:
    QString path_;
    bool unreadable_ = false;
};

}  // namespace korvante
