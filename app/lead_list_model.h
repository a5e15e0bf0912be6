#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QRect>
#include <QString>

#include <vector>

#include "app/lead_filter.h"
#include "records/contact.h"
#include "records/lead_stage.h"

namespace korvante {

// One lead as the list shows it: the record and whether its phone is already contacted.
struct LeadRow {
    Contact contact;
    bool contacted = false;
    // Its stage, notes and follow-up, kept by phone.
    LeadStatus status = {};
};

// Display order: lower-cased "nombre" (full Unicode mapping, accents kept), compared code
// point by code point with no locale collation; equal keys keep their input order.
std::vector<LeadRow> sorted_lead_rows(std::vector<LeadRow> rows);

// Colours and texts of one card. An invalid colour (with its *_is_theme flag) means the
// theme's colour.
struct CardStyle {
    QColor background;
    QString name_text;
    QColor name_color;
    bool name_color_is_theme = true;
    QString extra_text;
    // "💬 WhatsApp del sitio: …" under the contact text, where the lead's chats go; empty when
    // its site gives none.
    QString whatsapp_text;
    QString phone_text;
    // Drawn at the right of the name column, so that contacted is not told by colour alone;
    // the lead's stage in words once it is past "Contactado".
    QString mark_text;
    // "☎ fijo" beside the phone of a number given as a fixed line, which may have no WhatsApp.
    QString line_mark;
    bool gold = false;
    QColor button_fill;
    QColor button_hover;
};

CardStyle card_style(const LeadRow& row);

// Where each part of a card sits inside the item rectangle of its row.
struct CardGeometry {
    static constexpr int MARGIN_X = 10;
    static constexpr int MARGIN_Y = 1;
    static constexpr int CARD_HEIGHT = 35;
    static constexpr int ROW_HEIGHT = CARD_HEIGHT + 2 * MARGIN_Y;
    static constexpr int NAME_WIDTH = 300;
    static constexpr int NAME_PAD = 15;
    static constexpr int EXTRA_WIDTH = 350;
    static constexpr int EXTRA_PAD = 10;
    static constexpr int PHONE_WIDTH = 150;
    static constexpr int PHONE_PAD = 10;
    static constexpr int BUTTON_WIDTH = 80;
    static constexpr int BUTTON_HEIGHT = 26;
    static constexpr int BUTTON_PAD = 15;
    static constexpr int MARK_GAP = 6;
    static constexpr int MARK_WIDTH = 44;

    QRect card;
    QRect name;
    QRect extra;
    QRect phone;
    QRect button;

    static CardGeometry for_row(const QRect& item_rect);

    // Where the line mark ("☎ fijo") goes when the phone's text ends at
    // `phone_text_right`: just after it, and narrower (down to nothing) where the button's
    // margin leaves it less room.
    QRect mark_after(int phone_text_right) const;
};

// The sorted snapshot behind the lead list, and the filter over it. Rows are replaced as a
// whole, never edited; the model's rows are the leads that pass the filter, in display order.
class LeadListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { PhoneRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    // `rows` must already be in display order (sorted_lead_rows). The filter stays.
    void set_rows(std::vector<LeadRow> rows);
    void set_filter(const LeadFilter& filter);
    const LeadFilter& filter() const { return filter_; }
    const LeadRow& row_at(int row) const { return rows_.at(shown_.at(static_cast<std::size_t>(row))); }
    // The row showing `phone`, -1 when none does (also when the filter hides it).
    int row_of_phone(const std::string& phone) const;
    // Every lead of the list, shown or not.
    int total_count() const { return static_cast<int>(rows_.size()); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Names are compared as the filter compares them (case, accents and marks aside), so the
    // list's type-ahead finds "Ábaco" for "ab"; other roles and match types as Qt does.
    QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits = 1,
                          Qt::MatchFlags flags = Qt::MatchFlags(Qt::MatchStartsWith | Qt::MatchWrap)) const override;

private:
    // Recomputes shown_; the caller resets the model around it.
    void apply_filter();

    std::vector<LeadRow> rows_;
    // The folded texts of rows_, one after the other in one buffer (row i's ends at
    // folded_end_[i]), made the first time a typed text needs them after the rows changed,
    // so a keystroke folds only the text typed.
    std::string folded_;
    std::vector<std::size_t> folded_end_;
    // Indexes into rows_ of the rows shown.
    std::vector<std::size_t> shown_;
    LeadFilter filter_;
};

}  // namespace korvante
