/*
 * Exposes LeadListView to assistive tools as a list whose children are one interface per row.
 * LeadListAccessible creates a LeadCardAccessible for a row only when a tool asks for that child,
 * registers it with QAccessible and caches its id by row. A model reset deletes all cached ids, so
 * later requests build fresh cards. A card keeps only a guarded view pointer and a row number and
 * reads its name, geometry and state from the view and model on each call. Actions are posted to
 * the view's event loop and emitted as the view's signals, with the phone read when the action is
 * requested.
 */
#include "app/lead_list_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>

#include <optional>
#include <vector>

#include "app/lead_card_delegate.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"

namespace korvante {

namespace {

const QString OPEN_CHAT = QStringLiteral("Abrir Chat");
const QString DETAILS = QStringLiteral("Notas y seguimiento");

// "Etapa: Interesado": one action per stage, named by it.
QString stage_action(Stage stage) { return QStringLiteral("Etapa: ") + QString::fromUtf8(stage_name(stage)); }

// Maps an action name back to its index in ALL_STAGES by rebuilding each stage's name; nullopt for
// "Abrir Chat", the details action or any unknown name.
std::optional<std::size_t> stage_of_action(const QString& name) {
    for (std::size_t i = 0; i < ALL_STAGES.size(); ++i) {
        if (name == stage_action(ALL_STAGES.at(i))) return i;
    }
    return std::nullopt;
}

// One card. It knows its view and row only: the list below rebuilds the cards whenever the
// rows are replaced.
class LeadCardAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    LeadCardAccessible(LeadListView* view, int row) : view_(view), row_(row) {}

    // Also false once the view is deleted, because the QPointer then reads null.
    bool isValid() const override { return view_ != nullptr && row_ < view_->lead_model()->rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_); }
    QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }
    QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}

    // Only the name is given, taken from the model's AccessibleTextRole for this row; every other
    // text kind is empty.
    QString text(QAccessible::Text t) const override {
        if (!isValid() || t != QAccessible::Name) return {};
        return index().data(Qt::AccessibleTextRole).toString();
    }

    QRect rect() const override {
        if (!isValid()) return {};
        const QRect local = view_->visualRect(index());
        // visualRect is in viewport coordinates; QAccessible wants screen coordinates, so the
        // top-left is mapped while the size is kept.
        return {view_->viewport()->mapToGlobal(local.topLeft()), local.size()};
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.selectable = true;
        // The view's current row stands in for the selection, and the card counts as focused only
        // while the view itself has focus.
        const bool current = view_->currentIndex().row() == row_;
        state.focused = current && view_->hasFocus();
        state.selected = current;
        const QRect shown = view_->visualRect(index());
        // Offscreen when the card's rect misses the viewport, that is, when it is scrolled out of
        // sight.
        state.offscreen = !shown.intersects(view_->viewport()->rect());
        state.invisible = !view_->isVisible();
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // Only the action interface is offered; every other interface type gives null.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override {
        if (!isValid()) return {};
        QStringList names;
        // "Abrir Chat" is listed only while the delegate takes chat clicks, as its painted button
        // shows.
        if (view_->card_delegate()->chat_enabled()) names << OPEN_CHAT;
        for (const Stage stage : ALL_STAGES) names << stage_action(stage);
        names << DETAILS;
        return names;
    }
    QString localizedActionDescription(const QString& name) const override {
        if (name == OPEN_CHAT) return QStringLiteral("Abre el chat de WhatsApp de este prospecto con el mensaje");
        if (name == DETAILS) return QStringLiteral("Abre las notas y la fecha de seguimiento de este prospecto");
        if (const auto i = stage_of_action(name))
            return QStringLiteral("Pasa este prospecto a la etapa ") + QString::fromUtf8(stage_name(ALL_STAGES.at(*i)));
        return {};
    }
    void doAction(const QString& name) override {
        if (!isValid()) return;
        const auto stage = stage_of_action(name);
        // Stage and details actions share one queued path; the captured stage, set or not, tells
        // them apart in the lambda.
        if (stage || name == DETAILS) {
            // Queued, as the chat: the lead is the one named now.
            const QString phone = index().data(LeadListModel::PhoneRole).toString();
            QMetaObject::invokeMethod(
                view_.data(),
                [view = view_, phone, stage] {
                    if (!view) return;
                    if (stage) {
                        emit view->stage_requested(phone, ALL_STAGES.at(*stage));
                    } else {
                        emit view->details_requested(phone);
                    }
                },
                Qt::QueuedConnection);
            return;
        }
        if (name != OPEN_CHAT) return;
        // Only queued: the chat may first ask (a fixed line, a lead already contacted), and a
        // dialog opened inside this call would hold the screen reader's call until answered.
        // The lead is the one named now, even if the rows change before the call runs.
        const QString phone = index().data(LeadListModel::PhoneRole).toString();
        QMetaObject::invokeMethod(
            view_.data(),
            [view = view_, phone] {
                // Chat enabling is checked again when the call runs, since it can be switched off
                // after the request was queued.
                if (view && view->card_delegate()->chat_enabled()) emit view->chat_requested(phone);
            },
            Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == OPEN_CHAT) return {QStringLiteral("Return")};
        if (name == DETAILS) return {QStringLiteral("F2")};
        // Stage keys count from 1: the first stage in ALL_STAGES is reported as key "1", the
        // second as "2".
        if (const auto i = stage_of_action(name)) return {QString::number(*i + 1)};
        return {};
    }

private:
    // A fresh index on each call: only the row number is kept, so the card describes whatever lead
    // that row holds until a reset rebuilds the cards.
    QModelIndex index() const { return view_->lead_model()->index(row_); }

    QPointer<LeadListView> view_;
    int row_;
};

class LeadListAccessible : public QAccessibleWidget {
public:
    // The connection's context is the view, so it also ends with the view; the destructor still
    // disconnects it because this interface can be freed before the view.
    explicit LeadListAccessible(LeadListView* view) : QAccessibleWidget(view, QAccessible::List) {
        // The cards of the old rows go with them; Qt frees an interface whose id is removed.
        reset_ = QObject::connect(view->lead_model(), &QAbstractItemModel::modelReset, view,
                                  [this] { forget_cards(); });
    }
    LeadListAccessible(const LeadListAccessible&) = delete;
    LeadListAccessible& operator=(const LeadListAccessible&) = delete;
    ~LeadListAccessible() override {
        QObject::disconnect(reset_);
        forget_cards();
    }

    int childCount() const override { return view()->lead_model()->rowCount(); }

    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // The cache grows on demand, with 0 meaning no card yet for that row; asking for child 5
        // on an empty cache gives six slots, all 0 until row 5 gets its card.
        if (static_cast<std::size_t>(index) >= cards_.size()) cards_.resize(static_cast<std::size_t>(index) + 1, 0);
        QAccessible::Id& id = cards_[static_cast<std::size_t>(index)];
        // QAccessible owns the registered card; only its id is kept here.
        if (id == 0) id = QAccessible::registerAccessibleInterface(new LeadCardAccessible(view(), index));
        return QAccessible::accessibleInterface(id);
    }

    int indexOfChild(const QAccessibleInterface* card) const override {
        // A linear search over the cached ids; rows never asked for hold 0 and are skipped.
        for (std::size_t i = 0; i < cards_.size(); ++i) {
            if (cards_[i] != 0 && QAccessible::accessibleInterface(cards_[i]) == card) return static_cast<int>(i);
        }
        return -1;
    }

    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view()->currentIndex();
        // There is no focused card unless the view itself has focus and has a current row.
        return view()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        // x and y are screen coordinates, mapped into the viewport before the hit test.
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }

private:
    LeadListView* view() const { return static_cast<LeadListView*>(widget()); }

    void forget_cards() {
        for (QAccessible::Id id : cards_) {
            // Deleting by id frees each card; clearing the cache then lets child() register new
            // ones for the new rows.
            if (id != 0) QAccessible::deleteAccessibleInterface(id);
        }
        cards_.clear();
    }

    QMetaObject::Connection reset_;
    mutable std::vector<QAccessible::Id> cards_;
};

}  // namespace

QAccessibleInterface* lead_list_accessible_factory(const QString& /*class_name*/, QObject* object) {
    // Any other object gets null, leaving it to other factories or to Qt's own interfaces.
    if (auto* view = qobject_cast<LeadListView*>(object)) return new LeadListAccessible(view);
    return nullptr;
}

}  // namespace korvante
