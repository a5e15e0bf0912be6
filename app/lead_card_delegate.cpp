#include "app/lead_card_delegate.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "app/lead_list_model.h"

namespace korvante {

namespace {

constexpr qreal CARD_RADIUS = 6;
// Font sizes follow the rest of the window, which gives them in pixels.
constexpr int EXTRA_FONT_PX = 11;
constexpr int THEME_HOVER_DARKER = 147;
// The contacted mark: light green, 9:1 against the contacted card's #1a3a1a.
constexpr const char* MARK_COLOR = "#9be89b";
constexpr int MARK_GAP = 8;
constexpr const char* FOCUS_RING_COLOR = "#FFFFFF";
// Amber: a number that may have no WhatsApp, not an error.
constexpr const char* LINE_MARK_COLOR = "#f0b429";

}  // namespace

qreal LeadCardDelegate::draw_text(QPainter* painter, const QRect& rect, const QFont& font, const QColor& color,
                                  const QString& text, Qt::Alignment horizontal) const {
    if (rect.width() <= 0)
        return rect.left();
    const QString key = font.key() + QChar(0x1f) + QString::number(rect.width()) + QChar(0x1f) + text;
    // QCache deletes what it cannot hold, even during insert: the pointer is used only once the
    // cache has accepted it (nothing can evict it before the next insert), else a local copy.
    const QStaticText* laid_out = laid_out_.object(key);
    QStaticText local;
    if (laid_out == nullptr) {
        local = QStaticText(QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width()));
        local.setTextFormat(Qt::PlainText);
        local.prepare(QTransform(), font);
        auto* cached = new QStaticText(local);
        laid_out = laid_out_.insert(key, cached) ? cached : &local;
    }
    const QSizeF size = laid_out->size();
    qreal x = rect.left();
    if (horizontal.testFlag(Qt::AlignHCenter))
        x += (rect.width() - size.width()) / 2;
    const qreal y = rect.top() + (rect.height() - size.height()) / 2;
    painter->setFont(font);
    painter->setPen(color);
    painter->drawStaticText(QPointF(x, y), *laid_out);
    return x + size.width();
}

void LeadCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const LeadListModel*>(index.model());
    if (model == nullptr) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const CardStyle style = card_style(model->row_at(index.row()));
    const CardGeometry geometry = CardGeometry::for_row(option.rect);
    const QPalette& palette = option.palette;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(style.background);
    painter->drawRoundedRect(geometry.card, CARD_RADIUS, CARD_RADIUS);
    if (option.state.testFlag(QStyle::State_HasFocus) && option.widget != nullptr && option.widget->hasFocus()) {
        // Keyboard users need to see which card Enter will contact: a white ring stands out
        // from every card colour, and only while the list has the focus.
        painter->setPen(QPen(QColor(FOCUS_RING_COLOR), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(geometry.card).adjusted(1, 1, -1, -1), CARD_RADIUS, CARD_RADIUS);
    }

    const QColor theme_text = palette.color(QPalette::Text);
    QRect name_rect = geometry.name;
    if (!style.mark_text.isEmpty()) {
        QFont mark_font = option.font;
        mark_font.setPixelSize(EXTRA_FONT_PX);
        mark_font.setBold(true);
        const int mark_width = std::min(QFontMetrics(mark_font).horizontalAdvance(style.mark_text) + MARK_GAP,
                                        name_rect.width());
        const QRect mark_rect(name_rect.right() - mark_width + 1, name_rect.top(), mark_width, name_rect.height());
        name_rect.setRight(mark_rect.left() - 1);
        draw_text(painter, mark_rect.adjusted(MARK_GAP, 0, 0, 0), mark_font, QColor(MARK_COLOR), style.mark_text,
                  Qt::AlignLeft);
    }
    QFont name_font = option.font;
    name_font.setBold(true);
    draw_text(painter, name_rect, name_font, style.name_color_is_theme ? theme_text : style.name_color,
              style.name_text, Qt::AlignLeft);
    QFont extra_font = option.font;
    extra_font.setPixelSize(EXTRA_FONT_PX);
    if (style.whatsapp_text.isEmpty()) {
        draw_text(painter, geometry.extra, extra_font, QColor("#aaaaaa"), style.extra_text, Qt::AlignLeft);
    } else {
        // Two lines in the contact column: the channels above, where the chats go below.
        QRect upper = geometry.extra;
        upper.setHeight(geometry.extra.height() / 2);
        const QRect lower(upper.left(), upper.bottom() + 1, upper.width(), geometry.extra.height() - upper.height());
        draw_text(painter, upper.translated(0, 1), extra_font, QColor("#aaaaaa"), style.extra_text, Qt::AlignLeft);
        draw_text(painter, lower.translated(0, -1), extra_font, QColor("#aaaaaa"), style.whatsapp_text, Qt::AlignLeft);
    }
    const qreal phone_right =
        draw_text(painter, geometry.phone, option.font, theme_text, style.phone_text, Qt::AlignLeft);
    if (!style.line_mark.isEmpty()) {
        draw_text(painter, geometry.mark_after(static_cast<int>(std::ceil(phone_right))), extra_font,
                  QColor(LINE_MARK_COLOR), style.line_mark, Qt::AlignLeft);
    }

    const bool hovered = chat_enabled_ && index.row() == hovered_row_;
    QColor fill;
    if (!chat_enabled_) {
        fill = QApplication::palette().color(QPalette::Disabled, QPalette::Button);
    } else if (style.gold) {
        fill = hovered ? style.button_hover : style.button_fill;
    } else {
        // The window's button colours, not the list's: a style sheet that paints the list's
        // background also repaints its palette's button role. The theme darkens its buttons
        // under the pointer (#1f69a4 to #144870).
        const QColor theme_fill = QApplication::palette().color(QPalette::Button);
        fill = hovered ? theme_fill.darker(THEME_HOVER_DARKER) : theme_fill;
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(geometry.button, CARD_RADIUS, CARD_RADIUS);
    draw_text(painter, geometry.button, option.font,
              QApplication::palette().color(chat_enabled_ ? QPalette::Active : QPalette::Disabled,
                                            QPalette::ButtonText),
              QStringLiteral("Abrir Chat"), Qt::AlignHCenter);
    painter->restore();
}

QSize LeadCardDelegate::sizeHint(const QStyleOptionViewItem& /*option*/, const QModelIndex& /*index*/) const {
    // The width follows the view: a card never asks for a horizontal scroll bar.
    return {2 * CardGeometry::MARGIN_X + CardGeometry::BUTTON_PAD * 2 + CardGeometry::BUTTON_WIDTH,
            CardGeometry::ROW_HEIGHT};
}

bool LeadCardDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const bool on_button = mouse->button() == Qt::LeftButton &&
                           CardGeometry::for_row(option.rect).button.contains(mouse->position().toPoint());
    if (type != QEvent::MouseButtonRelease) {
        pressed_ = on_button ? QPersistentModelIndex(index) : QPersistentModelIndex();
        return on_button;
    }
    // Like a push button: it fires when the press and the release both land on it.
    const bool clicked = on_button && pressed_.isValid() && pressed_ == index;
    pressed_ = QPersistentModelIndex();
    if (!clicked || !chat_enabled_)
        return clicked;
    emit chat_requested(index.data(LeadListModel::PhoneRole).toString());
    return true;
}

}  // namespace korvante
