/*
 * Turns lead rows into what the list shows and hosts the list model over them. sorted_lead_rows
 * fixes the display order, card_style and CardGeometry give each card its texts, colours and
 * rectangles, and LeadListModel filters the rows. The model keeps every row in rows_ and the
 * indexes of the rows that pass the filter in shown_, so view rows are positions in shown_. Folded
 * search text is cached in one buffer, built lazily by apply_filter and dropped by set_rows.
 */
#include "app/lead_list_model.h"

#include "records/lead_order.h"
#include "records/phone_identity.h"

#include <QDate>
#include <QStringList>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>

namespace korvante {


// name_order only reads through these pointers into rows, and no row is moved out until it has
// returned, so the pointers stay valid.
std::vector<LeadRow> sorted_lead_rows(std::vector<LeadRow> rows) {
    std::vector<const Contact*> leads;
    leads.reserve(rows.size());
    for (const LeadRow& row : rows) leads.push_back(&row.contact);
    const std::vector<std::size_t> order = name_order(leads);

    std::vector<LeadRow> sorted;
    sorted.reserve(rows.size());
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
    return sorted;
}

CardStyle card_style(const LeadRow& row) {
    const Contact& c = row.contact;
    CardStyle style;
    style.gold = c.is_oro();
    // The background is picked in priority order: contacted, then gold, then plain. A gold lead
    // that has been contacted gets the green background but keeps its star and cyan name.
    if (row.contacted) {
        style.background = QColor("#1a3a1a");
    } else if (style.gold) {
        style.background = QColor("#0f3a61");
    } else {
        style.background = QColor("#2b2b2b");
    }

    const QString name = QString::fromStdString(c.nombre);
    style.name_text = style.gold ? QStringLiteral("⭐ ") + name : name;
    style.name_color_is_theme = !style.gold;
    if (style.gold)
        style.name_color = QColor("#00e5ff");

    auto or_dash = [](const std::string& s) { return s.empty() ? QStringLiteral("-") : QString::fromStdString(s); };
    style.extra_text = QStringLiteral("📧 %1  |  📸 %2").arg(or_dash(c.email), or_dash(c.instagram));
    if (!c.whatsapp.empty())
        style.whatsapp_text =
            QStringLiteral("💬 WhatsApp del sitio: ") + QString::fromStdString(readable_phone(c.whatsapp));
    style.phone_text = QString::fromStdString(c.telefono);
    const Stage stage = row.status.stage;
    // A stage past Contactado shows its name. A Nuevo lead shows "✓ Contactado" only when its
    // phone is contacted, and otherwise shows no mark at all.
    if (stage != Stage::Nuevo && stage != Stage::Contactado)
        style.mark_text = QString::fromUtf8(stage_name(stage));
    else if (row.contacted || stage == Stage::Contactado)
        style.mark_text = QStringLiteral("✓ Contactado");
    if (c.tipo_linea == LineType::Fixed)
        style.line_mark = QStringLiteral("☎ fijo");

    // Plain cards leave both button colours invalid, which the CardStyle rule reads as the theme's
    // colours.
    if (style.gold) {
        style.button_fill = QColor("#1e5bb9");
        style.button_hover = QColor("#1a61c9");
    }
    return style;
}

namespace {

// Keeps a text column clear of the button when the list is narrower than the card's
// natural width.
QRect clipped_left_of(QRect r, int limit_x) {
    // QRect::right() is left + width - 1, so a column that starts at or past the limit gets zero
    // width at the limit. A column that only straddles the limit is cut to end one pixel before
    // it.
    if (r.left() >= limit_x)
        return {limit_x, r.top(), 0, r.height()};
    if (r.right() >= limit_x)
        r.setRight(limit_x - 1);
    return r;
}

}  // namespace

// Example with a 1000-pixel item at x 0: the card spans 10 to 989 and the button starts at 895, so
// limit_x is 880. The name starts at 25, extra at 350 and phone at 720, and all fit. At 800 pixels
// limit_x is 680: extra is cut to end at 679 and phone shrinks to zero width at 680.
CardGeometry CardGeometry::for_row(const QRect& item_rect) {
    CardGeometry g;
    g.card =
        QRect(item_rect.left() + MARGIN_X, item_rect.top() + MARGIN_Y, item_rect.width() - 2 * MARGIN_X, CARD_HEIGHT);
    // The button is centred vertically: (35 - 26) / 2 puts it 4 pixels below the card's top.
    g.button = QRect(g.card.left() + g.card.width() - BUTTON_PAD - BUTTON_WIDTH,
                     g.card.top() + (CARD_HEIGHT - BUTTON_HEIGHT) / 2, BUTTON_WIDTH, BUTTON_HEIGHT);

    const int limit_x = g.button.left() - BUTTON_PAD;
    const int name_x = g.card.left() + NAME_PAD;
    const int extra_x = name_x + NAME_WIDTH + NAME_PAD + EXTRA_PAD;
    const int phone_x = extra_x + EXTRA_WIDTH + EXTRA_PAD + PHONE_PAD;
    g.name = clipped_left_of(QRect(name_x, g.card.top(), NAME_WIDTH, CARD_HEIGHT), limit_x);
    g.extra = clipped_left_of(QRect(extra_x, g.card.top(), EXTRA_WIDTH, CARD_HEIGHT), limit_x);
    g.phone = clipped_left_of(QRect(phone_x, g.card.top(), PHONE_WIDTH, CARD_HEIGHT), limit_x);
    return g;
}

QRect CardGeometry::mark_after(int phone_text_right) const {
    return clipped_left_of(QRect(phone_text_right + MARK_GAP, card.top(), MARK_WIDTH, CARD_HEIGHT),
                           button.left() - BUTTON_PAD);
}

void LeadListModel::set_rows(std::vector<LeadRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    // Dropping the folded cache makes apply_filter fold the new rows again, even when the new set
    // has the same size as the old one.
    folded_.clear();
    folded_end_.clear();
    apply_filter();
    endResetModel();
}

void LeadListModel::set_filter(const LeadFilter& filter) {
    beginResetModel();
    filter_ = filter;
    apply_filter();
    endResetModel();
}

void LeadListModel::apply_filter() {
    shown_.clear();
    shown_.reserve(rows_.size());
    const LeadQuery query(filter_);
    // The cache counts as valid when it has one end per row. It is built only when a typed text
    // needs it, so filters without text never pay for folding.
    if (query.needs_text() && folded_end_.size() != rows_.size()) {
        folded_.clear();
        folded_end_.clear();
        folded_end_.reserve(rows_.size());
        for (const LeadRow& row : rows_) {
            append_folded_lead_text(folded_, row.contact);
            folded_end_.push_back(folded_.size());
        }
    }
    const std::string_view all = folded_;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        std::string_view folded;
        if (query.needs_text()) {
            // Row i's text runs from the previous row's end up to folded_end_[i]. When no text is
            // needed, folded stays an empty view.
            folded = all.substr(begin, folded_end_[i] - begin);
            begin = folded_end_[i];
        }
        if (query.matches(rows_[i], folded))
            shown_.push_back(i);
    }
}

// A linear scan over the shown rows only, so the result is a view row, not an index into rows_.
int LeadListModel::row_of_phone(const std::string& phone) const {
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        if (rows_[shown_[i]].contact.telefono == phone) return static_cast<int>(i);
    }
    return -1;
}

int LeadListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant LeadListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const LeadRow& row = row_at(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(row.contact.nombre);
        case PhoneRole:
            return QString::fromStdString(row.contact.telefono);
        case Qt::AccessibleTextRole: {
            // The card in words: a screen reader names the card's signs (📧, 📸, ☎, ⭐) in ways
            // of its own, and reads a dash as "guion".
            const Contact& c = row.contact;
            const auto channel = [](const QString& label, const std::string& value) {
                return value.empty() ? QStringLiteral("sin ") + label
                                     : label + QLatin1Char(' ') + QString::fromStdString(value);
            };
            QStringList parts{QString::fromStdString(c.nombre)};
            if (c.is_oro())
                parts << QStringLiteral("lead oro");
            parts << (c.telefono.empty() ? QStringLiteral("sin teléfono") : QString::fromStdString(c.telefono));
            if (c.tipo_linea == LineType::Fixed)
                parts << QStringLiteral("teléfono fijo");
            if (!c.whatsapp.empty())
                parts << QStringLiteral("WhatsApp del sitio ") + QString::fromStdString(readable_phone(c.whatsapp));
            parts << channel(QStringLiteral("email"), c.email) << channel(QStringLiteral("Instagram"), c.instagram)
                  << channel(QStringLiteral("Facebook"), c.facebook);
            if (row.contacted)
                parts << QStringLiteral("contactado");
            const LeadStatus& st = row.status;
            // The stage is left out for Nuevo, and for Contactado when "contactado" was already
            // said. Stage Contactado without the contacted flag still reads "etapa Contactado".
            if (st.stage != Stage::Nuevo && !(st.stage == Stage::Contactado && row.contacted))
                parts << QStringLiteral("etapa ") + QString::fromUtf8(stage_name(st.stage));
            if (!st.seguimiento.empty()) {
                // An ISO date is read out as dd/MM/yyyy; text that does not parse is read as it is
                // stored.
                const QDate day = QDate::fromString(QString::fromStdString(st.seguimiento), Qt::ISODate);
                parts << QStringLiteral("seguimiento el ") +
                             (day.isValid() ? day.toString(QStringLiteral("dd/MM/yyyy"))
                                            : QString::fromStdString(st.seguimiento));
            }
            if (!st.notas.empty())
                parts << QStringLiteral("con notas");
            return parts.join(QStringLiteral(", "));
        }
        case Qt::ToolTipRole:
            // A narrow window cuts a card's texts short; its tooltip has them whole.
            return data(index, Qt::AccessibleTextRole);
        default:
            return {};
    }
}

Qt::ItemFlags LeadListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Cards are enabled but not selectable, matching the view's NoSelection mode.
    return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

QModelIndexList LeadListModel::match(const QModelIndex& start, int role, const QVariant& value, int hits,
                                     Qt::MatchFlags flags) const {
    const Qt::MatchFlags how = flags & Qt::MatchTypeMask;
    if (role != Qt::DisplayRole || !start.isValid() || (how != Qt::MatchStartsWith && how != Qt::MatchContains))
        return QAbstractListModel::match(start, role, value, hits, flags);
    // The typed text is folded with the same function as the names, so both sides compare in the
    // same form.
    const std::string wanted = fold_for_filter(value.toString().toStdString());
    QModelIndexList found;
    const int count = rowCount();
    // With wrap, the indexes run past count and are taken modulo count. With 5 rows and a start of
    // 3, the rows searched are 3, 4, 0, 1 and 2. A negative hits value collects every match.
    const int end = flags.testFlag(Qt::MatchWrap) ? start.row() + count : count;
    for (int i = start.row(); i < end && (hits < 0 || found.size() < hits); ++i) {
        const int r = i % count;
        const std::string name = fold_for_filter(row_at(r).contact.nombre);
        if (how == Qt::MatchStartsWith ? name.starts_with(wanted) : name.find(wanted) != std::string::npos)
            found.append(index(r));
    }
    return found;
}

}  // namespace korvante
