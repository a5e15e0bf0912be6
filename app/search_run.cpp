// "🔍 Buscar": reads the form on the UI thread, then hands the cities to the search run on
// a background thread that reaches the window only by posting.


#include <algorithm>

#include "app/app.h"
#include "app/background_run.h"
#include "app/search_form.h"
#include "search/search_run.h"

namespace korvante {

void App::_search_thread() {
    if (run_active()) return;
    // A keyring not read yet (locked, silent) is not the same as no key kept.
    if (const QString unread = unread_key_text(); !unread.isEmpty()) {
        dialogs().warning("Atención", unread);
        return;
    }
    // Without a key every city would fail the same way: say so once, and where to give it.
    if (places_config().api_key.empty()) {
        if (dialogs().ask_yes_no("Falta la clave",
                                 "Para buscar hace falta una clave de la Places API de Google.\n¿Abrir ⚙️ Ajustes "
                                 "para cargarla?"))
            open_settings();
        return;
    }
    const QString rubro = search_form_->rubro();
    const QString cities_text = search_form_->cities_text();
    const bool by_zones = search_form_->by_zones();
    // A zoned city takes far more than a plain search's 60, up to a bound the cap can pay for.
    const int limit = by_zones ? std::min(search_form_->limit(), ZONED_LIMIT_MAX) : search_form_->limit();
    if (rubro.isEmpty() || cities_text.isEmpty()) {
        dialogs().warning("Atención", "Ingresá rubro y ciudad.");
        return;
    }
    SearchRequest request{rubro.toStdString(), split_cities(cities_text), limit, by_zones,
                          settings_.places_request_cap};
    // The run buttons go off on this click itself; a second click finds them disabled.
    update_progress_safe(0);
    update_status_safe("Iniciando búsqueda multi-ciudad...");
    run_->start([this, request = std::move(request)](const StopToken& stop) { search_run_->run_all(request, stop); });
}

}  // namespace korvante
