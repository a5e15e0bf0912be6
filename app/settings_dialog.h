#pragma once

#include <QDialog>

#include "app/user_settings.h"

class QCheckBox;
class QDialogButtonBox;
class QPushButton;

namespace korvante {

// "⚙️ Ajustes": the settings the user keeps between runs. Shows `current`; settings() is
// what the user chose, to be used once the dialog was accepted ("Guardar").
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingsDialog(const UserSettings& current, QWidget* parent = nullptr);

    UserSettings settings() const;

    QCheckBox* chk_omitir_fijos() const { return chk_omitir_fijos_; }
    QPushButton* btn_guardar() const { return btn_guardar_; }
    QPushButton* btn_cancelar() const { return btn_cancelar_; }

private:
    UserSettings current_;
    QCheckBox* chk_omitir_fijos_ = nullptr;
    QPushButton* btn_guardar_ = nullptr;
    QPushButton* btn_cancelar_ = nullptr;
};

}  // namespace korvante
