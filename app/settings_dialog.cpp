#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/keyboard_access.h"

namespace korvante {

namespace {

QLabel* hint_label(const QString& text, const char* name, QWidget* parent) {
    auto* hint = new QLabel(text, parent);
    hint->setObjectName(name);
    hint->setWordWrap(true);
    hint->setStyleSheet("font-size: 11px; color: gray;");
    return hint;
}

// A form row whose label names the field for screen readers too.
template <typename Field>
Field* add_row(QFormLayout* form, const QString& label_text, Field* field, const char* name) {
    field->setObjectName(name);
    auto* label = new QLabel(label_text, form->parentWidget());
    label->setBuddy(field);
    field->setAccessibleName(without_pictures(QString(label_text).remove(':')));
    form->addRow(label, field);
    return field;
}

QTime time_of(int minute) { return {minute / 60, minute % 60}; }
int minute_of(const QTime& time) { return time.hour() * 60 + time.minute(); }

QString key_note(const ApiKeyState& key) {
    if (key.from_environment)
        return "Se usa la clave de la variable de entorno GOOGLE_API_KEY, que tiene prioridad sobre esta.";
    if (!key.keyring)
        return "No hay un llavero del sistema disponible: la clave vale solo hasta que cierres el programa. "
               "Nunca se guarda en un archivo.";
    return "La clave se guarda en el llavero del sistema, nunca en un archivo.";
}

}  // namespace

SettingsDialog::SettingsDialog(const UserSettings& current, const ApiKeyState& key, QWidget* parent)
    : QDialog(parent), current_(current) {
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
    entry_api_key_->setPlaceholderText(key.kept ? "Guardada. Escribí otra para reemplazarla."
                                                : "Pegá la clave de Google Cloud");
    entry_api_key_->setEnabled(!key.from_environment);
    lbl_api_key_ = hint_label(key_note(key), "lbl_api_key", search_box);
    entry_api_key_->setAccessibleDescription(lbl_api_key_->text());
    search->addRow(lbl_api_key_);
    cmb_servicio_ = add_row(search, "Servicio de Places:", new QComboBox(search_box), "cmb_servicio");
    cmb_servicio_->addItem("Automático", static_cast<int>(PlacesApi::Auto));
    cmb_servicio_->addItem("Places API clásica", static_cast<int>(PlacesApi::Legacy));
    cmb_servicio_->addItem("Places API (New)", static_cast<int>(PlacesApi::New));
    cmb_servicio_->setCurrentIndex(cmb_servicio_->findData(static_cast<int>(current.places_api)));
    spin_sitios_ = add_row(search, "Sitios web leídos a la vez:", new QSpinBox(search_box), "spin_sitios");
    spin_sitios_->setRange(1, SCRAPE_CONCURRENCY_MAX);
    spin_sitios_->setValue(current.scrape_concurrency);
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
    auto* to = new QLabel("a", hours_row);
    to->setBuddy(time_hasta_);
    hours->addWidget(time_desde_);
    hours->addWidget(to);
    hours->addWidget(time_hasta_);
    hours->addStretch(1);
    batch->addRow(chk_horario_, hours_row);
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
    layout->addWidget(batch_box);
    layout->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    btn_guardar_ = buttons->addButton("Guardar", QDialogButtonBox::AcceptRole);
    btn_guardar_->setObjectName("btn_guardar");
    btn_guardar_->setDefault(true);
    btn_cancelar_ = buttons->addButton("Cancelar", QDialogButtonBox::RejectRole);
    btn_cancelar_->setObjectName("btn_cancelar");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(480);
}

UserSettings SettingsDialog::settings() const {
    UserSettings chosen = current_;
    chosen.skip_fixed_lines = chk_omitir_fijos_->isChecked();
    chosen.places_api = static_cast<PlacesApi>(cmb_servicio_->currentData().toInt());
    chosen.scrape_concurrency = spin_sitios_->value();
    chosen.jitter_percent = spin_variacion_->value();
    chosen.daily_cap = spin_tope_->value();
    chosen.hours_on = chk_horario_->isChecked();
    chosen.hours = {minute_of(time_desde_->time()), minute_of(time_hasta_->time())};
    return chosen;
}

SettingsEdit SettingsDialog::edit() const {
    SettingsEdit edit{settings(), std::nullopt};
    const QString key = entry_api_key_->text().trimmed();
    if (entry_api_key_->isEnabled() && !key.isEmpty()) edit.api_key = key;
    return edit;
}

}  // namespace korvante
