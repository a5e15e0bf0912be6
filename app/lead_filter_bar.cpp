#include "app/lead_filter_bar.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>

namespace korvante {

LeadFilterBar::LeadFilterBar(QWidget* parent) : QWidget(parent) {
    setObjectName("filter_bar");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 5);
    layout->setSpacing(15);

    entry_filtro_ = new QLineEdit(this);
    entry_filtro_->setObjectName("entry_filtro");
    entry_filtro_->setPlaceholderText("Filtrar la vista…");
    entry_filtro_->setClearButtonEnabled(true);
    entry_filtro_->setAccessibleName("Filtrar la vista");
    entry_filtro_->setAccessibleDescription(
        "Muestra solo los prospectos cuyo nombre, teléfono, email, Instagram, Facebook, web o WhatsApp del sitio "
        "contienen el texto");
    entry_filtro_->installEventFilter(this);
    layout->addWidget(entry_filtro_, 1);

    chk_sin_contactar_ = new QCheckBox("Solo sin contactar", this);
    chk_sin_contactar_->setObjectName("chk_sin_contactar");
    chk_con_email_ = new QCheckBox("Solo con email", this);
    chk_con_email_->setObjectName("chk_con_email");
    chk_con_whatsapp_ = new QCheckBox("Solo con WhatsApp del sitio", this);
    chk_con_whatsapp_->setObjectName("chk_con_whatsapp");
    layout->addWidget(chk_sin_contactar_);
    layout->addWidget(chk_con_email_);
    layout->addWidget(chk_con_whatsapp_);

    const auto changed = [this] { emit filter_changed(filter()); };
    connect(entry_filtro_, &QLineEdit::textChanged, this, changed);
    connect(chk_sin_contactar_, &QCheckBox::toggled, this, changed);
    connect(chk_con_email_, &QCheckBox::toggled, this, changed);
    connect(chk_con_whatsapp_, &QCheckBox::toggled, this, changed);
}

LeadFilter LeadFilterBar::filter() const {
    return {entry_filtro_->text(), chk_sin_contactar_->isChecked(), chk_con_email_->isChecked(),
            chk_con_whatsapp_->isChecked()};
}

bool LeadFilterBar::eventFilter(QObject* watched, QEvent* event) {
    // Escape empties the box, as in a browser's find bar.
    if (watched == entry_filtro_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !entry_filtro_->text().isEmpty()) {
        entry_filtro_->clear();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvante
