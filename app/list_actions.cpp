// The lead list's redraw and the list actions of the action bar: the spreadsheet export,
// clearing the list and emptying the suppression filter.

#include <QFileInfo>
#include <QPushButton>

#include "app/app.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app/store_worker.h"
#include "records/kpi_log.h"
#include "records/suppress_list.h"
#include "records/xlsx_export.h"

namespace korvante {

void App::refresh_tree() {
    // One lock at a time: copy the table, then test the phones against the set.
    std::vector<Contact> leads = contacts.snapshot();
    std::vector<LeadRow> rows;
    rows.reserve(leads.size());
    suppress().with_numbers([&](const PhoneSet& numbers) {
        for (auto& c : leads) {
            const bool contacted = lead_contacted(numbers, c);
            rows.push_back(LeadRow{std::move(c), contacted});
        }
    });
    // A business found again, after its list or filter was cleared, shows its kept stage.
    for (LeadRow& row : rows) {
        if (const auto it = statuses_.find(row.contact.telefono); it != statuses_.end()) row.status = it->second;
    }
    count_follow_ups(rows);
    scroll_list_->set_rows(sorted_lead_rows(std::move(rows)));
}

void App::export_to_excel() {
    if (contacts.size() == 0) {
        dialogs().info("Exportar", "No hay prospectos para exportar.");
        return;
    }
    QString path = dialogs().save_file("Guardar Lista Premium Korvante", "Excel Files (*.xlsx)", QString());
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += ".xlsx";

    // One lock at a time: the table, then each phone against the set.
    const std::vector<Contact> leads = contacts.snapshot();
    std::vector<ExportRow> rows;
    rows.reserve(leads.size());
    suppress().with_numbers([&](const PhoneSet& numbers) {
        for (const Contact& c : leads) rows.push_back(ExportRow{c, lead_contacted(numbers, c), lead_status(c.telefono)});
    });
    ExportSummary summary;
    try {
        summary = write_leads_workbook(rows, std::filesystem::path(path.toStdString()));
    } catch (const std::exception& e) {
        dialogs().error("Error", "No se pudo crear el Excel:\n" + QString::fromUtf8(e.what()));
        return;
    }
    QString text = "¡Excel Premium generado!\nUbicación: " + path;
    // A cut value is data the user does not have in the sheet; they must hear of it.
    if (summary.cut_cells == 1) {
        text += "\n1 celda superaba el máximo de Excel (32.767 caracteres) y se recortó.";
    } else if (summary.cut_cells > 1) {
        text += QString("\n%1 celdas superaban el máximo de Excel (32.767 caracteres) y se recortaron.")
                    .arg(summary.cut_cells);
    }
    dialogs().info("Éxito", text);
}

namespace {
QString lead_count(std::size_t n) { return n == 1 ? QStringLiteral("1 lead") : QStringLiteral("%1 leads").arg(n); }
}  // namespace

void App::clear_all() {
    // A batch works through its own copy, a search adds to the list: neither may lose it.
    if (run_active()) return;
    const std::size_t count = contacts.size();
    if (count == 0) {
        update_status_safe("🧹 La lista ya está vacía.");
        return;
    }
    if (!dialogs().ask_yes_no("Limpiar Lista",
                              QString("¿Borrar los %1 de la lista? También se borran de la lista guardada "
                                      "(korvante.db). Podés recuperarlos con «Deshacer» mientras el programa siga "
                                      "abierto.")
                                  .arg(lead_count(count))))
        return;
    std::vector<Contact> leads = contacts.snapshot();
    // korvante.db follows on the store worker, which says so if it cannot (the list would
    // come back at the next start: the user must know).
    contacts.clear_later();
    store_worker_->kick();
    cleared_leads_ = std::move(leads);
    refresh_tree();
    update_status_safe(QString("🧹 Lista guardada borrada: %1.").arg(lead_count(cleared_leads_.size())));
    btn_deshacer_->setAccessibleName(QString("Deshacer: recuperar %1").arg(lead_count(cleared_leads_.size())));
    btn_deshacer_->show();
}

void App::undo_clear() {
    if (cleared_leads_.empty()) return;
    // Leads found since the clear stay; those cleared come back behind them, and the store
    // takes back the rest of the clear (the team's finds it would no longer pull).
    const ContactTable::MergeResult merged = contacts.undo_clear_later(cleared_leads_);
    store_worker_->kick();
    cleared_leads_.clear();
    if (btn_deshacer_->hasFocus()) btn_limpiar_->setFocus(Qt::OtherFocusReason);
    btn_deshacer_->hide();
    refresh_tree();
    update_status_safe(QString("↩️ Lista recuperada: %1.").arg(lead_count(merged.added.size())));
}

void App::vaciar_filtro() {
    if (suppress().empty_without_file()) {
        dialogs().info("Filtro", "El filtro ya está vacío.");
        return;
    }
    // The numbers that asked not to be contacted are kept by the lead store, not by this
    // filter: they stay, and the user is told so before and after.
    long long do_not_contact = 0;
    for (const auto& [phone, status] : statuses_) do_not_contact += status.stage == Stage::NoContactar ? 1 : 0;
    const QString kept = do_not_contact == 0   ? QString()
                         : do_not_contact == 1 ? QString(" El número marcado «No contactar» se mantiene.")
                                               : QString(" Los %1 números marcados «No contactar» se mantienen.")
                                                     .arg(do_not_contact);
    if (!dialogs().ask_yes_no("Confirmar",
                              "¿Seguro? Se descartará el historial, arriesgás enviar repetidos." + kept))
        return;

    const bool deleted = suppress().clear();
    refresh_tree();
    if (deleted) {
        update_status_safe("🗑️ Filtro histórico vacío." + kept);
        const std::string city = city_for_log.get();
        store_worker_->run([store = store_, row = ActivityRow{kpi_timestamp_now(), city, "vaciar_filtro", "-", "-", "ok"}] {
            store->log_team_activity({row});
        });
        log_kpi("vaciar_filtro", city, "-", "-", "ok", workspace().kpi_file());
    } else {
        dialogs().warning("Filtro", "Vaciado en memoria pero falló borrar el archivo local txt.");
    }
}

}  // namespace korvante
