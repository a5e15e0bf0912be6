#pragma once

#include <QListView>

#include <functional>
#include <vector>

#include "app/lead_list_model.h"

class QLabel;
class QMenu;

namespace korvante {

class LeadCardDelegate;

// The on-screen lead list: one painted card per lead, so thousands of leads cost one
// widget. Emits chat_requested for a click on a card's "Abrir Chat" button, for Enter on
// the current card, or for a card's accessible action "Abrir Chat".
class LeadListView : public QListView {
    Q_OBJECT

public:
    explicit LeadListView(QWidget* parent = nullptr);

    // Replaces the whole list; `rows` must already be in display order (sorted_lead_rows).
    void set_rows(std::vector<LeadRow> rows);
    // Shows only the leads that pass `filter`; the list keeps all of them.
    void set_filter(const LeadFilter& filter);

    // Off while a single send runs: the buttons are shown disabled and neither a click nor a
    // key opens a chat.
    void set_chat_enabled(bool enabled);

    // The chat of the card in `row`, unless chats are off.
    void request_chat(int row);

    // What the list says while it holds no lead at all (first steps); empty: nothing.
    void set_empty_guide(const QString& text);
    QLabel* empty_guide() const { return empty_guide_; }

    LeadListModel* lead_model() const { return model_; }
    LeadCardDelegate* card_delegate() const { return delegate_; }

    // The menu of the card in `row` at `global` (the stages and "Notas y seguimiento…"), shown
    // without waiting for it; it goes away once closed.
    QMenu* open_card_menu(int row, const QPoint& global);

signals:
    void chat_requested(const QString& phone);
    // The user set a card's stage (keys 1–7, its menu, its accessible actions).
    void stage_requested(const QString& phone, korvante::Stage stage);
    // The user asked for a card's notes and follow-up (F2, its menu, its accessible action).
    void details_requested(const QString& phone);
    // After the rows or the filter changed: how many leads are shown, of how many.
    void rows_shown(int shown, int total, bool filtered);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Runs `change` on the model, keeping the current card and the scroll position where
    // that card is still shown, as a refresh does.
    void change_rows(const std::function<void()>& change);
    void update_hovered_button(const QPoint& viewport_pos);
    void set_hovered_row(int row);

    void update_empty_guide();

    LeadListModel* model_;
    LeadCardDelegate* delegate_;
    QLabel* empty_guide_ = nullptr;
};

}  // namespace korvante
