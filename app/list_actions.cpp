// The lead list's redraw and the list actions of the action bar: the spreadsheet export,
// clearing the list and emptying the suppression filter.

#include <QFileInfo>

#include "app/app.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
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
            const bool contacted = numbers.contains(c.telefono);
            rows.push_back(LeadRow{std::move(c), contacted});
        }
    });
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
        for (const Contact& c : leads) rows.push_back(ExportRow{c, numbers.contains(c.telefono)});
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

void App::clear_all() {
    const std::string store_error = contacts.clear();
    refresh_tree();
    if (store_error.empty()) {
        update_status_safe("🧹 Lista limpiada de la pantalla.");
    } else {
        // The list would come back at the next start: the user must know.
        update_status_safe("🧹 Lista limpiada de la pantalla. ⚠️ " + QString::fromStdString(store_error));
    }
}

void App::vaciar_filtro() {
    if (suppress().empty_without_file()) {
        dialogs().info("Filtro", "El filtro ya está vacío.");
        return;
    }
    if (!dialogs().ask_yes_no("Confirmar", "¿Seguro? Se descartará el historial, arriesgas enviar repetidos.")) return;

    const bool deleted = suppress().clear();
    refresh_tree();
    if (deleted) {
        update_status_safe("🗑️ Filtro histórico vacío.");
        const std::string city = city_for_log.get();
        store_->log_team_activity({ActivityRow{kpi_timestamp_now(), city, "vaciar_filtro", "-", "-", "ok"}});
        log_kpi("vaciar_filtro", city, "-", "-", "ok", workspace().kpi_file());
    } else {
        dialogs().warning("Filtro", "Vaciado en memoria pero falló borrar el archivo local txt.");
    }
}

}  // namespace korvante
