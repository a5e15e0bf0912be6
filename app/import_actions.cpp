// The list actions that bring the user's own lists in: leads from a CSV or XLSX file, numbers
// not to contact, and the web sites of the imported leads read on request. Every file is read
// on a worker of the window's background run, with its progress bar and "⏹ Detener".

#include <QFileInfo>
#include <QPushButton>

#include <algorithm>
#include <unordered_set>

#include "app/app.h"
#include "app/background_run.h"
#include "app/import_mappings.h"
#include "search/site_completion.h"
#include "search/suppress_import.h"

namespace korvante {

namespace {

// The titles are shared by each action's file chooser, its error dialogs and its result dialogs.
const QString IMPORT_TITLE = "📥 Importar leads";
const QString NUMBERS_TITLE = "🚫 Importar números a no contactar";
const QString SITES_TITLE = "🌐 Leer los sitios web de los importados";

std::filesystem::path file_path(const QString& path) {
    // Built from UTF-16 so that file names with accents or other non-ASCII characters reach the
    // reader unchanged.
    return {path.toStdU16String()};
}

}  // namespace

// Importing takes two runs: one reads a preview, then choose_columns_and_import asks for the
// columns and starts the import itself.
void App::importar_leads() {
    // While another run is going, the action does nothing at all, without asking for a file.
    if (run_active())
        return;
    const QString path = dialogs().open_file(IMPORT_TITLE, "Planillas (*.csv *.xlsx *.txt);;Todos los archivos (*)");
    if (path.isEmpty())
        return;
    const std::filesystem::path file = file_path(path);
    update_status_safe("📥 Leyendo " + QFileInfo(path).fileName() + "...");
    // Only its first rows, but an XLSX must be unpacked up to its sheet: not on this thread.
    run_->start_with_epilogue([this, file](const StopToken&) -> BackgroundRun::AfterEnd {
        try {
            ImportPreview preview = preview_import(file);
            // The preview is moved into the step that follows, so the column dialog opens with it
            // once the reading ends.
            return [this, file, preview = std::move(preview)] { choose_columns_and_import(file, preview); };
        } catch (const TableFileError& e) {
            return [this, text = QString::fromUtf8(e.what())] {
                update_status_safe("❌ No se importó nada: " + text);
                dialogs().error(IMPORT_TITLE, "No se pudo importar el archivo:\n" + text);
            };
        }
    });
}

void App::choose_columns_and_import(const std::filesystem::path& file, const ImportPreview& preview) {
    // A file with no rows gives zero columns, and there is nothing to map.
    if (preview.columns == 0) {
        update_status_safe("📥 El archivo no tiene filas: no se importó nada.");
        dialogs().warning(IMPORT_TITLE, "El archivo no tiene filas para importar.");
        return;
    }
    // A mapping remembered for the same titles wins over the guessed one.
    ColumnMapping initial = import_mappings_->find(preview.headers).value_or(preview.guessed);
    // Fits the mapping to the file: 3 remembered fields for a 5-column file gain 2 Ignore entries,
    // and extra ones are cut.
    initial.resize(preview.columns, ImportField::Ignore);
    const std::optional<ColumnMapping> mapping = dialogs().map_columns(preview, initial);
    if (!mapping) {
        update_status_safe("📥 Importación cancelada: no se importó nada.");
        return;
    }
    // Remembered as soon as the user confirms, so the choice is kept even if the import then fails
    // or is stopped.
    import_mappings_->remember(preview.headers, *mapping);
    // Back where the user started it, so that the run takes and returns the focus from there.
    btn_importar_->setFocus(Qt::OtherFocusReason);
    update_status_safe("📥 Importando leads...");
    // The chosen mapping is copied into the worker, since the optional it comes from is local to
    // this call.
    run_->start_with_epilogue([this, file, mapping = *mapping,
                               has_header = preview.has_header](const StopToken& stop) -> BackgroundRun::AfterEnd {
        try {
            LeadImportResult result =
                import_leads(file, mapping, has_header, contacts, stop, [this](double f) { update_progress_safe(f); });
            return [this, result = std::move(result)] { show_import_result(result); };
        } catch (const TableFileError& e) {
            return [this, text = QString::fromUtf8(e.what())] {
                update_status_safe("❌ No se importó nada: " + text);
                dialogs().error(IMPORT_TITLE, "No se pudo importar el archivo:\n" + text);
            };
        }
    });
}

void App::show_import_result(const LeadImportResult& result) {
    // Only rows this import added are recorded, so that "Leer los sitios web de los importados"
    // later works on them alone.
    for (const Contact& c : result.added) imported_phones_.push_back(c.telefono);
    refresh_tree();
    QString summary = QString::fromStdString(result.summary());
    if (result.stopped)
        summary = "⏹ Importación detenida: " + summary;
    // The status line gets a one-line summary. The dialog gets a longer text that may add the path
    // of the rejected rows.
    QString status = "📥 " + summary + ".";
    QString text = summary + ".";
    if (!result.rejected_file.empty()) {
        const QString rejected = QString::fromStdU16String(result.rejected_file.u16string());
        text += "\nLas filas rechazadas, con el motivo, están en:\n" + rejected;
    }
    if (!result.problem.empty()) {
        status += " ⚠️ " + QString::fromStdString(result.problem);
        text += "\n⚠️ " + QString::fromStdString(result.problem);
    }
    const std::vector<Contact> worth = leads_to_read_sites_of(result.added);
    if (!worth.empty()) {
        // The button is only ever shown here, and only when some added lead has a web site and no
        // email.
        btn_leer_sitios_->show();
        text += QString("\n%1 tienen web y no email: «Leer los sitios web de los importados» los completa.")
                    .arg(worth.size());
    }
    update_status_safe(status);
    dialogs().info(IMPORT_TITLE, text);
}

// Same pattern as importar_leads, but in one run: there is no column step for a list of numbers.
void App::importar_no_contactar() {
    if (run_active())
        return;
    const QString path = dialogs().open_file(NUMBERS_TITLE, "Listas (*.csv *.xlsx *.txt);;Todos los archivos (*)");
    if (path.isEmpty())
        return;
    const std::filesystem::path file = file_path(path);
    update_status_safe("🚫 Leyendo " + QFileInfo(path).fileName() + "...");
    run_->start_with_epilogue([this, file](const StopToken& stop) -> BackgroundRun::AfterEnd {
        try {
            const SuppressImportResult result =
                import_numbers_not_to_contact(file, suppress(), stop, [this](double f) { update_progress_safe(f); });
            return [this, result] {
                refresh_tree();
                QString text = QString::fromStdString(result.summary()) + ".";
                if (result.stopped)
                    text = "⏹ Importación detenida: " + text;
                if (!result.problem.empty())
                    text += " ⚠️ " + QString::fromStdString(result.problem);
                update_status_safe("🚫 Números a no contactar: " + text);
                dialogs().info(NUMBERS_TITLE, "Números a no contactar: " + text);
            };
        } catch (const TableFileError& e) {
            return [this, text = QString::fromUtf8(e.what())] {
                update_status_safe("❌ No se importó ningún número: " + text);
                dialogs().error(NUMBERS_TITLE, "No se pudo importar el archivo:\n" + text);
            };
        }
    });
}

void App::leer_sitios_importados() {
    if (run_active())
        return;
    // A set, so that each contact is checked against the imported phones in constant time.
    const std::unordered_set<std::string> imported(imported_phones_.begin(), imported_phones_.end());
    std::vector<Contact> leads = contacts.snapshot();
    // Works on current contacts, not on the import result: a lead deleted or completed since then
    // is left out.
    std::erase_if(leads, [&](const Contact& c) { return !imported.contains(c.telefono); });
    leads = leads_to_read_sites_of(leads);
    if (leads.empty()) {
        dialogs().info(SITES_TITLE, "Ningún lead importado tiene web sin email para leer.");
        return;
    }
    // The scraping settings are read here, on this thread, and copied into the worker's capture.
    const PlacesConfig cfg = places_config();
    ScrapeOptions options;
    options.timeout_s = cfg.scrape_timeout_s;
    options.total_timeout_s = cfg.scrape_total_timeout_s;
    options.max_body_bytes = cfg.scrape_max_body_bytes;
    options.allow_local = cfg.scrape_allow_local;
    const int concurrency = cfg.scrape_concurrency;
    update_status_safe(QString("🌐 Leyendo %1 sitios web...").arg(leads.size()));
    run_->start_with_epilogue(
        [this, leads = std::move(leads), options, concurrency](const StopToken& stop) -> BackgroundRun::AfterEnd {
            const SiteCompletionResult result = complete_from_sites(
                leads, contacts, options, concurrency, stop, [this](std::size_t done, std::size_t total) {
                    update_progress_safe(static_cast<double>(done) / static_cast<double>(total));
                    update_status_safe(QString("🌐 Sitios leídos: %1 de %2...").arg(done).arg(total));
                });
            // Unlike the imports, the outcome goes only to the status line, with no dialog.
            return [this, result, total = leads.size()] {
                refresh_tree();
                QString text = QString("%1 de %2 sitios leídos, %3 leads completados.")
                                   .arg(result.read)
                                   .arg(total)
                                   .arg(result.completed);
                // The prefix shows whether the user stopped the reading before every site was
                // read.
                text = (result.stopped ? "⏹ Lectura detenida: " : "🌐 ") + text;
                if (!result.problem.empty())
                    text += " ⚠️ " + QString::fromStdString(result.problem);
                update_status_safe(text);
            };
        });
}

}  // namespace korvante
