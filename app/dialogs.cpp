/*
 * QtDialogs puts Qt's standard modal dialogs behind one set of calls, all with parent_ as their
 * owner, and each call blocks until the user closes the dialog. A cancelled dialog yields
 * std::nullopt, or an empty path for the file dialogs. The settings and column-mapping dialogs
 * hand back their result only when accepted.
 */
#include "app/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "app/import_dialog.h"
#include "app/settings_dialog.h"

namespace korvante {

void QtDialogs::info(const QString& title, const QString& text) { QMessageBox::information(parent_, title, text); }

void QtDialogs::warning(const QString& title, const QString& text) { QMessageBox::warning(parent_, title, text); }

void QtDialogs::error(const QString& title, const QString& text) { QMessageBox::critical(parent_, title, text); }

bool QtDialogs::ask_yes_no(const QString& title, const QString& text) {
    // No is the default button, so pressing Enter without choosing answers no.
    return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

std::optional<QString> QtDialogs::prompt_text(const QString& title, const QString& label) {
    bool ok = false;
    QString text = QInputDialog::getText(parent_, title, label, QLineEdit::Normal, QString(), &ok);
    // ok tells a cancelled prompt apart from an accepted empty text, which is returned as an empty
    // string.
    if (!ok) return std::nullopt;
    return text;
}

QString QtDialogs::open_file(const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(parent_, title, QString(), filter);
}

QString QtDialogs::save_file(const QString& title, const QString& filter, const QString& suggested_name) {
    return QFileDialog::getSaveFileName(parent_, title, suggested_name, filter);
}

std::optional<SettingsEdit> QtDialogs::edit_settings(const UserSettings& current, const ApiKeyState& key,
                                                     const ApiKeyActions& actions) {
    // The dialog lives on the stack, so its result is read after exec returns and before it is
    // destroyed.
    SettingsDialog dialog(current, key, actions, parent_);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.edit();
}

std::optional<ColumnMapping> QtDialogs::map_columns(const ImportPreview& preview, const ColumnMapping& initial) {
    ColumnMappingDialog dialog(preview, initial, parent_);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.mapping();
}

}  // namespace korvante
