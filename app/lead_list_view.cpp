#include "app/lead_list_view.h"

#include <QAccessible>
#include <QCursor>
#include <QKeyEvent>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>
#include <QMouseEvent>
#include <QScrollBar>

#include <utility>

#include "app/lead_card_delegate.h"
#include "app/lead_list_accessible.h"

namespace korvante {

namespace {

QAccessible::State focused_state() {
    QAccessible::State state;
    state.focused = true;
    return state;
}

}  // namespace

LeadListView::LeadListView(QWidget* parent)
    : QListView(parent), model_(new LeadListModel(this)), delegate_(new LeadCardDelegate(this)) {
    setObjectName("scroll_list");
    static const bool accessible_cards = [] {
        QAccessible::installFactory(&lead_list_accessible_factory);
        return true;
    }();
    static_cast<void>(accessible_cards);
    setAccessibleName(QStringLiteral("Prospectos"));
    setAccessibleDescription(QStringLiteral("Columnas: Nombre del Negocio, Emails / Social / Web, Teléfono"));
    setModel(model_);
    setItemDelegate(delegate_);
    // Every card has the same height: the view then lays out 10,000 rows without asking
    // the delegate 10,000 times.
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);

    connect(delegate_, &LeadCardDelegate::chat_requested, this, &LeadListView::chat_requested);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { delegate_->set_hovered_row(-1); });
}

void LeadListView::set_rows(std::vector<LeadRow> rows) {
    change_rows([&] { model_->set_rows(std::move(rows)); });
}

void LeadListView::set_filter(const LeadFilter& filter) {
    change_rows([&] { model_->set_filter(filter); });
}

void LeadListView::change_rows(const std::function<void()>& change) {
    delegate_->cancel_press();
    // A redraw after every city must not lose a keyboard user's place: the current card
    // (by phone) and the scroll position stay where that card still exists.
    const QModelIndex current = currentIndex();
    const QString current_phone = current.isValid() ? current.data(LeadListModel::PhoneRole).toString() : QString();
    const int scroll = verticalScrollBar()->value();
    change();
    if (!current_phone.isEmpty()) {
        const int row = model_->row_of_phone(current_phone.toStdString());
        if (row >= 0) {
            setCurrentIndex(model_->index(row));
            verticalScrollBar()->setValue(scroll);
        }
    }
    if (underMouse())
        update_hovered_button(viewport()->mapFromGlobal(QCursor::pos()));
    update_empty_guide();
    emit rows_shown(model_->rowCount(), model_->total_count(), model_->filter().active());
}

void LeadListView::set_empty_guide(const QString& text) {
    if (empty_guide_ == nullptr) {
        // A label over the empty list: it wraps with the width, and screen readers read it
        // as the text it is.
        auto* layout = new QVBoxLayout(viewport());
        layout->setContentsMargins(24, 24, 24, 24);
        empty_guide_ = new QLabel(viewport());
        empty_guide_->setObjectName("lbl_primeros_pasos");
        empty_guide_->setWordWrap(true);
        empty_guide_->setAlignment(Qt::AlignCenter);
        empty_guide_->setTextFormat(Qt::PlainText);
        empty_guide_->setStyleSheet("color: #d0d0d0; font-size: 13px; background: transparent;");
        layout->addWidget(empty_guide_);
    }
    empty_guide_->setText(text);
    update_empty_guide();
}

void LeadListView::update_empty_guide() {
    if (empty_guide_ != nullptr) empty_guide_->setVisible(model_->total_count() == 0 && !empty_guide_->text().isEmpty());
}

void LeadListView::set_chat_enabled(bool enabled) {
    if (enabled == delegate_->chat_enabled())
        return;
    delegate_->set_chat_enabled(enabled);
    viewport()->update();
}

void LeadListView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const QModelIndex current = currentIndex();
    // Enter is the one key that contacts a business. Space, like every other printable key,
    // belongs to type-ahead ("Casa N" must find a card, not open a chat on the way).
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid() && plain) {
        request_chat(current.row());
        event->accept();
        return;
    }
    // One key per stage, in the order of the menu; names seldom start with a digit, so
    // type-ahead loses little.
    if (key >= Qt::Key_1 && key < Qt::Key_1 + static_cast<int>(ALL_STAGES.size()) && current.isValid() && plain) {
        emit stage_requested(current.data(LeadListModel::PhoneRole).toString(),
                             ALL_STAGES.at(static_cast<std::size_t>(key - Qt::Key_1)));
        event->accept();
        return;
    }
    if (key == Qt::Key_F2 && current.isValid() && plain) {
        emit details_requested(current.data(LeadListModel::PhoneRole).toString());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void LeadListView::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard (the menu key, Shift+F10) the menu opens on the current card.
    QModelIndex index = event->reason() == QContextMenuEvent::Keyboard ? currentIndex() : indexAt(event->pos());
    if (!index.isValid()) {
        event->ignore();
        return;
    }
    setCurrentIndex(index);
    QPoint global = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard)
        global = viewport()->mapToGlobal(visualRect(index).center());
    open_card_menu(index.row(), global);
    event->accept();
}

QMenu* LeadListView::open_card_menu(int row, const QPoint& global) {
    const QModelIndex index = model_->index(row);
    if (!index.isValid())
        return nullptr;
    const QString phone = index.data(LeadListModel::PhoneRole).toString();
    const Stage current = model_->row_at(row).status.stage;
    auto* menu = new QMenu(this);
    menu->setObjectName("menu_etapa");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(QStringLiteral("Etapa de ") + index.data(Qt::DisplayRole).toString());
    auto* group = new QActionGroup(menu);
    for (std::size_t i = 0; i < ALL_STAGES.size(); ++i) {
        const Stage stage = ALL_STAGES.at(i);
        // "&1 Nuevo": the digit is the mnemonic inside the menu and the key on the card.
        QAction* action = menu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QString::fromUtf8(stage_name(stage))));
        action->setCheckable(true);
        action->setChecked(stage == current);
        action->setActionGroup(group);
        connect(action, &QAction::triggered, this, [this, phone, stage] { emit stage_requested(phone, stage); });
    }
    menu->addSeparator();
    QAction* details = menu->addAction(QStringLiteral("&Notas y seguimiento…\tF2"));
    connect(details, &QAction::triggered, this, [this, phone] { emit details_requested(phone); });
    menu->popup(global);
    return menu;
}

void LeadListView::request_chat(int row) {
    const QModelIndex index = model_->index(row);
    if (index.isValid() && delegate_->chat_enabled())
        emit chat_requested(index.data(LeadListModel::PhoneRole).toString());
}

void LeadListView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    viewport()->update();
}

void LeadListView::focusOutEvent(QFocusEvent* event) {
    // The current card's ring goes with the focus, on screen and for assistive tools.
    QListView::focusOutEvent(event);
    viewport()->update();
    if (currentIndex().isValid()) {
        QAccessibleStateChangeEvent change(this, focused_state());
        change.setChild(currentIndex().row());
        QAccessible::updateAccessibility(&change);
    }
}

void LeadListView::mousePressEvent(QMouseEvent* event) {
    delegate_->cancel_press();
    QListView::mousePressEvent(event);
}

void LeadListView::mouseMoveEvent(QMouseEvent* event) {
    update_hovered_button(event->position().toPoint());
    QListView::mouseMoveEvent(event);
}

void LeadListView::leaveEvent(QEvent* event) {
    set_hovered_row(-1);
    QListView::leaveEvent(event);
}

void LeadListView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    // The wheel moves the cards under a still pointer.
    if (underMouse())
        update_hovered_button(viewport()->mapFromGlobal(QCursor::pos()));
}

void LeadListView::update_hovered_button(const QPoint& viewport_pos) {
    const QModelIndex index = indexAt(viewport_pos);
    const bool on_button = index.isValid() && CardGeometry::for_row(visualRect(index)).button.contains(viewport_pos);
    set_hovered_row(on_button ? index.row() : -1);
}

void LeadListView::set_hovered_row(int row) {
    const int old_row = delegate_->hovered_row();
    if (row == old_row)
        return;
    delegate_->set_hovered_row(row);
    for (int r : {old_row, row}) {
        if (r >= 0)
            viewport()->update(visualRect(model_->index(r)));
    }
}

}  // namespace korvante
