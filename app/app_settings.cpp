// "⚙️ Ajustes" in the window: the settings file, the key in the keyring, and both put to use.

#include <QtGlobal>

#include "app/app.h"
#include "app/lead_list_view.h"
#include "outreach/outreach.h"
#include "search/places_searcher.h"

namespace korvante {

namespace {

// Wraps a keyring error as " (error)" so it can be appended to a sentence. An empty error gives an
// empty string, so the sentence reads on without empty brackets.
QString in_brackets(const QString& error) { return error.isEmpty() ? QString() : " (" + error + ")"; }

// Why the kept key is not known while the keyring is in `state`; empty once it answered.
QString unread_keyring_text(KeyringState state, const QString& error) {
    // Open means the keyring did answer, whether or not it held a key, so there is nothing to
    // explain and the empty string below is returned. Each of the other three states tells the
    // user what to do next.
    switch (state) {
    case KeyringState::Reading:
        return "Todavía se está leyendo la clave de la Places API en el llavero del sistema: si el sistema te pide "
               "desbloquearlo, hacelo.";
    case KeyringState::Locked:
        return "El llavero está bloqueado: no se desbloqueó, así que no se pudo leer la clave de la Places API. "
               "Desbloquealo y tocá «Reintentar» en ⚙️ Ajustes.";
    case KeyringState::NoAnswer:
        return "El llavero no respondió" + in_brackets(error) +
               ", así que no se pudo leer la clave de la Places API. Tocá «Reintentar» en ⚙️ Ajustes.";
    case KeyringState::Open:
        break;
    }
    return {};
}

}  // namespace

// Merges options_.places with the saved settings through with_user_choices, which is told which
// environment variables are set. Only when the merged config has no key does the key held in
// api_key_ (read from the keyring or typed in the dialog) fill it.
PlacesConfig App::places_config() const {
    PlacesConfig cfg =
        with_user_choices(options_.places, settings_, [](const char* name) { return qEnvironmentVariableIsSet(name); });
    // A key from the environment wins over the kept one.
    if (cfg.api_key.empty()) cfg.api_key = api_key_.toStdString();
    return cfg;
}

// Pushes the merged config to the searcher and the daily cap to outreach, then redraws the
// empty-list guide, because whether a key exists decides that guide. It runs after every change to
// settings_ or api_key_.
void App::apply_settings() {
    places_->set_config(places_config());
    outreach_->daily_cap = settings_.daily_cap;
    show_first_steps();
}

// Does nothing until the list view exists. With a usable key, from the environment or kept, only
// the search hint shows; without one, a numbered guide puts loading the key first.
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

// Returns at once, without calling `answered`, when the environment supplies the key. The state
// becomes Reading before the asynchronous read, so api_key_state() and unread_key_text() report
// the wait meanwhile. The callback maps each store outcome onto keyring_state_ and builds two
// texts: one for the status line and one for the dialog.
void App::read_kept_api_key(ApiKeyActions::Answer answered) {
    if (!options_.places.api_key.empty()) return;
    keyring_state_ = KeyringState::Reading;
    key_store_->read([this, answered = std::move(answered)](const ApiKeyStore::Answer& answer) {
        // What the status line says, and what "⚙️ Ajustes" says beside its own note.
        QString status;
        QString outcome;
        switch (answer.outcome) {
        case ApiKeyStore::Outcome::Done:
            keyring_state_ = KeyringState::Open;
            // A key given in this run's dialog before the keyring answered is the newer one.
            if (api_key_.isEmpty()) api_key_ = answer.key.trimmed();
            // Applied only here, because Done is the only outcome that can change the key in use.
            apply_settings();
            status = "🔑 Clave de la Places API leída del llavero: ya se usa para buscar.";
            outcome = "Se leyó la clave guardada: ya se usa para buscar.";
            break;
        case ApiKeyStore::Outcome::NotFound:
            keyring_state_ = KeyringState::Open;
            status = "El llavero no guarda ninguna clave de la Places API: escribila en ⚙️ Ajustes.";
            outcome = "El llavero no guarda ninguna clave.";
            break;
        case ApiKeyStore::Outcome::Locked:
            keyring_state_ = KeyringState::Locked;
            status = "🔒 " + unread_keyring_text(keyring_state_, answer.error);
            outcome = "El llavero sigue bloqueado.";
            break;
        case ApiKeyStore::Outcome::Unavailable:
            keyring_state_ = KeyringState::NoAnswer;
            status = "⚠️ " + unread_keyring_text(keyring_state_, answer.error);
            outcome = "El llavero sigue sin responder" + in_brackets(answer.error) + ".";
            break;
        }
        // With `answered`, as with a retry from the settings dialog, both the status line and the
        // dialog hear the result, whatever it was.
        if (answered) {
            update_status_safe(status);
            answered(api_key_state(), outcome);
            return;
        }
        // At the start only a keyring that was not read is told, beside the start status.
        if (keyring_state_ == KeyringState::Open) return;
        // Appended rather than replaced, so the start-up status stays visible next to the keyring
        // problem.
        status_text_ += " " + status;
        show_status();
        emit status_changed(status_text_);
    });
}

// The key takes effect before the write, so it works for this run even if the keyring refuses it.
// The write's callback only updates keyring_state_ and reports the result.
void App::keep_api_key(const QString& key) {
    api_key_ = key;
    apply_settings();
    key_store_->write(key, [this](const ApiKeyStore::Answer& answer) {
        QString why;
        switch (answer.outcome) {
        case ApiKeyStore::Outcome::Done:
        // NotFound is treated like Done here: the key counts as stored.
        case ApiKeyStore::Outcome::NotFound:
            keyring_state_ = KeyringState::Open;
            update_status_safe("🔑 Clave de la Places API guardada en el llavero del sistema.");
            return;
        case ApiKeyStore::Outcome::Locked:
            keyring_state_ = KeyringState::Locked;
            why = "El llavero está bloqueado: no se desbloqueó, así que la clave no se guardó.";
            break;
        case ApiKeyStore::Outcome::Unavailable:
            keyring_state_ = KeyringState::NoAnswer;
            why = "El llavero no respondió" + in_brackets(answer.error) + ", así que la clave no se guardó.";
            break;
        }
        // Reached only for Locked and Unavailable, since the success cases return above.
        dialogs().warning("Ajustes",
                          why + "\nLa clave vale hasta que cierres el programa; no se guardó en ningún archivo.");
    });
}

// Unlike reading, removal is offered even when GOOGLE_API_KEY is set. Only a Done or NotFound
// answer clears api_key_ and reapplies the settings. The message then says whether the environment
// key still allows searching.
void App::remove_kept_api_key(ApiKeyActions::Answer answered) {
    key_store_->remove([this, answered = std::move(answered)](const ApiKeyStore::Answer& answer) {
        QString outcome;
        switch (answer.outcome) {
        case ApiKeyStore::Outcome::Done:
        case ApiKeyStore::Outcome::NotFound:
            keyring_state_ = KeyringState::Open;
            api_key_.clear();
            apply_settings();
            outcome = "Se borró la clave guardada en el llavero";
            outcome += options_.places.api_key.empty()
                           ? ": no hay clave para buscar hasta que escribas otra."
                           : ". Se sigue usando la de la variable de entorno GOOGLE_API_KEY, que tiene prioridad.";
            break;
        case ApiKeyStore::Outcome::Locked:
            keyring_state_ = KeyringState::Locked;
            outcome = "No se borró la clave: el llavero está bloqueado y no se desbloqueó.";
            break;
        case ApiKeyStore::Outcome::Unavailable:
            keyring_state_ = KeyringState::NoAnswer;
            outcome = "No se borró la clave: el llavero no respondió" + in_brackets(answer.error) + ".";
            break;
        }
        // The icon follows the resulting state: a bin when the keyring answered, a warning
        // otherwise.
        update_status_safe((keyring_state_ == KeyringState::Open ? "🗑️ " : "⚠️ ") + outcome);
        answered(api_key_state(), outcome);
    });
}

// In order: whether the environment gives a key, whether one is held in memory, and what the
// keyring last did.
ApiKeyState App::api_key_state() const {
    return {!options_.places.api_key.empty(), !api_key_.isEmpty(), keyring_state_};
}

// Empty whenever some key is in use, and also when the keyring is Open with no key. The keyring's
// error text is not kept, so none is shown here.
QString App::unread_key_text() const {
    if (!places_config().api_key.empty()) return {};
    return unread_keyring_text(keyring_state_, {});
}

// Retry is offered only without GOOGLE_API_KEY, matching the early return in read_kept_api_key. A
// cancelled dialog changes nothing. A failed save still keeps the new settings in memory. A key is
// kept only when the dialog returned one.
void App::open_settings() {
    ApiKeyActions actions;
    // With GOOGLE_API_KEY the keyring is never read.
    if (options_.places.api_key.empty())
        actions.retry = [this](ApiKeyActions::Answer answered) { read_kept_api_key(std::move(answered)); };
    actions.remove = [this](ApiKeyActions::Answer answered) { remove_kept_api_key(std::move(answered)); };
    std::optional<SettingsEdit> chosen = dialogs().edit_settings(settings_, api_key_state(), actions);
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
