// The lead list's redraw and the two list actions of the action bar.

#include "app/app.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "records/kpi_log.h"
#include "records/suppress_list.h"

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

void App::clear_all() {
    contacts.clear();
    refresh_tree();
    update_status_safe("🧹 Lista limpiada de la pantalla.");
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
        log_kpi("vaciar_filtro", city_for_log.get(), "-", "-", "ok", workspace().kpi_file());
    } else {
        dialogs().warning("Filtro", "Vaciado en memoria pero falló borrar el archivo local txt.");
    }
}

}  // namespace korvante
