// "🔍 Buscar": reads the form on the UI thread, then hands the cities to the search run on
// a background thread that reaches the window only by posting.


#include "app/app.h"
#include "app/background_run.h"
#include "app/search_form.h"
#include "search/search_run.h"

namespace korvante {

void App::_search_thread() {
    if (run_active()) return;
    const QString rubro = search_form_->rubro();
    const QString cities_text = search_form_->cities_text();
    const int limit = search_form_->limit();
    if (rubro.isEmpty() || cities_text.isEmpty()) {
        dialogs().warning("Atención", "Ingresá rubro y ciudad.");
        return;
    }
    // Without it every city would fail with "Falta GOOGLE_API_KEY", as if no key were kept.
    if (const QString unread = unread_key_text(); !unread.isEmpty()) {
        dialogs().warning("Atención", unread);
        return;
    }
    SearchRequest request{rubro.toStdString(), split_cities(cities_text), limit};
    // The run buttons go off on this click itself; a second click finds them disabled.
    update_progress_safe(0);
    update_status_safe("Iniciando búsqueda multi-ciudad...");
    run_->start([this, request = std::move(request)](const StopToken& stop) { search_run_->run_all(request, stop); });
}

}  // namespace korvante
