#pragma once

#include <QDialog>

#include "app/user_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;

namespace korvante {

// "⚙️ Ajustes": the settings the user keeps between runs and the Places API key. Shows
// `current` and what is known of the key; "Reintentar" and "Borrar clave guardada" act on the
// keyring through `actions` while the dialog stays open. edit() is what the user chose, to be
// used once the dialog was accepted ("Guardar").
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingsDialog(const UserSettings& current, const ApiKeyState& key = {}, ApiKeyActions actions = {},
                            QWidget* parent = nullptr);

    UserSettings settings() const;
    SettingsEdit edit() const;

    QLineEdit* entry_api_key() const { return entry_api_key_; }
    QLabel* lbl_api_key() const { return lbl_api_key_; }
    QPushButton* btn_reintentar() const { return btn_reintentar_; }
    QPushButton* btn_borrar_clave() const { return btn_borrar_clave_; }
    QComboBox* cmb_servicio() const { return cmb_servicio_; }
    QSpinBox* spin_sitios() const { return spin_sitios_; }
    QSpinBox* spin_tope_consultas() const { return spin_tope_consultas_; }
    QSpinBox* spin_variacion() const { return spin_variacion_; }
    QSpinBox* spin_tope() const { return spin_tope_; }
    QCheckBox* chk_horario() const { return chk_horario_; }
    QTimeEdit* time_desde() const { return time_desde_; }
    QTimeEdit* time_hasta() const { return time_hasta_; }
    QCheckBox* chk_omitir_fijos() const { return chk_omitir_fijos_; }
    QLineEdit* entry_pie_mensaje() const { return entry_pie_mensaje_; }
    QPushButton* btn_guardar() const { return btn_guardar_; }
    QPushButton* btn_cancelar() const { return btn_cancelar_; }

private:
    // The key's field, note and buttons as `key` says, the note after `outcome` when given.
    void show_key(const ApiKeyState& key, const QString& outcome = {});
    // While the keyring works on a click: both buttons off, `doing` in the note.
    void show_busy(const QString& doing);
    // The note under the key's field, also given to screen readers with the field and buttons.
    void set_key_note(const QString& text);
    ApiKeyActions::Answer shown_here();
    void retry_key();
    void ask_to_remove_key();

    UserSettings current_;
    ApiKeyActions actions_;
    ApiKeyState key_;
    QLineEdit* entry_api_key_ = nullptr;
    QLabel* lbl_api_key_ = nullptr;
    QPushButton* btn_reintentar_ = nullptr;
    QPushButton* btn_borrar_clave_ = nullptr;
    QComboBox* cmb_servicio_ = nullptr;
    QSpinBox* spin_sitios_ = nullptr;
    QSpinBox* spin_tope_consultas_ = nullptr;
    QSpinBox* spin_variacion_ = nullptr;
    QSpinBox* spin_tope_ = nullptr;
    QCheckBox* chk_horario_ = nullptr;
    QTimeEdit* time_desde_ = nullptr;
    QTimeEdit* time_hasta_ = nullptr;
    QCheckBox* chk_omitir_fijos_ = nullptr;
    QLineEdit* entry_pie_mensaje_ = nullptr;
    QPushButton* btn_guardar_ = nullptr;
    QPushButton* btn_cancelar_ = nullptr;
};

}  // namespace korvante
