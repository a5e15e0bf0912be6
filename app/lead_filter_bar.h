#pragma once

#include <QWidget>

#include "app/lead_filter.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace korvante {

// Above the lead list: the filter box and its toggles. Every change (each keystroke)
// emits the whole filter.
class LeadFilterBar : public QWidget {
    Q_OBJECT

public:
    explicit LeadFilterBar(QWidget* parent = nullptr);

    LeadFilter filter() const;

    QLineEdit* entry_filtro() const { return entry_filtro_; }
    QCheckBox* chk_sin_contactar() const { return chk_sin_contactar_; }
    QCheckBox* chk_con_email() const { return chk_con_email_; }
    QCheckBox* chk_con_whatsapp() const { return chk_con_whatsapp_; }
    // Every stage, one of them, or the follow-ups due today or past due.
    QComboBox* cmb_etapa() const { return cmb_etapa_; }

signals:
    void filter_changed(const korvante::LeadFilter& filter);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* entry_filtro_ = nullptr;
    QCheckBox* chk_sin_contactar_ = nullptr;
    QCheckBox* chk_con_email_ = nullptr;
    QCheckBox* chk_con_whatsapp_ = nullptr;
    QComboBox* cmb_etapa_ = nullptr;
};

}  // namespace korvante
