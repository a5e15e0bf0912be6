/*
 * Lets the user say what each column of an import file holds, before any row is imported. The
 * constructor builds a read-only preview table of the first rows, then one combo box per column
 * listing every import field, with each field's number as the item data. Each change of a combo
 * box re-reads all of them through mapping() and turns "Importar" on or off. The caller reads
 * mapping() once the dialog is accepted, and gets one field per column, in column order.
 */
#include "app/import_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/keyboard_access.h"

namespace korvante {

namespace {

// "A", "B", ..., "Z", "AA": as a spreadsheet names its columns.
QString column_letters(std::size_t column) {
    // Bijective base 26, with no zero digit: column 0 gives n=1, "A"; column 26 gives n=27, 'A'
    // from 26%26=0, then n=1 gives a second 'A', "AA"; column 27 gives "AB".
    QString letters;
    for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(static_cast<char16_t>(u'A' + (n - 1) % 26)));
    return letters;
}

// Rows may be shorter than the widest one: a missing cell reads as empty instead of going out of
// range.
QString cell(const std::vector<std::string>& row, std::size_t column) {
    return column < row.size() ? QString::fromStdString(row[column]) : QString();
}

}  // namespace

ColumnMappingDialog::ColumnMappingDialog(const ImportPreview& preview, const ColumnMapping& initial, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("📥 Importar leads");
    setObjectName("dlg_importar");
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel("Elegí qué tiene cada columna. Así se ven las primeras filas del archivo:", this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    const std::size_t columns = preview.columns;
    table_ = new QTableWidget(static_cast<int>(preview.rows.size()), static_cast<int>(columns), this);
    table_->setObjectName("tbl_vista_previa");
    table_->setAccessibleName("Vista previa de las primeras filas");
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QStringList titles;
    // A title reads "A: Nombre" when the file has a header, and just "A" when that header is empty
    // or missing.
    for (std::size_t c = 0; c < columns; ++c) {
        const QString header = cell(preview.headers, c);
        titles << (header.isEmpty() ? column_letters(c) : column_letters(c) + ": " + header);
    }
    table_->setHorizontalHeaderLabels(titles);
    for (std::size_t r = 0; r < preview.rows.size(); ++r)
        for (std::size_t c = 0; c < columns; ++c)
            table_->setItem(static_cast<int>(r), static_cast<int>(c), new QTableWidgetItem(cell(preview.rows[r], c)));
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->setMinimumHeight(160);
    layout->addWidget(table_);

    auto* form_holder = new QWidget(this);
    auto* form = new QFormLayout(form_holder);
    // One combo box per column, in column order: mapping() relies on choices_ following the
    // columns.
    for (std::size_t c = 0; c < columns; ++c) {
        auto* choice = new QComboBox(form_holder);
        choice->setObjectName(QString("cmb_columna_%1").arg(c));
        for (const ImportField field : IMPORT_FIELDS)
            choice->addItem(QString::fromUtf8(import_field_label(field)), static_cast<int>(field));
        // A shorter `initial` leaves the extra columns on Ignore.
        const ImportField chosen = c < initial.size() ? initial[c] : ImportField::Ignore;
        choice->setCurrentIndex(choice->findData(static_cast<int>(chosen)));
        const QString header = cell(preview.headers, c);
        const QString example = preview.rows.empty() ? QString() : cell(preview.rows.front(), c);
        QString label = "Columna " + column_letters(c);
        if (!header.isEmpty())
            label += " «" + header + "»";
        if (!example.isEmpty())
            label += " (ej.: " + example.left(40) + ")";
        // The same text as the row's label, so that a screen reader names each combo box by its
        // column.
        choice->setAccessibleName(label);
        form->addRow(label, choice);
        // Every change re-checks all columns, since the phone may move from one column to another.
        connect(choice, &QComboBox::currentIndexChanged, this, [this] { update_importar(); });
        choices_.push_back(choice);
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(form_holder);
    scroll->setWidgetResizable(true);
    // Tab then goes from the combo boxes straight to the buttons instead of stopping on the scroll
    // area.
    scroll->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(scroll);

    lbl_sin_telefono_ = new QLabel("Elegí la columna del teléfono: sin ella no se puede importar.", this);
    lbl_sin_telefono_->setObjectName("lbl_sin_telefono");
    lbl_sin_telefono_->setWordWrap(true);
    layout->addWidget(lbl_sin_telefono_);

    auto* buttons = new QDialogButtonBox(this);
    btn_importar_ = buttons->addButton("Importar", QDialogButtonBox::AcceptRole);
    btn_importar_->setObjectName("btn_importar_confirmar");
    btn_importar_->setDefault(true);
    buttons->addButton("Cancelar", QDialogButtonBox::RejectRole)->setObjectName("btn_importar_cancelar");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Sets the button and the hint once for the pre-filled choices, before any change signal
    // fires.
    update_importar();
    // Called after both buttons exist, because it only reaches the buttons already below the
    // dialog.
    make_buttons_keyboard_friendly(this);
    resize(640, 520);
    if (!choices_.empty())
        choices_.front()->setFocus(Qt::OtherFocusReason);
}

ColumnMapping ColumnMappingDialog::mapping() const {
    ColumnMapping mapping;
    // One entry per combo box, so the result has exactly preview.columns entries.
    for (const QComboBox* choice : choices_) mapping.push_back(static_cast<ImportField>(choice->currentData().toInt()));
    return mapping;
}

void ColumnMappingDialog::update_importar() {
    const ColumnMapping chosen = mapping();
    // Any column chosen as the phone is enough; the other fields are optional.
    const bool has_phone = std::find(chosen.begin(), chosen.end(), ImportField::Telefono) != chosen.end();
    btn_importar_->setEnabled(has_phone);
    lbl_sin_telefono_->setVisible(!has_phone);
}

}  // namespace korvante
