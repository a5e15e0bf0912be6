#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "outreach/pacing.h"
#include "search/places_client.h"
#include "search/site_scrape_pool.h"
#include "search/zoned_search.h"

namespace korvante {

// What the user sets in "⚙️ Ajustes", kept between runs. The Places API key is not here: it
// lives in the system keyring.
struct UserSettings {
    // "Omitir teléfonos fijos en los lotes": a batch leaves out the leads whose number was
    // given as a fixed line.
    bool skip_fixed_lines = false;
    // Auto leaves the choice to the program: the classic service, then the new one once the
    // classic refuses the key.
    PlacesApi places_api = PlacesApi::Auto;
    // Web sites of a city read at once, 1 to SCRAPE_CONCURRENCY_MAX.
    int scrape_concurrency = SCRAPE_CONCURRENCY_DEFAULT;
    // "Tope de consultas a Places por búsqueda": a zoned search stops when it reaches it.
    int places_request_cap = REQUEST_CAP_DEFAULT;
    // How far the pause between two chats of a batch varies, in percent of the delay either way.
    int jitter_percent = 30;
    // Chats opened in a day, single and batch together; 0: no cap.
    int daily_cap = 150;
    // Batches start only within `hours` when on; the hours are kept while off.
    bool hours_on = false;
    SendingHours hours;
    // "Pie de mensaje": a line added below every message, single and batch (how to opt out);
    // empty adds nothing.
    QString pie_mensaje;

    PacingSettings pacing() const;

    bool operator==(const UserSettings&) const = default;
};

// What is known of the keyring that keeps the Places API key.
enum class KeyringState {
    // Being read; the system may be asking the user to unlock it.
    Reading,
    // It answered: whether it keeps a key is known.
    Open,
    // Locked, and the unlock was cancelled or refused: whether it keeps a key is unknown.
    Locked,
    // No keyring answered: whether it keeps a key is unknown, and a key given lasts for this
    // run only.
    NoAnswer,
};

// What "⚙️ Ajustes" says about the Places API key.
struct ApiKeyState {
    // GOOGLE_API_KEY is set: that key is used, whatever is kept.
    bool from_environment = false;
    // A key is known, from the keyring or given in this run.
    bool kept = false;
    KeyringState keyring = KeyringState::Open;
};

// What "⚙️ Ajustes" can ask of the keyring while it is open. Each answers once, later, on the
// UI thread, with what is then known of the key and a sentence on the outcome. Null: the
// dialog offers no such button.
struct ApiKeyActions {
    using Answer = std::function<void(const ApiKeyState& key, const QString& outcome)>;
    // "Reintentar": reads the kept key again; a key found is used from then on.
    std::function<void(Answer)> retry;
    // "Borrar clave guardada": removes the kept key from the keyring.
    std::function<void(Answer)> remove;
};

// What the user saved in "⚙️ Ajustes".
struct SettingsEdit {
    UserSettings settings;
    // A new Places API key; nullopt leaves the key as it is.
    std::optional<QString> api_key;
};

inline constexpr int JITTER_PERCENT_MAX = 50;
// What "Pie de mensaje" suggests while empty.
inline constexpr const char* PIE_MENSAJE_SUGERIDO = "Si no querés recibir más mensajes, respondé BAJA.";
inline constexpr int DAILY_CAP_MAX = 1000;

// The Places configuration of the searches: `base` (the program's defaults and its
// environment) with the user's choices, except where an environment variable (`env_set`)
// already decided.
PlacesConfig with_user_choices(PlacesConfig base, const UserSettings& settings,
                               const std::function<bool(const char*)>& env_set);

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
    // After load(): whether the file could not be read or held a value the program would
    // not have written (those settings are at their defaults).
    bool damaged() const { return unreadable_ || odd_values_; }
    // True when the file now holds the settings (always, without a file); the reason in
    // `error` when not.
    bool save(const UserSettings& settings, QString* error = nullptr);
    const QString& path() const { return path_; }
    // The name in the team that earlier versions kept here, for every working folder of the
    // user ("" for none). It is handed out once, and removed, so that only the first folder
    // started in team mode takes it over; "" too when it cannot be removed.
    QString take_desktop_id();

private:
    QString path_;
    bool unreadable_ = false;
    bool odd_values_ = false;
};

}  // namespace korvante
