// The search tab: header, search form, message panel, lead list, progress bar,
// action bar and status line, one column from top to bottom.

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/form_widgets.h"
#include "app/keyboard_access.h"
#include "app/lead_detail_panel.h"
#include "app/lead_filter_bar.h"
#include "app/lead_list_header.h"
#include "app/lead_list_view.h"
#include "app/message_panel.h"
#include "app/run_announcer.h"
#include "app/search_form.h"
#include "app/ui_post.h"
#include "records/suppress_list.h"
#include "records/tunables.h"

namespace korvante {

namespace {

template <typename Fn>
void on_click(QPushButton* button, Fn fn) {
    QObject::connect(button, &QPushButton::clicked, button, [fn] { run_guarded(fn); });
}

}  // namespace

void App::_build_search_tab() {
    auto* grid = new QGridLayout(tab_search_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    auto place = [&](QWidget* w, int row, int h, int top, int bottom, Qt::Alignment align = {}) {
        auto* holder = new QWidget(tab_search_);
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(h, top, h, bottom);
        l->addWidget(w, 0, align);
        grid->addWidget(holder, row, 0);
        return holder;
    };

    // Row 0: header.
    auto* header_frame = new QFrame(tab_search_);
    header_frame->setObjectName("header_frame");
    auto* header = new QGridLayout(header_frame);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    header->setColumnStretch(0, 1);
    auto* lbl_title = new QLabel("KORVANTE " + version, header_frame);
    lbl_title->setObjectName("lbl_title");
    lbl_title->setStyleSheet("font-size: 24px; font-weight: bold;");
    auto* lbl_slogan = new QLabel("Automatización Global → Multi-Ciudad & Inteligencia", header_frame);
    lbl_slogan->setObjectName("lbl_slogan");
    lbl_slogan->setStyleSheet("font-size: 12px; color: #8b8b8b;");
    header->addWidget(lbl_title, 0, 0);
    header->addWidget(lbl_slogan, 1, 0);
    // In the header's empty right-hand side: the rows below keep their places.
    btn_ajustes_ = new QPushButton("⚙️ Ajustes", header_frame);
    btn_ajustes_->setObjectName("btn_ajustes");
    header->addWidget(btn_ajustes_, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    place(header_frame, 0, 20, 5, 2);

    // Row 1: search form.
    search_form_ = new SearchForm(tab_search_);
    place(search_form_, 1, 20, 5, 5);

    // Row 3: list area.
    auto* list_container = new QFrame(tab_search_);
    list_container->setObjectName("list_container");
    auto* list_grid = new QGridLayout(list_container);
    list_grid->setContentsMargins(0, 0, 0, 0);
    list_grid->setSpacing(0);
    list_grid->setColumnStretch(0, 1);
    list_grid->setRowStretch(2, 1);
    // Above the header: the filter over what the list shows.
    filter_bar_ = new LeadFilterBar(list_container);
    list_grid->addWidget(filter_bar_, 0, 0);
    scroll_list_ = new LeadListView(list_container);
    scroll_list_->setObjectName("scroll_list");
    // Its titles follow the cards' columns, whatever the width.
    list_header_ = new LeadListHeader(scroll_list_, list_container);
    auto* header_cell = new QWidget(list_container);
    auto* header_cell_layout = new QVBoxLayout(header_cell);
    header_cell_layout->setContentsMargins(0, 0, 0, 5);
    header_cell_layout->addWidget(list_header_);
    list_grid->addWidget(header_cell, 1, 0);
    list_grid->addWidget(scroll_list_, 2, 0);
    _build_lead_details(list_grid, 3);
    QObject::connect(scroll_list_, &LeadListView::chat_requested, this,
                     [this](const QString& phone) { run_guarded([&] { send_single(phone); }); });
    QObject::connect(filter_bar_, &LeadFilterBar::filter_changed, scroll_list_, &LeadListView::set_filter);
    QObject::connect(scroll_list_, &LeadListView::rows_shown, this, [this](int shown, int total, bool filtered) {
        set_filter_note(filtered ? QString("Mostrando %1 de %2").arg(shown).arg(total) : QString());
    });
    // After the list has its new count: said once the user stops typing, not on every key.
    QObject::connect(filter_bar_, &LeadFilterBar::filter_changed, this, [this] {
        status_announcer_->announce_after_pause(filter_note_, options_.filter_announce_pause);
    });
    grid->addWidget(list_container, 3, 0);
    list_container->setContentsMargins(20, 5, 20, 5);
    grid->setRowStretch(3, 1);

    // Row 2: message panel: templates, the message box and the attachment.
    msg_panel_ = new MessagePanel(dialogs(), *template_file_, std::move(loaded_templates_), attachment_path, tab_search_);
    place(msg_panel_, 2, 20, 0, 2);

    // Row 4: progress bar.
    progressbar_ = new QProgressBar(tab_search_);
    progressbar_->setObjectName("progressbar");
    progressbar_->setRange(0, 1000);
    progressbar_->setValue(0);
    progressbar_->setTextVisible(false);
    progressbar_->setFixedHeight(8);
    place(progressbar_, 4, 20, 5, 5);

    // Row 6: action bar, four buttons sharing the width.
    auto* actions = new QWidget(tab_search_);
    actions->setObjectName("actions");
    auto* bar = new QGridLayout(actions);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setHorizontalSpacing(0);
    auto action = [&](const QString& text, const char* name, int column) {
        auto* button = new QPushButton(text, actions);
        button->setObjectName(name);
        bar->setColumnStretch(column, 1);
        bar->addWidget(padded(button, 5, 0, 5, 0, actions), 0, column);
        return button;
    };
    btn_batch_ = action("🚀 Enviar en Lote", "btn_batch", 0);
    btn_excel_ = action("📊 Excel PRO (Súper VIP)", "btn_excel", 1);
    btn_limpiar_ = action("🧹 Limpiar Lista", "btn_limpiar", 2);
    btn_vaciar_ = action("🔓 Vaciar Filtro Histórico", "btn_vaciar", 3);
    // A second row: lists the user brings. Reading the imported leads' sites shows once an
    // import brought some worth reading.
    auto second_row = [&](const QString& text, const char* name, int column) {
        auto* button = new QPushButton(text, actions);
        button->setObjectName(name);
        bar->addWidget(padded(button, 5, 5, 5, 0, actions), 1, column);
        return button;
    };
    btn_importar_ = second_row("📥 Importar leads", "btn_importar", 0);
    btn_importar_numeros_ = second_row("🚫 Importar números a no contactar", "btn_importar_numeros", 1);
    btn_leer_sitios_ = second_row("🌐 Leer los sitios web de los importados", "btn_leer_sitios", 2);
    btn_leer_sitios_->hide();
    place(actions, 6, 20, 2, 2);

    // Row 7: status line.
    const std::size_t count = suppress().size();
    QString start_status = QString("✅ Listo. (Números en filtro histórico: %1)").arg(count);
    // Lines of the file that could not be read are left out of the filter; the user must know
    // that those numbers may be contacted again, and that the file itself is not lost.
    if (const std::size_t skipped = suppress().skipped_lines(); skipped == 1) {
        start_status += " ⚠️ 1 línea ilegible del filtro omitida; el archivo original se conservará aparte.";
    } else if (skipped > 1) {
        start_status +=
            QString(" ⚠️ %1 líneas ilegibles del filtro omitidas; el archivo original se conservará aparte.")
                .arg(skipped);
    }
    if (settings_file_.damaged())
        start_status += " ⚠️ El archivo de ajustes tenía valores ilegibles: se usan los valores por defecto.";
    auto* status_row = new QWidget(tab_search_);
    auto* status_layout = new QHBoxLayout(status_row);
    status_layout->setContentsMargins(0, 0, 0, 0);
    status_lbl_ = new QLabel(start_status, status_row);
    status_lbl_->setObjectName("status_lbl");
    status_lbl_->setStyleSheet("color: #8b8b8b;");
    status_lbl_->setWordWrap(true);
    status_lbl_->setToolTip(start_status);
    status_lbl_->setAccessibleName(start_status);
    status_layout->addWidget(status_lbl_, 1);
    // Shown after "🧹 Limpiar Lista" for the rest of the session, or until it is used.
    btn_deshacer_ = new QPushButton("↩️ Deshacer", status_row);
    btn_deshacer_->setObjectName("btn_deshacer");
    btn_deshacer_->hide();
    status_layout->addWidget(btn_deshacer_);
    place(status_row, 7, 20, 0, 20);
    announcer_ = new RunAnnouncer(tab_search_);
    status_announcer_ = new RunAnnouncer(tab_search_, RunAnnouncer::Urgency::Polite);

    progressbar_->setAccessibleName("Progreso");
    // Tab follows the screen: the form and its run button, the message panel, the list, the
    // action bar.
    // Row by row, as the form reads: "🔍 Buscar" ends the first row, "⏹ Detener" the second.
    set_tab_order({entry_rubro(), entry_city(), entry_limit(), btn_buscar(), entry_delay(), entry_batch_limit(),
                   chk_auto_send(), btn_detener(), search_form_->chk_zonas(), msg_panel_->template_selector(), msg_panel_->btn_save_current(),
                   msg_panel_->btn_add_template(), msg_panel_->txt_msg(), msg_panel_->btn_adjuntar(), scroll_list_,
                   btn_batch_, btn_excel_, btn_limpiar_, btn_vaciar_, btn_importar_, btn_importar_numeros_,
                   btn_leer_sitios_, btn_deshacer_});
    // The list's filter comes just before the list.
    set_tab_order({msg_panel_->btn_adjuntar(), filter_bar_->entry_filtro(), filter_bar_->chk_sin_contactar(),
                   filter_bar_->chk_con_email(), filter_bar_->chk_con_whatsapp(), filter_bar_->cmb_etapa(),
                   scroll_list_});
    // The notes panel, while open, comes right after the list it belongs to.
    set_tab_order({scroll_list_, detail_panel_->txt_notas(), detail_panel_->chk_seguimiento(),
                   detail_panel_->date_seguimiento(), detail_panel_->btn_guardar_notas(),
                   detail_panel_->btn_cerrar_notas(), btn_batch_});

    QObject::connect(search_form_, &SearchForm::search_requested, this, [this] { run_guarded([&] { _search_thread(); }); });
    QObject::connect(search_form_, &SearchForm::stop_requested, this, [this] { run_guarded([&] { stop_run(); }); });
    on_click(btn_batch_, [this] { batch_send_all(); });
    on_click(btn_excel_, [this] { export_to_excel(); });
    on_click(btn_limpiar_, [this] { clear_all(); });
    on_click(btn_deshacer_, [this] { undo_clear(); });
    on_click(btn_vaciar_, [this] { vaciar_filtro(); });
    on_click(btn_importar_, [this] { importar_leads(); });
    on_click(btn_importar_numeros_, [this] { importar_no_contactar(); });
    on_click(btn_leer_sitios_, [this] { leer_sitios_importados(); });
    on_click(btn_ajustes_, [this] { open_settings(); });
}

}  // namespace korvante
