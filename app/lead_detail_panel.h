#pragma once

#include <QFrame>
#include <QString>

#include <string>

#include "records/lead_stage.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace korvante {

// Below the lead list: the notes and the follow-up date ("Seguimiento") of one lead, opened
// on the current card (F2, its menu) and closed with "Cerrar" or Escape. Saving emits the
// lead's phone with what the fields hold; App keeps it.
class LeadDetailPanel : public QFrame {
    Q_OBJECT

public:
    explicit LeadDetailPanel(QWidget* parent = nullptr);

    // Shows `status` of the lead named `name` and puts the focus in the notes.
    void show_lead(const QString& phone, const QString& name, const LeadStatus& status);
    const QString& phone() const { return phone_; }

    // The follow-up date as the fields give it: YYYY-MM-DD, or "" when none is set.
    std::string seguimiento() const;
    std::string notas() const;

    QLabel* lbl_detalle() const { return lbl_detalle_; }
    QPlainTextEdit* txt_notas() const { return txt_notas_; }
    QCheckBox* chk_seguimiento() const { return chk_seguimiento_; }
    QDateEdit* date_seguimiento() const { return date_seguimiento_; }
    QPushButton* btn_guardar_notas() const { return btn_guardar_notas_; }
    QPushButton* btn_cerrar_notas() const { return btn_cerrar_notas_; }

signals:
    void save_requested(const QString& phone);
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void close_panel();

    QString phone_;
    QLabel* lbl_detalle_ = nullptr;
    QPlainTextEdit* txt_notas_ = nullptr;
    QCheckBox* chk_seguimiento_ = nullptr;
    QDateEdit* date_seguimiento_ = nullptr;
    QPushButton* btn_guardar_notas_ = nullptr;
    QPushButton* btn_cerrar_notas_ = nullptr;
};

}  // namespace korvante
