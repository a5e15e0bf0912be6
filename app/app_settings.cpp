// "⚙️ Ajustes" in the window: the settings file, the key in the keyring, and both put to use.

#include <QtGlobal>

#include "app/app.h"
#include "app/lead_list_view.h"
#include "outreach/outreach.h"
#include "search/places_searcher.h"

namespace korvante {

PlacesConfig App::places_config() const {
    PlacesConfig cfg =
        with_user_choices(options_.places, settings_, [](const char* name) { return qEnvironmentVariableIsSet(name); });
    // A key from the environment wins over the kept one.
    if (cfg.api_key.empty()) cfg.api_key = api_key_.toStdString();
    return cfg;
}

void App::apply_settings() {
    places_->set_config(places_config());
    outreach_->daily_cap = settings_.daily_cap;
    show_first_steps();
}

void App::show_first_steps() {
    // The empty list tells a newcomer what to do first, the key before all.
    if (scroll_list_ == nullptr) return;
    const QString search = "Escribí el rubro (por ejemplo, Inmobiliaria) y las ciudades separadas por comas, y "
                           "pulsá 🔍 Buscar: los negocios que encuentre aparecen en esta lista.";
    if (!places_config().api_key.empty()) {
        scroll_list_->set_empty_guide(search);
        return;
    }
    scroll_list_->set_empty_guide("Primeros pasos\n\n1. Cargá tu clave de la Places API de Google en ⚙️ Ajustes "
                                  "(arriba a la derecha).\n2. " +
                                  search);
}

void App::read_kept_api_key() {
    if (!options_.places.api_key.empty()) return;
    key_store_->read([this](const ApiKeyStore::Answer& answer) {
        switch (answer.outcome) {
        case ApiKeyStore::Outcome::Done:
            // A key given in this run's dialog before the keyring answered is the newer one.
            if (api_key_.isEmpty()) api_key_ = answer.key.trimmed();
            apply_settings();
            break;
        case ApiKeyStore::Outcome::NotFound:
            break;
        case ApiKeyStore::Outcome::Unavailable:
            keyring_available_ = false;
            break;
        }
    });
}

void App::keep_api_key(const QString& key) {
    api_key_ = key;
    apply_settings();
    key_store_->write(key, [this](const ApiKeyStore::Answer& answer) {
        if (answer.outcome == ApiKeyStore::Outcome::Done) {
            keyring_available_ = true;
            update_status_safe("🔑 Clave de la Places API guardada en el llavero del sistema.");
            return;
        }
        keyring_available_ = false;
        QString why = answer.error.isEmpty() ? QString() : " (" + answer.error + ")";
        dialogs().warning("Ajustes", "No hay un llavero del sistema disponible" + why +
                                         ".\nLa clave vale hasta que cierres el programa; no se guardó en ningún archivo.");
    });
}

void App::open_settings() {
    const ApiKeyState key{!options_.places.api_key.empty(), !api_key_.isEmpty(), keyring_available_};
    std::optional<SettingsEdit> chosen = dialogs().edit_settings(settings_, key);
    if (!chosen) return;
    settings_ = chosen->settings;
    QString error;
    if (!settings_file_.save(settings_, &error)) {
        dialogs().warning("Ajustes", "No se pudieron guardar los ajustes: " + error +
                                         "\nValen hasta que cierres el programa.");
    }
    apply_settings();
    if (chosen->api_key) keep_api_key(*chosen->api_key);
}

}  // namespace korvante
