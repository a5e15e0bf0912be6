// Contacting leads ("Abrir Chat", "🚀 Enviar en Lote") and handing them to a spreadsheet
// ("📊 Excel PRO (Súper VIP)").

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>

#include "app/app.h"
#include "app/background_run.h"
#include "app/message_panel.h"
#include "outreach/batch_params.h"
#include "outreach/outreach.h"
#include "records/xlsx_export.h"

namespace korvante {

namespace {
QString q(const std::string& text) { return QString::fromStdString(text); }

// With "Omitir teléfonos fijos en los lotes" on, a batch says how many leads it left out for it.
QString fixed_lines_note(bool skip_fixed_lines, std::size_t left_out, const QString& separator) {
    if (!skip_fixed_lines) return {};
    return separator + (left_out == 1 ? QStringLiteral("1 teléfono fijo omitido")
                                      : QStringLiteral("%1 teléfonos fijos omitidos").arg(left_out));
}
}  // namespace

// The single send runs on the UI thread: it shows everything at once.
class App::DirectOutreachUi : public OutreachUi {
public:
    explicit DirectOutreachUi(App& app) : app_(app) {}
    void status(const std::string& text) override { app_.update_status_safe(q(text)); }
    void progress(double value) override { app_.update_progress_safe(value); }
    void refresh_list() override { app_.refresh_tree(); }
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        return app_.dialogs().ask_yes_no(q(title), q(text));
    }
    void info(const std::string& title, const std::string& text) override { app_.dialogs().info(q(title), q(text)); }
    void warning(const std::string& title, const std::string& text) override {
        app_.dialogs().warning(q(title), q(text));
    }
    void error(const std::string& title, const std::string& text) override { app_.dialogs().error(q(title), q(text)); }

private:
    App& app_;
};

// The batch works on its own thread: everything it shows is posted, and it never waits for
// an answer.
class App::PostedOutreachUi : public OutreachUi {
public:
    explicit PostedOutreachUi(App& app) : app_(app) {}
    void status(const std::string& text) override { app_.update_status_safe(q(text)); }
    void progress(double value) override { app_.update_progress_safe(value); }
    void refresh_list() override {
        app_.post([a = &app_] { a->refresh_tree(); });
    }
    bool ask_yes_no(const std::string&, const std::string&) override { return false; }
    void info(const std::string& title, const std::string& text) override {
        app_.post([a = &app_, t = q(title), x = q(text)] { a->dialogs().info(t, x); });
    }
    void warning(const std::string& title, const std::string& text) override {
        app_.post([a = &app_, t = q(title), x = q(text)] { a->dialogs().warning(t, x); });
    }
    void error(const std::string& title, const std::string& text) override {
        app_.post([a = &app_, t = q(title), x = q(text)] { a->dialogs().error(t, x); });
    }

private:
    App& app_;
};

void App::send_single(const QString& phone) {
    DirectOutreachUi ui(*this);
    // The window does not answer during the auto-send waits; closing it is handled after.
    StopToken stop;
    korvante::send_single(*outreach_, ui, phone.toStdString(), msg_panel_->message_text().toStdString(),
                          chk_auto_send_->isChecked(), stop);
}

std::pair<double, int> App::_get_batch_params() const {
    return {parse_batch_delay(entry_delay_->text().toStdString()),
            parse_batch_limit(entry_batch_limit_->text().toStdString())};
}

void App::batch_send_all() {
    if (run_->running()) return;
    const std::vector<Contact> leads = contacts.snapshot();
    if (leads.empty()) {
        dialogs().info("Vacio", "No hay contactos cargados.");
        return;
    }
    const auto [delay, limit] = _get_batch_params();
    const TemplateMap& stored = templates();
    const auto primer = stored.find("Primer Contacto");
    BatchSnapshot batch;
    batch.message = batch_message(msg_panel_->message_text().toStdString(),
                                  primer != stored.end() ? &primer->second : nullptr);
    batch.delay_s = delay;
    std::size_t fixed_left_out = 0;
    batch.a_procesar = batch_candidates(leads, suppress(), limit, settings_.skip_fixed_lines, &fixed_left_out);
    if (batch.a_procesar.empty()) {
        dialogs().info("Lote listo", "No hay prospectos nuevos en la lista. Se omiten los que ya enviaste mensajes." +
                                         fixed_lines_note(settings_.skip_fixed_lines, fixed_left_out, "\n"));
        return;
    }
    batch.auto_send = chk_auto_send_->isChecked();

    update_progress_safe(0);
    update_status_safe(QString("🚀 Iniciando Lote: %1 contactos | %2s delay...")
                           .arg(batch.a_procesar.size())
                           .arg(q(format_delay(delay))) +
                       fixed_lines_note(settings_.skip_fixed_lines, fixed_left_out, " | "));
    if (batch.auto_send && !keyboard_->available()) {
        // Refused before any chat: the buttons come back once the user has closed the error.
        set_run_buttons_enabled(false);
        dialogs().error("Error", "La librería de automatización no está instalada. No se puede usar el Auto-Envío.");
        set_run_buttons_enabled(true);
        return;
    }
    run_->start_with_epilogue([this, batch = std::move(batch)](const StopToken& stop) -> BackgroundRun::AfterEnd {
        PostedOutreachUi ui(*this);
        const std::string summary = run_batch(*outreach_, ui, batch, stop);
        if (summary.empty()) return {};
        // Shown once the buttons are back and the progress bar is empty.
        return [this, text = q(summary)] { dialogs().warning("Aviso", text); };
    });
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
    try {
        write_leads_workbook(rows, std::filesystem::path(path.toStdString()));
    } catch (const std::exception& e) {
        dialogs().error("Error", "No se pudo crear el Excel:\n" + QString::fromUtf8(e.what()));
        return;
    }
    dialogs().info("Éxito", "¡Excel Premium generado!\nUbicación: " + path);
}

}  // namespace korvante
