#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

#include "app/app.h"

namespace korvante {

void apply_dark_theme() {
    QApplication::setStyle(QStyleFactory::create("Fusion"));

    const QColor window("#242424");
    const QColor frame("#2b2b2b");
    const QColor text("#DCE4EE");
    // The blue of the buttons and tabs, as dark as its #DCE4EE text needs for 4.5:1 and no darker.
    const QColor accent("#1f69a4");
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor("#343638"));
    p.setColor(QPalette::AlternateBase, frame);
    p.setColor(QPalette::ToolTipBase, frame);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, accent);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor("#3b8ed0"));
    p.setColor(QPalette::PlaceholderText, QColor("#9e9e9e"));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#7a8591"));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor("#7a8591"));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor("#7a8591"));
    QApplication::setPalette(p);

    // The form's seven columns must fit the 1100 px window with their fixed margins.
    QFont font("Roboto");
    font.setPixelSize(12);
    QApplication::setFont(font);

    qApp->setStyleSheet(R"(
QWidget#main_container, QMainWindow { background: #242424; }
QTabWidget::pane { border: none; background: #242424; }
QTabBar::tab { background: #4a4d50; color: #DCE4EE; padding: 6px 18px; margin: 0 1px; border-radius: 6px; }
QTabBar::tab:selected { background: #1f69a4; }
QTabBar::tab:hover:!selected { background: #144870; }
QFrame#config_frame, QFrame#msg_frame, QFrame#stats_frame { background: #2b2b2b; border-radius: 6px; }
QFrame#list_header, QFrame#metric_card { background: #1f538d; border-radius: 5px; }
QPushButton { background: #1f69a4; color: #DCE4EE; border: 2px solid transparent; border-radius: 6px; padding: 1px 12px; min-height: 20px; }
QPushButton:hover { background: #144870; }
QPushButton:disabled { background: #3a4652; color: #7a8591; }
QPushButton#btn_excel { background: #1e5bb9; font-weight: bold; }
QPushButton#btn_excel:hover { background: #1a61c9; }
QPushButton#btn_batch { font-weight: bold; }
QPushButton#btn_limpiar { background: #2b2b2b; }
QPushButton#btn_limpiar:hover { background: #3b3b3b; }
QPushButton#btn_vaciar { background: #8b0000; }
QPushButton#btn_vaciar:hover { background: #a52a2a; }
QPushButton#btn_detener { background: #9a3412; }
QPushButton#btn_detener:hover { background: #7c2d12; }
QPushButton#btn_detener:disabled { background: #3a4652; color: #7a8591; }
/* The text's colour comes from the palette: a style sheet colour would also set the hint shown in an
   empty entry, at half its opacity (3.6:1), over the palette's own. */
QLineEdit { background: #343638; border: 2px solid #565b5e; border-radius: 6px; padding: 1px 6px; }
QLineEdit:focus { border-color: #FFFFFF; }
QProgressBar { background: #4a4d50; border: none; border-radius: 4px; }
QProgressBar::chunk { background: #1f69a4; border-radius: 4px; }
QListView#scroll_list { background: #2b2b2b; border: 2px solid transparent; border-radius: 6px; }
QCheckBox::indicator { width: 18px; height: 18px; }
QPlainTextEdit, QComboBox { border: 2px solid #565b5e; border-radius: 6px; }
QAbstractSpinBox { background: #343638; border: 2px solid #565b5e; border-radius: 6px; padding: 1px 4px; }
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { width: 16px; background: #4a4d50; border: none; }
QAbstractSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 4px; }
QAbstractSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 4px; }
QAbstractSpinBox::up-button:hover, QAbstractSpinBox::down-button:hover { background: #5c6064; }
/* The arrows, drawn as triangles: a style sheet on the box would otherwise leave them out. */
QAbstractSpinBox::up-arrow { width: 0; height: 0; border-left: 4px solid #4a4d50; border-right: 4px solid #4a4d50; border-bottom: 5px solid #DCE4EE; }
QAbstractSpinBox::down-arrow { width: 0; height: 0; border-left: 4px solid #4a4d50; border-right: 4px solid #4a4d50; border-top: 5px solid #DCE4EE; }
QComboBox { padding: 0 6px; }
/* Keyboard focus: a white ring, at least 5:1 against every fill and frame of the window. */
QPushButton:focus, QPlainTextEdit:focus, QComboBox:focus, QAbstractSpinBox:focus { border: 2px solid #FFFFFF; }
QCheckBox { border: 2px solid transparent; border-radius: 4px; padding: 1px 4px; }
QCheckBox:focus { border-color: #FFFFFF; }
QTabBar::tab { border: 2px solid transparent; }
QTabBar::tab:focus { border-color: #FFFFFF; }
QListView#scroll_list:focus { border-color: #FFFFFF; }
QChartView { background: transparent; border: 2px solid transparent; border-radius: 6px; }
QChartView:focus { border-color: #FFFFFF; }
)");
}

bool load_spanish_translations() {
    // Qt's own dialogs (message boxes, file dialogs) speak Spanish like the rest of the window.
    auto* translator = new QTranslator(qApp);
    if (!translator->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace korvante
