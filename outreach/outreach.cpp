#include "outreach/outreach.h"

#include <exception>
#include <optional>

#include "outreach/batch_params.h"
#include "outreach/chat_link.h"
#include "records/kpi_log.h"
#include "records/lead_order.h"
#include "records/text_trim.h"

namespace korvante {

namespace {

// Records the phone as contacted. A file that cannot be written is reported once per run:
// the phone stays in the set, so this run skips it, but the next start would forget it.
void add_to_suppression(OutreachContext& ctx, OutreachUi& ui, const std::string& phone) {
    const auto saved = ctx.suppress.add_and_save(phone);
    if (!saved.saved && !ctx.suppress_failure_reported.exchange(true)) {
        ui.warning("Filtro", "No se pudo guardar " + ctx.suppress.file().filename().string() + ": " + saved.error +
                                 "\nEl número queda marcado como contactado hasta que cierres el programa, pero se "
                                 "olvidará al volver a abrirlo.");
    }
}

// A row that cannot be appended is reported once per run; the send itself has happened.
bool append_kpi(OutreachContext& ctx, OutreachUi& ui, const std::string& accion, const Contact& lead) {
    try {
        log_kpi(accion, ctx.city_for_log.get(), lead.nombre, lead.telefono, "", ctx.kpi_file);
        return true;
    } catch (const std::exception& e) {
        if (!ctx.log_failure_reported.exchange(true)) {
            ui.warning("Error", std::string("No se pudo anotar el envío en el registro de actividad.\n") + e.what());
        }
        return false;
    }
}

// A chat with a fixed line usually opens nowhere: the user decides.
bool confirm_fixed_line(OutreachUi& ui, const Contact& lead) {
    return lead.tipo_linea != LineType::Fixed ||
           ui.ask_yes_no("Teléfono fijo",
                         "Este número parece un teléfono fijo y puede no tener WhatsApp. ¿Abrir el chat igual?");
}

}  // namespace

void send_single(OutreachContext& ctx, OutreachUi& ui, const std::string& phone, const std::string& message,
                 bool auto_send, const StopToken& stop) {
    const std::optional<Contact> lead = ctx.contacts.find(phone);
    if (!lead) return;
    if (ctx.suppress.contains(phone) &&
        !ui.ask_yes_no("Ya contactado", phone + " ya está recontactado. ¿Reenviar de todos modos?")) {
        return;
    }
    if (!confirm_fixed_line(ui, *lead)) return;
    const std::string text = trim_text(message);
    if (text.empty()) {
        ui.warning("Atención", "El mensaje está vacío.");
        return;
    }
    const std::string personalised = format_personalized_msg(text, *lead);
    if (!open_whatsapp(ctx.browser, phone, personalised)) {
        append_kpi(ctx, ui, "fallo_open_sel", *lead);
        ui.error("Error", "No pude abrir WhatsApp.");
        return;
    }

    std::string keystroke_error;
    if (auto_send && ctx.keyboard.available()) {
        try {
            run_auto_send_sequence(ctx.keyboard, ctx.clipboard, ctx.attachment_path, ctx.timing, stop);
        } catch (const StopRequested&) {
            throw;
        } catch (const std::exception& e) {
            // The chat is open all the same: it counts as contacted, or the next batch would
            // open it again.
            keystroke_error = e.what();
        }
    } else if (auto_send) {
        ui.warning("Error de Librería",
                   "No se detectó la librería de automatización de teclado (XTest en Linux). El auto-envío no "
                   "funcionará.");
    }
    add_to_suppression(ctx, ui, phone);
    append_kpi(ctx, ui, "enviado_sel", *lead);
    ui.status("💬 Chat abierto: " + lead->nombre + " | Filtro: " + std::to_string(ctx.suppress.size()));
    ui.refresh_list();
    if (!keystroke_error.empty()) {
        ui.error("Error", "El chat se abrió, pero no se pudo completar el envío automático:\n" + keystroke_error);
    }
}

std::vector<Contact> batch_candidates(const std::vector<Contact>& leads, const SuppressionSet& suppress, int limit,
                                      bool skip_fixed_lines, std::size_t* fixed_left_out) {
    std::vector<const Contact*> pointers;
    pointers.reserve(leads.size());
    for (const Contact& c : leads) pointers.push_back(&c);
    const std::vector<std::size_t> order = name_order(pointers);
    const auto most = static_cast<std::size_t>(std::max(limit, 0));
    std::vector<Contact> candidates;
    std::size_t fixed = 0;
    suppress.with_numbers([&](const PhoneSet& numbers) {
        for (std::size_t i : order) {
            // The fixed lines are counted through the whole list.
            if (candidates.size() >= most && !skip_fixed_lines) break;
            if (numbers.contains(leads[i].telefono)) continue;
            if (skip_fixed_lines && leads[i].tipo_linea == LineType::Fixed) {
                ++fixed;
            } else if (candidates.size() < most) {
                candidates.push_back(leads[i]);
            }
        }
    });
    if (fixed_left_out != nullptr) *fixed_left_out = fixed;
    return candidates;
}

std::string batch_message(const std::string& box_text, const std::string* primer_contacto) {
    std::string text = trim_text(box_text);
    if (!text.empty()) return text;
    return primer_contacto != nullptr ? *primer_contacto : std::string("Hola!");
}

std::string run_batch(OutreachContext& ctx, OutreachUi& ui, const BatchSnapshot& batch, const StopToken& stop) {
    int processed = 0;
    std::vector<std::string> failed;
    const std::size_t total = batch.a_procesar.size();
    if (batch.auto_send && !ctx.keyboard.available()) {
        ui.error("Error", "La librería de automatización no está instalada. No se puede usar el Auto-Envío.");
        return {};
    }
    for (std::size_t i = 0; i < total; ++i) {
        if (stop.stop_requested()) throw StopRequested{};
        const Contact& lead = batch.a_procesar[i];
        // Contacted meanwhile (a single send beside the batch): never twice.
        const bool skipped = ctx.suppress.contains(lead.telefono);
        if (!skipped) {
            const std::string text = format_personalized_msg(batch.message, lead);
            const bool opened = open_whatsapp(ctx.browser, lead.telefono, text);
            // A launch cut short by closing the window is no failure of that lead's chat.
            if (!opened && stop.stop_requested()) throw StopRequested{};
            bool lead_failed = !opened;
            if (opened) {
                try {
                    if (batch.auto_send)
                        run_auto_send_sequence(ctx.keyboard, ctx.clipboard, ctx.attachment_path, ctx.timing, stop);
                    add_to_suppression(ctx, ui, lead.telefono);
                    if (append_kpi(ctx, ui, "lote_open", lead)) {
                        ++processed;
                    } else {
                        lead_failed = true;
                    }
                } catch (const StopRequested&) {
                    throw;
                } catch (const std::exception&) {
                    // The keystrokes failed: the message may not have gone out, so the lead
                    // is not recorded as contacted and a later batch tries it again.
                    lead_failed = true;
                    append_kpi(ctx, ui, "lote_fallo", lead);
                }
            } else {
                append_kpi(ctx, ui, "lote_fallo", lead);
            }
            if (lead_failed) failed.push_back(lead.nombre);
        }
        ui.progress(static_cast<double>(i + 1) / static_cast<double>(total));
        ui.status("Enviando... (" + std::to_string(i + 1) + "/" + std::to_string(total) + ") a " + lead.nombre);
        if (!skipped && i + 1 < total && stop.wait_for(batch.delay_s)) throw StopRequested{};
    }
    ui.status("✅ Lote finalizado: " + std::to_string(processed) + " enviados.");
    ui.refresh_list();
    return failure_summary(failed);
}

}  // namespace korvante
