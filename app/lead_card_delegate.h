#pragma once

#include <QCache>
#include <QPersistentModelIndex>
#include <QStaticText>
#include <QStyledItemDelegate>

namespace korvante {

// Paints one lead card per row of a LeadListModel and turns a click on the card's painted
// "Abrir Chat" button into chat_requested with that row's phone.
class LeadCardDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The row whose button is under the mouse, -1 for none; the view keeps it current.
    int hovered_row() const { return hovered_row_; }
    void set_hovered_row(int row) { hovered_row_ = row; }

    // How many laid-out texts are kept (0 keeps none).
    void set_text_cache_capacity(int capacity) { laid_out_.setMaxCost(capacity); }

    // Whether the "Abrir Chat" buttons take clicks; off, they are painted disabled.
    void set_chat_enabled(bool enabled) { chat_enabled_ = enabled; }
    bool chat_enabled() const { return chat_enabled_; }

    // Forgets a press that never got its release on the same button.
    void cancel_press() { pressed_ = QPersistentModelIndex(); }

signals:
    void chat_requested(const QString& phone);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    // Returns the right edge of the text as drawn (the rect's left when nothing was drawn).
    qreal draw_text(QPainter* painter, const QRect& rect, const QFont& font, const QColor& color, const QString& text,
                    Qt::Alignment horizontal) const;

    // Laying out text that holds colour emoji is slow (the bitmap glyphs are decoded just to
    // measure them), so each distinct text, elided to its column, is laid out once.
    mutable QCache<QString, QStaticText> laid_out_{2048};
    int hovered_row_ = -1;
    bool chat_enabled_ = true;
    // Persistent so that a redraw of the list between press and release (a search posting
    // a refresh) invalidates it instead of sending to whichever lead took that row.
    QPersistentModelIndex pressed_;
};

}  // namespace korvante
