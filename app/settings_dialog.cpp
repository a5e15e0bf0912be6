#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app.h"

namespace korvante {

SettingsDialog::SettingsDialog(const UserSettings& current, QWidget* parent) : QDialog(parent), current_(current) {
    setObjectName("settings_dialog");
    setWindowTitle("⚙️ Ajustes");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 15);
    layout->setSpacing(8);

    chk_omitir_fijos_ = new QCheckBox("Omitir teléfonos fijos en los lotes", this);
    chk_omitir_fijos_->setObjectName("chk_omitir_fijos");
    chk_omitir_fijos_->setChecked(current.skip_fixed_lines);
    layout->addWidget(chk_omitir_fijos_);
    auto* hint = new QLabel("Un teléfono fijo suele no tener WhatsApp. En la lista lleva la marca ☎ fijo.", this);
    hint->setObjectName("lbl_omitir_fijos");
    hint->setWordWrap(true);
    hint->setStyleSheet("font-size: 11px; color: gray;");
    layout->addWidget(hint);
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
    setMinimumWidth(420);
}

UserSettings SettingsDialog::settings() const {
    UserSettings chosen = current_;
    chosen.skip_fixed_lines = chk_omitir_fijos_->isChecked();
    return chosen;
}

void App::open_settings() {
    std::optional<UserSettings> chosen = dialogs().edit_settings(settings_);
    if (!chosen) return;
    settings_ = *chosen;
    QString error;
    if (!settings_file_.save(settings_, &error)) {
        dialogs().warning("Ajustes", "No se pudieron guardar los ajustes: " + error +
                                         "\nValen hasta que cierres el programa.");
    }
}

}  // namespace korvante
