/*
 * Builds the settings dialog from a UserSettings snapshot and the API key's state, then reads the
 * widgets back into settings() and edit() once the dialog closes. The key's field, note and two
 * buttons are refreshed only through show_key, from the constructor and later from answers to
 * "Reintentar" and "Borrar clave guardada". Those clicks call actions_ with a callback from
 * shown_here and call show_busy to disable both buttons until the answer arrives. A late answer is
 * dropped once the dialog is gone, and edit() passes a typed key only when the field is enabled.
 */
#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/keyboard_access.h"

#include <initializer_list>

namespace korvante {

namespace {

// A small wrapped grey note under a form row; the object name lets the widget be found by name.
QLabel* hint_label(const QString& text, const char* name, QWidget* parent) {
    auto* hint = new QLabel(text, parent);
    hint->setObjectName(name);
    hint->setWordWrap(true);
    hint->setStyleSheet("font-size: 11px; color: #8b8b8b;");
    return hint;
}

// A form row whose label names the field for screen readers too.
template <typename Field>
Field* add_row(QFormLayout* form, const QString& label_text, Field* field, const char* name) {
    // The buddy makes the label's mnemonic focus the field, and the accessible name is the label
    // text with every ':' removed, then passed through without_pictures, so "Tope diario de
    // chats:" yields a name built from "Tope diario de chats".
    field->setObjectName(name);
    auto* label = new QLabel(label_text, form->parentWidget());
    label->setBuddy(field);
    field->setAccessibleName(without_pictures(QString(label_text).remove(':')));
    form->addRow(label, field);
    return field;
}

// Minutes since midnight to a clock time and back: 570 gives 9:30, and 9:30 gives 570 again; any
// valid QTime maps into 0..1439.
QTime time_of(int minute) { return {minute / 60, minute % 60}; }
int minute_of(const QTime& time) { return time.hour() * 60 + time.minute(); }

// A key from GOOGLE_API_KEY is checked first, so its note wins over whatever state the keyring is
// in; Open falls out of the switch to the plain keyring note.
QString key_note(const ApiKeyState& key) {
    if (key.from_environment)
        return "Se usa la clave de la variable de entorno GOOGLE_API_KEY, que tiene prioridad sobre esta.";
    switch (key.keyring) {
    case KeyringState::Reading:
        return "Leyendo la clave guardada en el llavero del sistema… Si el sistema te pide desbloquearlo, hacelo.";
    case KeyringState::Locked:
        return "El llavero está bloqueado: no se desbloqueó, así que no se sabe si guarda una clave. Desbloquealo "
               "cuando el sistema te lo pida y tocá «Reintentar».";
    case KeyringState::NoAnswer:
        return "El llavero no respondió, así que no se pudo leer ni guardar la clave. Tocá «Reintentar». Una clave "
               "que escribas acá vale solo hasta que cierres el programa; nunca se guarda en un archivo.";
    case KeyringState::Open:
        break;
    }
    return "La clave se guarda en el llavero del sistema, nunca en un archivo.";
}

// An unread keyring is never shown as one without a key.
QString key_placeholder(const ApiKeyState& key) {
    // A kept key is reported before the keyring state, so it reads as kept even while Reading;
    // Locked and NoAnswer share one text.
    if (key.kept) return "Guardada. Escribí otra para reemplazarla.";
    switch (key.keyring) {
    case KeyringState::Reading: return "Leyendo la clave guardada…";
    case KeyringState::Locked:
    case KeyringState::NoAnswer: return "Sin leer del llavero; podés escribir otra.";
    case KeyringState::Open: break;
    }
    return "Pegá la clave de Google Cloud";
}

}  // namespace

// current_ is copied and kept so settings() can start from it and carry over every field this
// dialog does not edit.
SettingsDialog::SettingsDialog(const UserSettings& current, const ApiKeyState& key, ApiKeyActions actions,
                               QWidget* parent)
    : QDialog(parent), current_(current), actions_(std::move(actions)) {
    setObjectName("settings_dialog");
    setWindowTitle("⚙️ Ajustes");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 15);
    layout->setSpacing(10);

    auto* search_box = new QGroupBox("Búsqueda", this);
    auto* search = new QFormLayout(search_box);
    entry_api_key_ = add_row(search, "Clave de la Places API:", new QLineEdit(search_box), "entry_api_key");
    entry_api_key_->setEchoMode(QLineEdit::Password);
    entry_api_key_->setMinimumWidth(280);
    lbl_api_key_ = hint_label(QString(), "lbl_api_key", search_box);
    search->addRow(lbl_api_key_);
    auto* key_buttons = new QHBoxLayout;
    btn_reintentar_ = new QPushButton("Reintentar", search_box);
    btn_reintentar_->setObjectName("btn_reintentar");
    btn_reintentar_->setAccessibleName("Reintentar leer la clave del llavero");
    btn_borrar_clave_ = new QPushButton("Borrar clave guardada", search_box);
    btn_borrar_clave_->setObjectName("btn_borrar_clave");
    btn_borrar_clave_->setAccessibleName("Borrar la clave guardada en el llavero");
    key_buttons->addWidget(btn_reintentar_);
    key_buttons->addWidget(btn_borrar_clave_);
    key_buttons->addStretch(1);
    search->addRow(key_buttons);
    connect(btn_reintentar_, &QPushButton::clicked, this, &SettingsDialog::retry_key);
    connect(btn_borrar_clave_, &QPushButton::clicked, this, &SettingsDialog::ask_to_remove_key);
    // Must come after both key buttons exist, because show_key sets their visibility and enabled
    // state and stores key_.
    show_key(key);
    cmb_servicio_ = add_row(search, "Servicio de Places:", new QComboBox(search_box), "cmb_servicio");
    // Each entry carries the PlacesApi value as int data, which findData looks up here and
    // settings() casts back.
    cmb_servicio_->addItem("Automático", static_cast<int>(PlacesApi::Auto));
    cmb_servicio_->addItem("Places API clásica", static_cast<int>(PlacesApi::Legacy));
    cmb_servicio_->addItem("Places API (New)", static_cast<int>(PlacesApi::New));
    cmb_servicio_->setCurrentIndex(cmb_servicio_->findData(static_cast<int>(current.places_api)));
    spin_sitios_ = add_row(search, "Sitios web leídos a la vez:", new QSpinBox(search_box), "spin_sitios");
    // The range is set before the value because a QSpinBox clamps setValue to its range, and the
    // default range would cut larger saved values.
    spin_sitios_->setRange(1, SCRAPE_CONCURRENCY_MAX);
    spin_sitios_->setValue(current.scrape_concurrency);
    spin_tope_consultas_ = add_row(search, "Tope de consultas a Places por búsqueda:", new QSpinBox(search_box),
                                   "spin_tope_consultas");
    spin_tope_consultas_->setRange(REQUEST_CAP_MIN, REQUEST_CAP_MAX);
    spin_tope_consultas_->setValue(current.places_request_cap);
    search->addRow(hint_label("Google cobra cada consulta a tu clave. Una búsqueda de «Ciudad completa (por zonas)» "
                              "usa varias por zona y se detiene al llegar al tope, con lo que ya encontró.",
                              "lbl_tope_consultas", search_box));
    layout->addWidget(search_box);

    auto* batch_box = new QGroupBox("Envíos", this);
    auto* batch = new QFormLayout(batch_box);
    spin_variacion_ = add_row(batch, "Variación de la pausa entre chats:", new QSpinBox(batch_box), "spin_variacion");
    spin_variacion_->setRange(0, JITTER_PERCENT_MAX);
    spin_variacion_->setPrefix("± ");
    spin_variacion_->setSuffix(" %");
    spin_variacion_->setValue(current.jitter_percent);
    spin_tope_ = add_row(batch, "Tope diario de chats:", new QSpinBox(batch_box), "spin_tope");
    spin_tope_->setRange(0, DAILY_CAP_MAX);
    // The special text replaces the minimum, so a daily cap of 0 shows as "Sin tope".
    spin_tope_->setSpecialValueText("Sin tope");
    spin_tope_->setValue(current.daily_cap);

    chk_horario_ = new QCheckBox("Enviar lotes solo en este horario:", batch_box);
    chk_horario_->setObjectName("chk_horario");
    chk_horario_->setChecked(current.hours_on);
    auto* hours_row = new QWidget(batch_box);
    auto* hours = new QHBoxLayout(hours_row);
    hours->setContentsMargins(0, 0, 0, 0);
    time_desde_ = new QTimeEdit(time_of(current.hours.start_minute), hours_row);
    time_desde_->setObjectName("time_desde");
    time_desde_->setDisplayFormat("HH:mm");
    time_desde_->setAccessibleName("Horario de envío, desde");
    time_hasta_ = new QTimeEdit(time_of(current.hours.end_minute), hours_row);
    time_hasta_->setObjectName("time_hasta");
    time_hasta_->setDisplayFormat("HH:mm");
    time_hasta_->setAccessibleName("Horario de envío, hasta");
    auto* to = new QLabel("hasta", hours_row);
    to->setObjectName("lbl_hasta");
    to->setBuddy(time_hasta_);
    hours->addWidget(time_desde_);
    hours->addWidget(to);
    hours->addWidget(time_hasta_);
    hours->addStretch(1);
    batch->addRow(chk_horario_, hours_row);
    // Keeps both time edits enabled only while the checkbox is ticked; it is run once at once
    // because toggled fires only on a later change.
    const auto follow = [this] {
        time_desde_->setEnabled(chk_horario_->isChecked());
        time_hasta_->setEnabled(chk_horario_->isChecked());
    };
    connect(chk_horario_, &QCheckBox::toggled, this, follow);
    follow();
    batch->addRow(hint_label("WhatsApp suspende las cuentas que abren chats a un ritmo fijo o demasiados chats nuevos "
                             "en un día. La pausa varía al azar y el tope corta los lotes y pregunta antes de un envío "
                             "suelto.",
                             "lbl_envios", batch_box));

    chk_omitir_fijos_ = new QCheckBox("Omitir teléfonos fijos en los lotes", batch_box);
    chk_omitir_fijos_->setObjectName("chk_omitir_fijos");
    chk_omitir_fijos_->setChecked(current.skip_fixed_lines);
    batch->addRow(chk_omitir_fijos_);
    batch->addRow(hint_label("Un teléfono fijo suele no tener WhatsApp. En la lista lleva la marca ☎ fijo.",
                             "lbl_omitir_fijos", batch_box));
    entry_pie_mensaje_ = add_row(batch, "Pie de mensaje:", new QLineEdit(batch_box), "entry_pie_mensaje");
    // The suggested footer shows only while the field is empty; settings() stores the typed text
    // trimmed.
    entry_pie_mensaje_->setPlaceholderText(PIE_MENSAJE_SUGERIDO);
    entry_pie_mensaje_->setText(current.pie_mensaje);
    batch->addRow(hint_label("Se agrega al final de cada mensaje, suelto o en lote. La ley pide que los mensajes "
                             "publicitarios digan cómo dejar de recibirlos.",
                             "lbl_pie_mensaje", batch_box));
    entry_pie_mensaje_->setAccessibleDescription(
        QString("Se agrega al final de cada mensaje. Sugerencia: %1").arg(PIE_MENSAJE_SUGERIDO));
    layout->addWidget(batch_box);
    layout->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    btn_guardar_ = buttons->addButton("Guardar", QDialogButtonBox::AcceptRole);
    btn_guardar_->setObjectName("btn_guardar");
    // Enter in any field accepts through Guardar.
    btn_guardar_->setDefault(true);
    btn_cancelar_ = buttons->addButton("Cancelar", QDialogButtonBox::RejectRole);
    btn_cancelar_->setObjectName("btn_cancelar");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(480);
}

// Example: Locked, not from the environment, retry given: "Reintentar" shows enabled and "Borrar"
// is enabled. Reading: "Reintentar" shows but stays disabled. Open with no kept key and no
// environment key: "Reintentar" hidden, "Borrar" disabled.
void SettingsDialog::show_key(const ApiKeyState& key, const QString& outcome) {
    key_ = key;
    entry_api_key_->setPlaceholderText(key_placeholder(key));
    entry_api_key_->setEnabled(!key.from_environment);
    // The outcome of the last action comes first, then the note for the new state on its own line.
    set_key_note(outcome.isEmpty() ? key_note(key) : outcome + "\n" + key_note(key));
    const bool unread = key.keyring == KeyringState::Locked || key.keyring == KeyringState::NoAnswer;
    btn_reintentar_->setVisible(actions_.retry && !key.from_environment && key.keyring != KeyringState::Open);
    btn_reintentar_->setEnabled(unread);
    // A key given in this run without a keyring was never kept; with GOOGLE_API_KEY the
    // keyring was not read, so a kept key may be there.
    btn_borrar_clave_->setVisible(static_cast<bool>(actions_.remove));
    // Locked may still hold a key, so removal is allowed there; NoAnswer and Reading keep it off.
    btn_borrar_clave_->setEnabled(key.keyring == KeyringState::Locked ||
                                  (key.keyring == KeyringState::Open && (key.kept || key.from_environment)));
}

// Nothing is hidden here; the next show_key, from the action's answer, sets both buttons again.
void SettingsDialog::show_busy(const QString& doing) {
    btn_reintentar_->setEnabled(false);
    btn_borrar_clave_->setEnabled(false);
    set_key_note(doing);
}

// The same text goes to the visible note and to the accessible description of the field and both
// buttons.
void SettingsDialog::set_key_note(const QString& text) {
    lbl_api_key_->setText(text);
    // A screen reader gives the note with the field or button it is on.
    for (QWidget* described : std::initializer_list<QWidget*>{entry_api_key_, btn_reintentar_, btn_borrar_clave_})
        described->setAccessibleDescription(text);
}

// The QPointer turns null when the dialog is destroyed, so an answer after that does nothing.
ApiKeyActions::Answer SettingsDialog::shown_here() {
    // The answer may come after the dialog closed.
    return [dialog = QPointer<SettingsDialog>(this)](const ApiKeyState& key, const QString& outcome) {
        if (dialog) dialog->show_key(key, outcome);
    };
}

// While the retry is under way the note is the one for a keyring being read, and both buttons are
// off.
void SettingsDialog::retry_key() {
    if (!actions_.retry) return;
    show_busy(key_note({false, false, KeyringState::Reading}));
    actions_.retry(shown_here());
}

// The wording depends on key_, the state last shown, so with GOOGLE_API_KEY the user learns that
// key stays in use.
void SettingsDialog::ask_to_remove_key() {
    if (!actions_.remove) return;
    QString text = "¿Borrar la clave de la Places API guardada en el llavero del sistema?";
    text += key_.from_environment
                ? " Se va a seguir usando la clave de la variable de entorno GOOGLE_API_KEY, que tiene prioridad."
                : " Para volver a buscar vas a tener que escribirla de nuevo.";
    auto* ask = new QMessageBox(QMessageBox::Question, "Borrar clave guardada", text,
                                QMessageBox::Yes | QMessageBox::No, this);
    ask->setObjectName("msg_borrar_clave");
    // Enter on the question must not remove the key.
    ask->setDefaultButton(QMessageBox::No);
    // The box is freed when closed, and being a child of the dialog it also goes with it, taking
    // the connection to the lambda.
    ask->setAttribute(Qt::WA_DeleteOnClose);
    connect(ask, &QMessageBox::finished, this, [this](int button) {
        // Only Yes removes; No, Escape and closing the box all end here.
        if (button != QMessageBox::Yes) return;
        show_busy("Borrando la clave guardada en el llavero del sistema…");
        actions_.remove(shown_here());
    });
    // Without a nested event loop: the keyring's answers keep arriving while it asks.
    ask->open();
}

// Starts from current_ so settings not on this dialog pass through unchanged; the hours are read
// even while their edits are disabled.
UserSettings SettingsDialog::settings() const {
    UserSettings chosen = current_;
    chosen.skip_fixed_lines = chk_omitir_fijos_->isChecked();
    chosen.places_api = static_cast<PlacesApi>(cmb_servicio_->currentData().toInt());
    chosen.scrape_concurrency = spin_sitios_->value();
    chosen.places_request_cap = spin_tope_consultas_->value();
    chosen.jitter_percent = spin_variacion_->value();
    chosen.daily_cap = spin_tope_->value();
    chosen.hours_on = chk_horario_->isChecked();
    chosen.hours = {minute_of(time_desde_->time()), minute_of(time_hasta_->time())};
    chosen.pie_mensaje = entry_pie_mensaje_->text().trimmed();
    return chosen;
}

// A key goes into the edit only when the field is enabled (not overridden by GOOGLE_API_KEY) and
// non-empty after trimming; otherwise api_key stays std::nullopt.
SettingsEdit SettingsDialog::edit() const {
    SettingsEdit edit{settings(), std::nullopt};
    const QString key = entry_api_key_->text().trimmed();
    if (entry_api_key_->isEnabled() && !key.isEmpty()) edit.api_key = key;
    return edit;
}

}  // namespace korvante
