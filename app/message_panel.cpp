#include "app/message_panel.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

#include <algorithm>
#include <optional>
#include <utility>

#include "app/dialogs.h"
#include "app/ui_post.h"
#include "outreach/auto_send.h"

namespace korvante {

namespace {

constexpr const char* NO_ATTACHMENT = "Ningún archivo seleccionado";
constexpr const char* ATTACHMENT_STYLE = "font-size: 10px; background: transparent; color: %1;";

// One line of the panel with its own margins; the column itself has none.
QHBoxLayout* panel_row(QVBoxLayout* column, int horizontal, int top, int bottom) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(horizontal, top, horizontal, bottom);
    row->setSpacing(0);
    column->addLayout(row);
    return row;
}

// A widget's own style sheet outranks the theme's :hover rule, so a button with its own
// fill names its hover shade too.
QPushButton* filled_button(const QString& text, const char* name, const char* fill, const char* hover, int width,
                           QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFixedSize(width, 24);
    button->setStyleSheet(
        QString("QPushButton { background: %1; padding: 0 4px; } QPushButton:hover { background: %2; }")
            .arg(fill, hover));
    return button;
}

template <typename Fn>
void on_click(QPushButton* button, Fn fn) {
    QObject::connect(button, &QPushButton::clicked, button, [fn] { run_guarded(fn); });
}

}  // namespace

MessagePanel::MessagePanel(Dialogs& dialogs, TemplateFile& file, TemplateMap initial,
                           Guarded<std::string>& attachment_path, QWidget* parent)
    : QFrame(parent),
      templates(std::move(initial)),
      current_template_name(templates.empty() ? std::string() : templates.begin()->first),
      dialogs_(dialogs),
      file_(file),
      attachment_path_(attachment_path) {
    setObjectName("msg_frame");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* heading = new QLabel("Plantilla de Mensaje", this);
    heading->setStyleSheet("font-size: 12px; font-weight: bold; background: transparent;");
    auto* heading_row = panel_row(column, 10, 5, 2);
    heading_row->addWidget(heading);
    heading_row->addStretch(1);

    template_selector_ = new QComboBox(this);
    template_selector_->setObjectName("template_selector");
    template_selector_->setAccessibleName("Plantilla de Mensaje");
    template_selector_->setFixedHeight(24);
    template_selector_->setMinimumWidth(140);
    template_selector_->setMaximumWidth(360);
    template_selector_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    heading->setBuddy(template_selector_);
    btn_save_current_ = new QPushButton("💾 Guardar Cambios", this);
    btn_save_current_->setObjectName("btn_save_current");
    btn_save_current_->setAccessibleName("Guardar cambios de la plantilla");
    btn_save_current_->setFixedSize(120, 24);
    btn_save_current_->setStyleSheet("QPushButton { padding: 0 4px; }");
    btn_add_template_ = filled_button("+ Nueva", "btn_add_template", "#5f666d", "#5a6268", 80, this);
    btn_add_template_->setAccessibleName("Nueva plantilla");
    auto* selector_row = panel_row(column, 10, 2, 2);
    selector_row->addWidget(template_selector_);
    selector_row->addSpacing(10);
    selector_row->addWidget(btn_save_current_);
    selector_row->addSpacing(10);
    selector_row->addWidget(btn_add_template_);
    selector_row->addStretch(1);

    const QString hint_text = "✨ Variables: {nombre}, {telefono}, {email}, {instagram}, {facebook}";
    txt_msg_ = new QPlainTextEdit(this);
    txt_msg_->setObjectName("txt_msg");
    txt_msg_->setAccessibleName("Mensaje");
    txt_msg_->setAccessibleDescription(hint_text);
    // Tab leaves the box, as everywhere else; a template never holds a tab typed by mistake.
    txt_msg_->setTabChangesFocus(true);
    // Two lines of text: the lead list below must keep room for several cards in a 600 px window.
    txt_msg_->setFixedHeight(44);
    panel_row(column, 10, 1, 1)->addWidget(txt_msg_);

    auto* hint = new QLabel(hint_text, this);
    hint->setStyleSheet("font-size: 10px; font-style: italic; color: #929292; background: transparent;");
    auto* hint_row = panel_row(column, 12, 0, 5);
    hint_row->addWidget(hint);
    hint_row->addStretch(1);

    btn_adjuntar_ = filled_button("📎 Adjuntar Imagen/PDF", "btn_adjuntar", "#106f7e", "#0c515c", 160, this);
    btn_adjuntar_->setAccessibleName("Adjuntar imagen o PDF");
    lbl_adjunto_status_ = new QLabel(this);
    lbl_adjunto_status_->setObjectName("lbl_adjunto_status");
    lbl_adjunto_status_->setAccessibleDescription("Archivo adjunto");
    show_no_attachment();
    auto* attachment_row = panel_row(column, 10, 0, 5);
    attachment_row->addWidget(btn_adjuntar_);
    attachment_row->addSpacing(10);
    // A long file name is cut at the panel's edge rather than widening the window.
    lbl_adjunto_status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    attachment_row->addWidget(lbl_adjunto_status_, 1);
    attachment_row->addSpacing(10);

    for (const auto& entry : templates) template_selector_->addItem(QString::fromStdString(entry.first));
    _load_current_template_text();

    // activated, not currentIndexChanged: only the user's pick runs the action, never the
    // refresh after an add.
    connect(template_selector_, &QComboBox::activated, this, [this](int index) {
        run_guarded([&] { change_template(template_selector_->itemText(index).toStdString()); });
    });
    on_click(btn_save_current_, [this] { save_current_template(); });
    on_click(btn_add_template_, [this] { add_new_template(); });
    on_click(btn_adjuntar_, [this] { select_attachment(); });
}

void MessagePanel::change_template(const std::string& name) {
    current_template_name = name;
    _load_current_template_text();
}

void MessagePanel::_load_current_template_text() {
    const auto it = templates.find(current_template_name);
    txt_msg_->setPlainText(it == templates.end() ? QString() : QString::fromStdString(it->second));
}

void MessagePanel::save_current_template() {
    // operator[] keeps a known name in its place; only the empty name of an empty map is new.
    templates[current_template_name] = message_text().toStdString();
    std::string error;
    if (!file_.save(templates, &error)) {
        warn_not_written(error);
        return;
    }
    dialogs_.info("Éxito", QString("Plantilla '%1' guardada.").arg(QString::fromStdString(current_template_name)));
}

void MessagePanel::add_new_template() {
    const std::optional<QString> answer = dialogs_.prompt_text("Nueva Plantilla", "Nombre de la plantilla:");
    if (!answer || answer->isEmpty()) return;
    const std::string name = answer->toStdString();
    if (templates.find(name) != templates.end()) {
        dialogs_.warning("Aviso", "Ya existe una plantilla con ese nombre.");
        return;
    }
    templates.emplace(name, std::string());
    std::string error;
    const bool saved = file_.save(templates, &error);

    template_selector_->clear();
    for (const auto& entry : templates) template_selector_->addItem(QString::fromStdString(entry.first));
    template_selector_->setCurrentIndex(template_selector_->count() - 1);  // the new name is the last
    change_template(name);
    if (!saved) warn_not_written(error);
}

namespace {
QString file_name_of(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}
}  // namespace

void MessagePanel::select_attachment() {
    const QString path = dialogs_.open_file("Seleccionar Imagen o PDF", "Archivos (*.jpg *.jpeg *.png *.pdf *.webp)");
    if (path.isEmpty()) {
        attachment_path_.set(std::string());
        watch_attachment({});
        show_no_attachment();
        return;
    }
    if (const std::optional<std::string> problem = attachment_problem(path.toStdString())) {
        dialogs_.error("Adjunto", QString("No se puede adjuntar «%1»: %2.").arg(file_name_of(path), QString::fromStdString(*problem)));
        return;
    }
    attachment_path_.set(path.toStdString());
    watch_attachment(path);
    check_attachment();
}

bool MessagePanel::check_attachment() {
    const std::string path = attachment_path_.get();
    if (path.empty()) return true;
    const QString file_name = file_name_of(QString::fromStdString(path));
    if (const std::optional<std::string> problem = attachment_problem(path)) {
        const QString why = QString::fromStdString(*problem);
        show_attachment("⚠️ Falta el adjunto: " + file_name, "#ff8a80",
                        "Falta el archivo adjunto " + file_name + ": " + why + ". No se pegará nada.");
        lbl_adjunto_status_->setToolTip(QString::fromStdString(path) + ": " + why);
        return false;
    }
    show_attachment("📎 " + file_name, "#17a2b8", "Archivo adjunto: " + file_name);
    lbl_adjunto_status_->setToolTip(QString::fromStdString(path));
    return true;
}

QString MessagePanel::attachment_name() const { return file_name_of(QString::fromStdString(attachment_path_.get())); }

void MessagePanel::watch_attachment(const QString& path) {
    // A file moved or deleted after it was chosen shows on the label at once, not only at the
    // next send. The watch is dropped once the file goes, so the folder is watched as well to
    // see it come back.
    if (attachment_watcher_ == nullptr) {
        attachment_watcher_ = new QFileSystemWatcher(this);
        connect(attachment_watcher_, &QFileSystemWatcher::fileChanged, this, [this] { check_attachment(); });
        connect(attachment_watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { check_attachment(); });
    }
    if (!attachment_watcher_->files().isEmpty()) attachment_watcher_->removePaths(attachment_watcher_->files());
    if (!attachment_watcher_->directories().isEmpty())
        attachment_watcher_->removePaths(attachment_watcher_->directories());
    if (path.isEmpty()) return;
    attachment_watcher_->addPath(path);
    attachment_watcher_->addPath(QFileInfo(path).absolutePath());
}

QString MessagePanel::message_text() const {
    // toPlainText() would turn non-breaking spaces into plain ones and change a saved template
    // behind the user's back; the raw text keeps them and only needs its block separators mapped.
    QString text = txt_msg_->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    return text.trimmed();
}

void MessagePanel::warn_not_written(const std::string& reason) {
    const QString name = QString::fromStdU16String(file_.path().filename().u16string());
    // The file on disk keeps the templates it had: the user must know which ones those are.
    dialogs_.warning("Plantillas", QString("No se pudo escribir el archivo %1 (%2): conserva las plantillas "
                                           "anteriores. Los cambios quedan en memoria y se escribirán con el "
                                           "próximo guardado.")
                                       .arg(name, QString::fromStdString(reason)));
}

void MessagePanel::show_no_attachment() {
    show_attachment(NO_ATTACHMENT, "#929292", NO_ATTACHMENT);
    lbl_adjunto_status_->setToolTip({});
}

void MessagePanel::show_attachment(const QString& text, const char* colour, const QString& spoken) {
    lbl_adjunto_status_->setText(text);
    lbl_adjunto_status_->setStyleSheet(QString(ATTACHMENT_STYLE).arg(colour));
    // What a screen reader says is what the label shows, without the clip picture.
    lbl_adjunto_status_->setAccessibleName(spoken);
}

}  // namespace korvante
