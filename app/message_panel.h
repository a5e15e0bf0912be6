#pragma once

#include <QFrame>
#include <QString>

#include <string>

#include "records/contact_table.h"
#include "records/templates.h"

class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace korvante {

class Dialogs;

// The search tab's message panel: template selector with save and add buttons, the message
// box that the sends read, the placeholder hint and the attachment row.
class MessagePanel : public QFrame {
    Q_OBJECT

public:
    MessagePanel(Dialogs& dialogs, TemplateFile& file, TemplateMap templates, Guarded<std::string>& attachment_path,
                 QWidget* parent = nullptr);

    QComboBox* template_selector() const { return template_selector_; }
    QPushButton* btn_save_current() const { return btn_save_current_; }
    QPushButton* btn_add_template() const { return btn_add_template_; }
    QPlainTextEdit* txt_msg() const { return txt_msg_; }
    QPushButton* btn_adjuntar() const { return btn_adjuntar_; }
    QLabel* lbl_adjunto_status() const { return lbl_adjunto_status_; }

    void change_template(const std::string& name);
    void save_current_template();
    void add_new_template();
    void _load_current_template_text();
    void select_attachment();
    // Looks at the chosen attachment again and shows on its label whether it is still there.
    // True when no file is chosen or the chosen one can be attached.
    bool check_attachment();
    // The chosen file's name without its folder; empty when none is chosen.
    QString attachment_name() const;

    // The message the sends use: the whole box, trimmed at both ends.
    QString message_text() const;

    TemplateMap templates;
    std::string current_template_name;

private:
    void warn_not_written(const std::string& reason);
    void show_no_attachment();
    void show_attachment(const QString& text, const char* colour, const QString& spoken);
    void watch_attachment(const QString& path);

    Dialogs& dialogs_;
    TemplateFile& file_;
    Guarded<std::string>& attachment_path_;

    QComboBox* template_selector_ = nullptr;
    QPushButton* btn_save_current_ = nullptr;
    QPushButton* btn_add_template_ = nullptr;
    QPlainTextEdit* txt_msg_ = nullptr;
    QPushButton* btn_adjuntar_ = nullptr;
    QLabel* lbl_adjunto_status_ = nullptr;
    QFileSystemWatcher* attachment_watcher_ = nullptr;
};

}  // namespace korvante
