/*
 * Builds the notes and follow-up panel and moves one lead's status in and out of it. show_lead
 * records the phone and fills the title, notes, checkbox and date from a LeadStatus, then shows
 * the panel. notas and seguimiento read the fields back in stored form: trimmed notes, and an ISO
 * date or an empty string. Guardar emits save_requested with the phone recorded by the last
 * show_lead, so a receiver reads the fields after that signal. Cerrar and Escape both go through
 * close_panel, which hides the panel and emits closed.
 */
#include "app/lead_detail_panel.h"

#include <QCheckBox>
#include <QDate>
#include <QDateEdit>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace korvante {

LeadDetailPanel::LeadDetailPanel(QWidget* parent) : QFrame(parent) {
    setObjectName("detail_panel");
    setAccessibleName("Notas y seguimiento");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 5, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);

    lbl_detalle_ = new QLabel(this);
    lbl_detalle_->setObjectName("lbl_detalle");
    lbl_detalle_->setTextFormat(Qt::PlainText);
    lbl_detalle_->setStyleSheet("font-weight: bold;");
    grid->addWidget(lbl_detalle_, 0, 0, 1, 3);

    txt_notas_ = new QPlainTextEdit(this);
    txt_notas_->setObjectName("txt_notas");
    txt_notas_->setPlaceholderText("Notas sobre este prospecto…");
    txt_notas_->setAccessibleName("Notas");
    // Tab leaves the notes for the date, as in the rest of the form.
    txt_notas_->setTabChangesFocus(true);
    txt_notas_->setFixedHeight(60);
    grid->addWidget(txt_notas_, 1, 0, 2, 1);
    grid->setColumnStretch(0, 1);

    chk_seguimiento_ = new QCheckBox("Seguimiento:", this);
    chk_seguimiento_->setObjectName("chk_seguimiento");
    chk_seguimiento_->setAccessibleName("Con fecha de seguimiento");
    date_seguimiento_ = new QDateEdit(QDate::currentDate(), this);
    date_seguimiento_->setObjectName("date_seguimiento");
    date_seguimiento_->setDisplayFormat("dd/MM/yyyy");
    date_seguimiento_->setCalendarPopup(true);
    date_seguimiento_->setAccessibleName("Fecha de seguimiento");
    grid->addWidget(chk_seguimiento_, 1, 1);
    grid->addWidget(date_seguimiento_, 1, 2);
    connect(chk_seguimiento_, &QCheckBox::toggled, date_seguimiento_, &QWidget::setEnabled);
    // From here on the date follows the checkbox; it starts disabled by hand because the box
    // starts unchecked and toggled does not fire for that initial state.
    date_seguimiento_->setEnabled(false);

    btn_guardar_notas_ = new QPushButton("Guardar", this);
    btn_guardar_notas_->setObjectName("btn_guardar_notas");
    btn_guardar_notas_->setAccessibleName("Guardar notas y seguimiento");
    btn_cerrar_notas_ = new QPushButton("Cerrar", this);
    btn_cerrar_notas_->setObjectName("btn_cerrar_notas");
    btn_cerrar_notas_->setAccessibleName("Cerrar notas y seguimiento");
    grid->addWidget(btn_guardar_notas_, 2, 1);
    grid->addWidget(btn_cerrar_notas_, 2, 2);
    // The lambda reads phone_ when the click happens, so it saves under whichever lead show_lead
    // named last.
    connect(btn_guardar_notas_, &QPushButton::clicked, this, [this] { emit save_requested(phone_); });
    connect(btn_cerrar_notas_, &QPushButton::clicked, this, &LeadDetailPanel::close_panel);
    // The panel starts hidden and only show_lead shows it, so phone_ is set before Guardar can be
    // clicked.
    hide();
}

void LeadDetailPanel::show_lead(const QString& phone, const QString& name, const LeadStatus& status) {
    phone_ = phone;
    const QString title = name + " · " + QString::fromUtf8(stage_name(status.stage));
    lbl_detalle_->setText(title);
    setAccessibleDescription(title);
    txt_notas_->setPlainText(QString::fromStdString(status.notas));
    // A missing or malformed stored date parses to an invalid QDate, which unchecks the box and
    // parks the editor on today, so checking the box later offers today.
    const QDate day = QDate::fromString(QString::fromStdString(status.seguimiento), Qt::ISODate);
    chk_seguimiento_->setChecked(day.isValid());
    date_seguimiento_->setDate(day.isValid() ? day : QDate::currentDate());
    show();
    txt_notas_->setFocus(Qt::OtherFocusReason);
}

std::string LeadDetailPanel::seguimiento() const {
    // Unchecked means no follow-up, returned as an empty string whatever date the editor still
    // holds.
    if (!chk_seguimiento_->isChecked())
        return {};
    return date_seguimiento_->date().toString(Qt::ISODate).toStdString();
}

std::string LeadDetailPanel::notas() const {
    // Notes made only of whitespace come back empty.
    return txt_notas_->toPlainText().trimmed().toStdString();
}

void LeadDetailPanel::keyPressEvent(QKeyEvent* event) {
    // Escape is accepted here and goes no further up the parents; every other key takes QFrame's
    // default handling.
    if (event->key() == Qt::Key_Escape) {
        close_panel();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void LeadDetailPanel::close_panel() {
    // Hiding comes before the signal, so a receiver of closed already sees the panel hidden.
    hide();
    emit closed();
}

}  // namespace korvante
