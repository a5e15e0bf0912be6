/*
 * Draws the column titles above the lead list and keeps each title over its column of the cards.
 * place_labels lays out one card at the viewport's width with CardGeometry and maps each column's
 * left edge from the viewport into this frame through the window. This lines the titles up even
 * though the header and the list have different parents. It runs on the header's own resize and
 * show and on any resize or move of the list or its viewport.
 */
#include "app/lead_list_header.h"

#include <QEvent>
#include <QLabel>

#include "app/lead_list_model.h"
#include "app/lead_list_view.h"

namespace korvante {

LeadListHeader::LeadListHeader(LeadListView* list, QWidget* parent) : QFrame(parent), list_(list) {
    setObjectName("list_header");
    setFixedHeight(30);
    const char* titles[] = {"Nombre del Negocio", "Emails / Social / Web", "Teléfono"};
    const char* names[] = {"lbl_col_nombre", "lbl_col_canales", "lbl_col_telefono"};
    for (std::size_t c = 0; c < labels_.size(); ++c) {
        auto* label = new QLabel(titles[c], this);
        label->setObjectName(names[c]);
        label->setStyleSheet("font-weight: bold; color: #FFFFFF; background: transparent;");
        // Where a narrow column cuts the title, the whole of it is still there.
        label->setToolTip(titles[c]);
        label->setAccessibleName(titles[c]);
        labels_[c] = label;
    }
    // The cards' columns move with the list's viewport (a scroll bar coming or going).
    list_->installEventFilter(this);
    // The viewport narrows when a vertical scroll bar appears while the list keeps its size, so
    // the viewport is watched as well.
    list_->viewport()->installEventFilter(this);
}

bool LeadListHeader::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
        place_labels();
    return QFrame::eventFilter(watched, event);
}

void LeadListHeader::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    place_labels();
}

void LeadListHeader::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    place_labels();
}

void LeadListHeader::place_labels() {
    QWidget* viewport = list_->viewport();
    // The columns depend only on the width here, so one row rect at the viewport's width gives
    // each column's x and width.
    const CardGeometry g = CardGeometry::for_row(QRect(0, 0, viewport->width(), CardGeometry::ROW_HEIGHT));
    const QRect columns[] = {g.name, g.extra, g.phone};
    QWidget* top = window();
    for (std::size_t c = 0; c < labels_.size(); ++c) {
        // Mapping through the top-level window works for any two widgets in it, whatever their
        // parents.
        const int x = mapFrom(top, viewport->mapTo(top, QPoint(columns[c].left(), 0))).x();
        labels_[c]->setGeometry(x, 0, columns[c].width(), height());
    }
}

}  // namespace korvante
