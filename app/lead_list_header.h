#pragma once

#include <QFrame>

#include <array>

class QLabel;

namespace korvante {

class LeadListView;

// The column titles over the lead list. Each title starts where the cards' column starts
// (CardGeometry), so titles and cards line up at every width of the window.
class LeadListHeader : public QFrame {
    Q_OBJECT

public:
    LeadListHeader(LeadListView* list, QWidget* parent);

    // 0: "Nombre del Negocio", 1: "Emails / Social / Web", 2: "Teléfono".
    QLabel* column_label(int column) const { return labels_.at(static_cast<std::size_t>(column)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void place_labels();

    LeadListView* list_;
    std::array<QLabel*, 3> labels_{};
};

}  // namespace korvante
