#pragma once

#include <QDialog>

#include <vector>

#include "search/lead_import.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace korvante {

// "Importar leads": the first rows of the file and, for each column, what it holds. The
// choices come pre-filled; "Importar" stays off until some column is the phone.
class ColumnMappingDialog : public QDialog {
    Q_OBJECT

public:
    ColumnMappingDialog(const ImportPreview& preview, const ColumnMapping& initial, QWidget* parent = nullptr);

    ColumnMapping mapping() const;
    QComboBox* column_choice(int column) const { return choices_.at(static_cast<std::size_t>(column)); }
    QPushButton* btn_importar() const { return btn_importar_; }
    QTableWidget* preview_table() const { return table_; }

private:
    void update_importar();

    std::vector<QComboBox*> choices_;
    QTableWidget* table_ = nullptr;
    QLabel* lbl_sin_telefono_ = nullptr;
    QPushButton* btn_importar_ = nullptr;
};

}  // namespace korvante
