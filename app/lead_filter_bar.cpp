/*
 * Builds the filter row above the lead list and turns its controls into a LeadFilter. The change
 * signal of each of the five controls runs one lambda, which rebuilds the whole filter through
 * filter() and emits it, so a receiver always gets every control's current state. The stage box
 * carries an int per item: a stage code, or one of three sentinel values that filter() maps to
 * every stage or to a follow-up choice. An event filter on the text box lets Escape clear it.
 */
#include "app/lead_filter_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>

namespace korvante {

namespace {
// The choices of the stage box besides the stages' own codes.
constexpr int FILTER_ALL = -1;
// These sentinels must differ from every value stage_code returns, or that stage would be read as
// a follow-up choice.
constexpr int FILTER_DUE_TODAY = 100;
constexpr int FILTER_OVERDUE = 101;
}  // namespace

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

    cmb_etapa_ = new QComboBox(this);
    cmb_etapa_->setObjectName("cmb_etapa");
    cmb_etapa_->setAccessibleName("Etapa o seguimiento");
    cmb_etapa_->addItem("Todas las etapas", FILTER_ALL);
    // Stages go in ALL_STAGES order between the "all" entry and the two follow-up entries, each
    // item carrying its stage code as data.
    for (const Stage stage : ALL_STAGES) cmb_etapa_->addItem(QString::fromUtf8(stage_name(stage)), stage_code(stage));
    cmb_etapa_->addItem("Seguimiento: para hoy", FILTER_DUE_TODAY);
    cmb_etapa_->addItem("Seguimiento: vencidos", FILTER_OVERDUE);
    layout->addWidget(cmb_etapa_);

    const auto changed = [this] { emit filter_changed(filter()); };
    connect(entry_filtro_, &QLineEdit::textChanged, this, changed);
    connect(chk_sin_contactar_, &QCheckBox::toggled, this, changed);
    connect(chk_con_email_, &QCheckBox::toggled, this, changed);
    connect(chk_con_whatsapp_, &QCheckBox::toggled, this, changed);
    connect(cmb_etapa_, &QComboBox::currentIndexChanged, this, changed);
}

LeadFilter LeadFilterBar::filter() const {
    // Aggregate initialisation fills text and the three toggles in LeadFilter's field order; stage
    // and follow_up keep their defaults unless the box sets one.
    LeadFilter f{entry_filtro_->text(), chk_sin_contactar_->isChecked(), chk_con_email_->isChecked(),
                 chk_con_whatsapp_->isChecked()};
    // Each choice sets at most one of follow_up and stage, so the box never filters by a stage and
    // a follow-up at once.
    const int choice = cmb_etapa_->currentData().toInt();
    if (choice == FILTER_DUE_TODAY) {
        f.follow_up = FollowUp::Today;
    } else if (choice == FILTER_OVERDUE) {
        f.follow_up = FollowUp::Overdue;
    } else if (choice != FILTER_ALL) {
        f.stage = stage_from_code(choice);
    }
    // Read at each change: a window left open overnight measures against the new day.
    f.today = QDate::currentDate().toString(Qt::ISODate).toStdString();
    return f;
}

bool LeadFilterBar::eventFilter(QObject* watched, QEvent* event) {
    // Escape empties the box, as in a browser's find bar.
    if (watched == entry_filtro_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !entry_filtro_->text().isEmpty()) {
        // clear() fires textChanged, so the emptied filter is emitted like a typed one.
        entry_filtro_->clear();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvante
