#include "outreach/outreach.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include "outreach/batch_params.h"
#include "outreach/chat_link.h"
#include "outreach/pacing.h"
#include "records/kpi_log.h"
#include "records/kpi_stats.h"
#include "records/lead_order.h"
#include "records/phone_identity.h"
#include "base/text_trim.h"

namespace korvante {

namespace {

// Under Wayland the keys could be sent, but nothing tells which window would get them.
constexpr const char* WAYLAND_HIDES_FOCUS =
    "En Wayland no se puede saber qué ventana tiene el foco del teclado, así que el auto-envío no pulsa ninguna "
    "tecla.";

// Records the lead as contacted: its identity and the number its chat went to, so that a lead
// sharing either is not contacted again. The numbers stay in the set whatever happens, so this
// run skips them; a file that could not take them would forget them at the next start, so the
// reason comes back ("" when they are kept) for the send to stop or warn.
std::string add_to_suppression(OutreachContext& ctx, const Contact& lead, const std::string& chatted) {
    std::vector<std::string> numbers{lead.telefono};
    if (chatted != lead.telefono) numbers.push_back(chatted);
    const auto saved = ctx.suppress.add_and_save(numbers);
    return saved.saved ? std::string() : saved.error;
}

std::string suppress_file_name(const OutreachContext& ctx) { return ctx.suppress.file().filename().string(); }

// Said after every single send whose number could not be kept, never only once.
void warn_not_recorded(OutreachContext& ctx, OutreachUi& ui, const Contact& lead, const std::string& reason) {
    if (reason.empty()) return;
    ui.warning("Filtro", "No se pudo anotar a " + lead.nombre + " como contactado en " + suppress_file_name(ctx) +
                             ": " + reason + ".\nEl archivo conserva los números que ya tenía. Este número queda "
                             "marcado como contactado hasta que cierres el programa, pero se olvidará al volver a "
                             "abrirlo si no se puede guardar antes.");
}

// A row that cannot be appended is reported once per run; the send itself has happened.
// The team's copy is kept first: it waits locally for the server, so it is never lost, and a
// stop cuts its way to the server short.
bool append_kpi(OutreachContext& ctx, OutreachUi& ui, const std::string& accion, const Contact& lead,
                const StopToken& stop) {
    const std::string city = ctx.city_for_log.get();
    if (ctx.store != nullptr) {
        ctx.store->log_team_activity({ActivityRow{kpi_timestamp_now(), city, accion, lead.nombre, lead.telefono, ""}});
        ctx.store->sync(&stop);
    }
    try {
        log_kpi(accion, city, lead.nombre, lead.telefono, "", ctx.kpi_file);
        ui.activity_logged();
        return true;
    } catch (const std::exception& e) {
        if (!ctx.log_failure_reported.exchange(true)) {
            ui.warning("Error", std::string("No se pudo anotar el envío en el registro de actividad.\n") + e.what());
        }
        return false;
    }
}

// The chat opened: the lead is "Contactado" (unless further on already) with its template. A
// store that cannot keep it is reported once per run; the chat itself has happened.
void note_chat(OutreachContext& ctx, OutreachUi& ui, const Contact& lead, const std::string& plantilla) {
    if (ctx.store == nullptr) return;
    try {
        ui.lead_status_changed(lead.telefono, ctx.store->record_chat(lead.telefono, plantilla, kpi_timestamp_now()));
    } catch (const StoreError& e) {
        if (!ctx.stage_failure_reported->exchange(true)) {
            ui.warning("Etapa", "El chat se abrió, pero no se pudo anotar la etapa «Contactado».\n" +
                                    std::string(e.what()));
        }
    }
}

// Whether the business asked not to be written to again. Throws StoreError when that cannot be
// read: a guard that cannot read its list does not let the chat through.
bool asked_not_to_be_contacted(const OutreachContext& ctx, const std::string& phone, const StopToken* stop) {
    return ctx.store != nullptr && ctx.store->do_not_contact(phone, stop);
}

// What a send claimed of the team: the lead's identity and, when its chat goes to another
// number, that number too, so that no desktop reaches the business through either.
struct ChatClaim {
    // Another desktop holds one of the numbers.
    bool taken_by_team = false;
    // This desktop held one of them already: a chat of an earlier run, whatever the
    // suppression file remembers of it.
    bool earlier_own = false;
    // The numbers this send claimed anew: the only ones it may give back.
    std::vector<std::string> fresh;
};

// Throws TeamUnavailable or StoreError as LeadStore::claim does, holding no claim of its own then.
ChatClaim claim_chat(LeadStore& store, const Contact& lead, const std::string& chat_to, const StopToken* stop) {
    ChatClaim result;
    std::vector<std::string> numbers{lead.telefono};
    if (chat_to != lead.telefono) numbers.push_back(chat_to);
    try {
        for (const std::string& number : numbers) {
            Contact claimed = lead;
            claimed.telefono = number;
            const ClaimResult claim = store.claim(claimed, stop);
            if (claim == ClaimResult::Won) result.fresh.push_back(number);
            if (claim == ClaimResult::TakenByTeam) result.taken_by_team = true;
            if (claim == ClaimResult::Renewed) result.earlier_own = true;
        }
    } catch (...) {
        for (const std::string& number : result.fresh) store.release_claim(number);
        throw;
    }
    return result;
}

// The chat of a send that claimed the business did not open: it is free again for the team.
// A claim the send found already held (an earlier chat) is never its to give back.
void release_claims(OutreachContext& ctx, const std::vector<std::string>& fresh_claims) {
    if (ctx.store == nullptr) return;
    for (const std::string& number : fresh_claims) ctx.store->release_claim(number);
}

// Gives a number back to `in_flight` when it goes out of scope, unless kept.
class InFlightHold {
public:
    InFlightHold(SendsInFlight& in_flight, std::string phone) : in_flight_(in_flight), phone_(std::move(phone)) {}
    InFlightHold(const InFlightHold&) = delete;
    InFlightHold& operator=(const InFlightHold&) = delete;
    ~InFlightHold() {
        if (!kept_) in_flight_.give_back(phone_);
    }
    void keep() { kept_ = true; }

private:
    SendsInFlight& in_flight_;
    std::string phone_;
    bool kept_ = false;
};

// A chat with a fixed line usually opens nowhere: the user decides. A lead whose own site gives
// its WhatsApp is chatted there, whatever its phone is.
bool is_fixed_line_chat(const Contact& lead) { return lead.tipo_linea == LineType::Fixed && lead.whatsapp.empty(); }

bool confirm_fixed_line(OutreachUi& ui, const Contact& lead) {
    return !is_fixed_line_chat(lead) ||
           ui.ask_yes_no("Teléfono fijo",
                         "Este número parece un teléfono fijo y puede no tener WhatsApp. ¿Abrir el chat igual?");
}

}  // namespace

std::optional<SingleSend> prepare_single_send(OutreachContext& ctx, OutreachUi& ui, const std::string& phone,
                                              const std::string& message) {
    std::optional<Contact> lead = ctx.contacts.find(phone);
    if (!lead) return std::nullopt;
    if (!ctx.in_flight->take(phone)) {
        ui.status("⏳ " + lead->nombre + " ya está en un envío en curso (el lote en marcha o otro chat): esperá a que "
                  "termine o detené el lote.");
        return std::nullopt;
    }
    InFlightHold hold(*ctx.in_flight, phone);
    const bool contacted = ctx.suppress.contains_lead(*lead);
    if (contacted && !ui.ask_yes_no("Ya contactado", phone + " ya está recontactado. ¿Reenviar de todos modos?")) {
        return std::nullopt;
    }
    if (ctx.daily_cap > 0) {
        std::string question;
        try {
            const int opened = count_sent_today(ctx.kpi_file, ctx.now().date);
            if (opened >= ctx.daily_cap) {
                question = "Hoy ya se abrieron " + std::to_string(opened) + " chats y el límite diario es " +
                           std::to_string(ctx.daily_cap) +
                           ". WhatsApp suspende cuentas que abren demasiados chats nuevos en un día. ¿Abrir este "
                           "chat igual?";
            }
        } catch (const std::exception& e) {
            // Without today's count the cap cannot be checked: the user decides, knowing why.
            question = "No se pudo saber cuántos chats se abrieron hoy, así que no se puede comprobar el límite "
                       "diario de " +
                       std::to_string(ctx.daily_cap) + ".\n" + e.what() + "\n¿Abrir este chat igual?";
        }
        if (!question.empty() && !ui.ask_yes_no("Límite diario", question)) return std::nullopt;
    }
    if (!confirm_fixed_line(ui, *lead)) return std::nullopt;
    // A fixed line reaches WhatsApp only as a WhatsApp Business landline, whose number has no
    // mobile "9": once the user wants the chat, it goes there.
    const std::string chat_to =
        is_fixed_line_chat(*lead) ? landline_chat_number(lead->telefono) : chat_number(*lead);
    std::string text = trim_text(message);
    if (text.empty()) {
        ui.warning("Atención", "El mensaje está vacío.");
        return std::nullopt;
    }
    hold.keep();
    return SingleSend{std::move(*lead), std::move(text), contacted, {}, chat_to};
}

SingleClaim claim_single_send(OutreachContext& ctx, OutreachUi& ui, SingleSend& send, const StopToken& stop) {
    // Claimed last, when nothing but the chat itself is left: a send given up on a question
    // holds no claim.
    if (ctx.store == nullptr) return SingleClaim::Go;
    // Asked with the claim, on the worker: in team mode the server has the last word.
    try {
        if (asked_not_to_be_contacted(ctx, send.lead.telefono, &stop)) {
            give_back_single_send(ctx, send);
            ui.warning("No contactar", send.lead.nombre + ": " + DO_NOT_CONTACT_TEXT + ".");
            return SingleClaim::Refused;
        }
    } catch (const TeamUnavailable& e) {
        give_back_single_send(ctx, send);
        ui.error("Sin conexión", e.what());
        return SingleClaim::Refused;
    } catch (const TeamServerError& e) {
        // The server refused the question: its text says what to do about it.
        give_back_single_send(ctx, send);
        ui.error("Servidor del equipo", "No se abre el chat: " + std::string(e.what()));
        return SingleClaim::Refused;
    } catch (const StoreError& e) {
        // A guard that cannot read its list does not let the chat through.
        give_back_single_send(ctx, send);
        ui.error("No contactar", "No se abre el chat: no se pudo saber si el número pidió no ser contactado. Probá "
                                 "de nuevo en un momento; si otro programa tiene abierto korvante.db, cerralo.\n" +
                                     std::string(e.what()));
        return SingleClaim::Refused;
    } catch (const StopRequested&) {
        give_back_single_send(ctx, send);
        ui.status("⏹ Envío detenido.");
        throw;
    }
    try {
        ChatClaim claim = claim_chat(*ctx.store, send.lead, send.chat_to.empty() ? send.lead.telefono : send.chat_to,
                                     &stop);
        if (!send.contacted) send.fresh_claims = std::move(claim.fresh);
        if (claim.taken_by_team && !send.contacted) return SingleClaim::AskFirst;
        if (!stop.stop_requested()) return SingleClaim::Go;
        // Stopped while the server answered: the chat does not open.
    } catch (const TeamUnavailable& e) {
        give_back_single_send(ctx, send);
        ui.error("Sin conexión", e.what());
        return SingleClaim::Refused;
    } catch (const StoreError& e) {
        // No claim, no chat: the user hears why, whatever the server refused.
        give_back_single_send(ctx, send);
        ui.error("Servidor del equipo", e.what());
        return SingleClaim::Refused;
    } catch (const StopRequested&) {
    }
    give_back_single_send(ctx, send);
    ui.status("⏹ Envío detenido.");
    throw StopRequested{};
}

void give_back_single_send(OutreachContext& ctx, const SingleSend& send) {
    release_claims(ctx, send.fresh_claims);
    ctx.in_flight->give_back(send.lead.telefono);
}

std::string team_contacted_question(const SingleSend& send) {
    return send.lead.telefono + " ya fue contactado por otro escritorio del equipo. ¿Reenviar de todos modos?";
}

std::string with_message_footer(const std::string& text, const std::string& footer) {
    const std::string trimmed = trim_text(footer);
    if (trimmed.empty()) return text;
    return text + "\n\n" + trimmed;
}

void deliver_single_send(OutreachContext& ctx, OutreachUi& ui, const SingleSend& send, bool auto_send,
                         const StopToken& stop) {
    const Contact& lead = send.lead;
    const InFlightHold hold(*ctx.in_flight, lead.telefono);
    const std::string& chat_to = send.chat_to.empty() ? lead.telefono : send.chat_to;
    const std::string personalised = format_personalized_msg(send.text, lead);
    if (!open_whatsapp(ctx.browser, chat_to, personalised)) {
        // A launch cut short by a stop is no failure of the chat.
        if (stop.stop_requested()) {
            release_claims(ctx, send.fresh_claims);
            ui.status("⏹ Envío detenido.");
            throw StopRequested{};
        }
        release_claims(ctx, send.fresh_claims);
        append_kpi(ctx, ui, "fallo_open_sel", lead, stop);
        ui.error("Error", "No pude abrir WhatsApp.");
        return;
    }

    // The chat is open whatever happens to the keys: it counts as contacted, or the next
    // batch would open it again. What the keys could not do is said after the record.
    std::string withheld;
    std::string keystroke_error;
    if (auto_send && ctx.keyboard.available()) {
        try {
            run_auto_send_sequence(ctx.keyboard, ctx.clipboard, ctx.attachment_path, ctx.timing, stop);
        } catch (const KeysWithheld& e) {
            withheld = e.what();
        } catch (const StopRequested&) {
            // Closed while waiting for the chat: it is open in the browser all the same, where
            // the user may still send it.
            warn_not_recorded(ctx, ui, lead, add_to_suppression(ctx, lead, chat_to));
            note_chat(ctx, ui, lead, send.plantilla);
            append_kpi(ctx, ui, "enviado_sel", lead, stop);
            ui.status("⏹ Envío detenido. El chat de " + lead.nombre +
                      " quedó abierto en el navegador y cuenta como contactado.");
            ui.refresh_list();
            throw;
        } catch (const std::exception& e) {
            keystroke_error = e.what();
        }
    } else if (auto_send && ctx.keyboard.unavailable_under_wayland()) {
        ui.warning("Auto Mensaje",
                   std::string(WAYLAND_HIDES_FOCUS) + " El chat quedó abierto: completá el envío a mano en WhatsApp.");
    } else if (auto_send) {
        ui.warning("Error de Librería",
                   "No se detectó la librería de automatización de teclado (XTest en Linux). El auto-envío no "
                   "funcionará.");
    }
    warn_not_recorded(ctx, ui, lead, add_to_suppression(ctx, lead, chat_to));
    note_chat(ctx, ui, lead, send.plantilla);
    append_kpi(ctx, ui, "enviado_sel", lead, stop);
    ui.status("💬 Chat abierto: " + lead.nombre + " | Filtro: " + std::to_string(ctx.suppress.size()));
    ui.refresh_list();
    if (!withheld.empty()) {
        ui.warning("Auto Mensaje", "El chat se abrió, pero no se envió nada automáticamente.\n" + withheld +
                                       "\nCompletá el envío a mano en WhatsApp.");
    } else if (!keystroke_error.empty()) {
        ui.error("Error", "El chat se abrió, pero no se pudo completar el envío automático:\n" + keystroke_error);
    }
}

void send_single(OutreachContext& ctx, OutreachUi& ui, const std::string& phone, const std::string& message,
                 bool auto_send, const StopToken& stop) {
    std::optional<SingleSend> send = prepare_single_send(ctx, ui, phone, message);
    if (!send) return;
    const SingleClaim claim = claim_single_send(ctx, ui, *send, stop);
    if (claim == SingleClaim::Refused) return;
    if (claim == SingleClaim::AskFirst && !ui.ask_yes_no("Ya contactado", team_contacted_question(*send))) {
        give_back_single_send(ctx, *send);
        return;
    }
    deliver_single_send(ctx, ui, *send, auto_send, stop);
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
            if (lead_contacted(numbers, leads[i])) continue;
            if (skip_fixed_lines && is_fixed_line_chat(leads[i])) {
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

std::string batch_failure_summary(const BatchFailures& failures) {
    std::string text = failures.stopped_by;
    for (const std::string& part :
         {failure_summary(failures.not_opened),
          failure_summary(failures.not_sent,
                          failures.claims_kept
                              ? "Pendientes (el chat se abrió, pero no se completó el envío automático; completalo a "
                                "mano en WhatsApp, o con «Abrir Chat» sobre el lead):"
                              : "Pendientes (el chat se abrió, pero no se completó el envío automático; el próximo "
                                "lote los vuelve a intentar):"),
          failure_summary(failures.not_logged,
                          "Contactados, pero sin anotar en el registro de actividad (kpis.csv):"),
          failure_summary(failures.by_team, "Omitidos (ya contactados por el equipo):"),
          failure_summary(failures.by_this_desktop, "Omitidos (ya contactados desde este escritorio):"),
          failure_summary(failures.do_not_contact, "Omitidos (pidieron no ser contactados):")}) {
        if (part.empty()) continue;
        if (!text.empty()) text += "\n\n";
        text += part;
    }
    return text;
}

namespace {

// Thrown when the batch must end before its next chat. Its status is `why`, the count of
// chats sent, then `next`: what the user can do, or when the batch may go on.
struct BatchHalted {
    std::string why;
    std::string next;
};

// The limits that hold before every chat of a batch: the sending hours and the day's cap,
// both read at that moment. A log that cannot be read halts the batch: a guard that cannot
// count does not let chats through.
class PacingGuard {
public:
    PacingGuard(OutreachContext& ctx, const BatchSnapshot& batch) : ctx_(ctx), batch_(batch) {}

    void check() {
        const LocalMoment moment = ctx_.now();
        if (batch_.hours && !batch_.hours->contains(moment.minute_of_day)) {
            const std::string hours = batch_.hours->text();
            throw BatchHalted{"⏸ Lote detenido por el horario de envío (" + hours + ")",
                              " Podés seguirlo a las " + hours.substr(0, 5) + "."};
        }
        if (batch_.daily_cap <= 0) return;
        int opened = 0;
        try {
            opened = count_sent_today(ctx_.kpi_file, moment.date);
        } catch (const std::exception& e) {
            throw BatchHalted{"⛔ Lote detenido: no se pudo leer cuántos chats se abrieron hoy (" +
                                  std::string(e.what()) + ")",
                              " Sin ese dato no se puede respetar el límite diario."};
        }
        if (moment.date != date_) {
            date_ = moment.date;
            read_at_start_of_date_ = opened;
            opened_since_ = 0;
        }
        // A chat whose row could not be written still counts.
        if (std::max(opened, read_at_start_of_date_ + opened_since_) >= batch_.daily_cap) {
            throw BatchHalted{"⛔ Límite diario alcanzado (" + std::to_string(batch_.daily_cap) +
                              " chats abiertos hoy). Lote detenido",
                              ""};
        }
    }

    void chat_opened() { ++opened_since_; }

private:
    OutreachContext& ctx_;
    const BatchSnapshot& batch_;
    std::string date_;
    int read_at_start_of_date_ = 0;
    int opened_since_ = 0;
};

// The body of a batch; the caller reports how it ended.
void work_through_batch(OutreachContext& ctx, OutreachUi& ui, const BatchSnapshot& batch, const StopToken& stop,
                        int& processed, BatchFailures& failures) {
    const std::size_t total = batch.a_procesar.size();
    // The limit counts chats the batch tries to open: a lead skipped on the way (contacted
    // by the team, or meanwhile) leaves its place to the next one of the list.
    const std::size_t goal = batch.limit > 0 ? std::min(batch.limit, total) : total;
    std::size_t tried = 0;
    PacingGuard pacing(ctx, batch);
    PauseDrawer pauses(batch.delay_s, batch.jitter);
    // Every lead the batch expects to reach is its own: "Abrir Chat" on one of them is
    // refused, and one whose single send is under way is skipped here. Those further down the
    // list are taken when the batch gets to them.
    std::vector<std::unique_ptr<InFlightHold>> holds(total);
    const auto hold = [&](std::size_t i) {
        const std::string& phone = batch.a_procesar[i].telefono;
        if (ctx.in_flight->take(phone)) holds[i] = std::make_unique<InFlightHold>(*ctx.in_flight, phone);
    };
    for (std::size_t i = 0; i < goal; ++i) hold(i);
    for (std::size_t i = 0; i < total && tried < goal; ++i) {
        if (stop.stop_requested()) throw StopRequested{};
        if (i >= goal) hold(i);
        const Contact& lead = batch.a_procesar[i];
        // Contacted meanwhile, or being contacted, by a single send beside the batch (or an
        // earlier lead of this batch had the same WhatsApp): never twice.
        bool skipped = holds[i] == nullptr || ctx.suppress.contains_lead(lead);
        // Marked "No contactar" since the batch began, here or by the team.
        if (!skipped) {
            try {
                skipped = asked_not_to_be_contacted(ctx, lead.telefono, &stop);
            } catch (const TeamUnavailable&) {
                throw;
            } catch (const StoreError& e) {
                throw BatchHalted{"⛔ Lote detenido: no se pudo saber si un número pidió no ser contactado (" +
                                      std::string(e.what()) + ")",
                                  " Sin ese dato no se abre ningún chat."};
            }
            if (skipped) failures.do_not_contact.push_back(lead.nombre);
        }
        if (!skipped) pacing.check();
        const std::string chat_to = chat_number(lead);
        // No chat opens without a claim: with the server away the batch stops here.
        std::vector<std::string> fresh_claims;
        if (!skipped && ctx.store != nullptr) {
            ChatClaim claim;
            try {
                claim = claim_chat(*ctx.store, lead, chat_to, &stop);
            } catch (const StoreError&) {
                // A statement cut short by the stop fails as one that timed out would.
                if (stop.stop_requested()) throw StopRequested{};
                throw;
            }
            // A claim this desktop held already is a chat of an earlier run, even when the
            // suppression file lost it: only a single send the user confirms goes again.
            skipped = claim.taken_by_team || claim.earlier_own;
            if (skipped) {
                (claim.taken_by_team ? failures.by_team : failures.by_this_desktop).push_back(lead.nombre);
                release_claims(ctx, claim.fresh);
            } else {
                fresh_claims = std::move(claim.fresh);
            }
            // Told to stop while the server answered: no chat opens after the stop.
            if (stop.stop_requested()) {
                release_claims(ctx, fresh_claims);
                throw StopRequested{};
            }
        }
        if (!skipped) {
            const std::string text = format_personalized_msg(batch.message, lead);
            const bool opened = open_whatsapp(ctx.browser, chat_to, text);
            // A launch cut short by a stop is no failure of that lead's chat.
            if (!opened && stop.stop_requested()) {
                release_claims(ctx, fresh_claims);
                throw StopRequested{};
            }
            bool sent = opened;
            if (opened && batch.auto_send) {
                try {
                    run_auto_send_sequence(ctx.keyboard, ctx.clipboard, ctx.attachment_path, ctx.timing, stop);
                } catch (const StopRequested&) {
                    // Stopped while waiting for the chat: it is open in the browser, where the
                    // user may still send it, so it must not be opened again.
                    warn_not_recorded(ctx, ui, lead, add_to_suppression(ctx, lead, chat_to));
                    note_chat(ctx, ui, lead, batch.plantilla);
                    ++processed;
                    append_kpi(ctx, ui, "lote_open", lead, stop);
                    throw;
                } catch (const AttachmentUnavailable& e) {
                    // Every later lead would meet the same missing file: the batch ends here,
                    // and this lead is left for the next one (its chat is open: the claim stays).
                    failures.not_sent.push_back(lead.nombre);
                    append_kpi(ctx, ui, "lote_fallo", lead, stop);
                    ui.attachment_unavailable();
                    throw BatchHalted{"⛔ Lote detenido: no se pudo adjuntar «" + e.file_name() + "»",
                                      " Elegí el archivo de nuevo o quitá el adjunto."};
                } catch (const std::exception&) {
                    // The message may not have gone out (the keys failed, or were held back
                    // from a window that was not WhatsApp): the lead is not recorded as
                    // contacted, so a later batch tries it again.
                    sent = false;
                    failures.not_sent.push_back(lead.nombre);
                }
            }
            // A chat that opened keeps its claim even when the keys did not finish the send:
            // it is open on this desktop, and no other may start one beside it.
            if (!opened) release_claims(ctx, fresh_claims);
            if (opened) pacing.chat_opened();
            if (sent) {
                const std::string not_recorded = add_to_suppression(ctx, lead, chat_to);
                note_chat(ctx, ui, lead, batch.plantilla);
                ++processed;
                if (!append_kpi(ctx, ui, "lote_open", lead, stop)) failures.not_logged.push_back(lead.nombre);
                // A guard that cannot keep what it needs stops the sends: every later chat
                // would be forgotten at the next start and opened again.
                if (!not_recorded.empty()) {
                    const std::string why = "no se pudo guardar " + suppress_file_name(ctx) + " (" + not_recorded + ")";
                    failures.stopped_by = "Lote detenido: " + why + ". " + lead.nombre +
                                          " queda como contactado solo hasta que cierres el programa; el archivo "
                                          "conserva los números que ya tenía.";
                    throw BatchHalted{"⛔ Lote detenido: " + why,
                                      " El archivo conserva los números que ya tenía: liberá espacio o revisá el "
                                      "archivo antes de seguir."};
                }
            } else {
                if (!opened) failures.not_opened.push_back(lead.nombre);
                append_kpi(ctx, ui, "lote_fallo", lead, stop);
            }
        }
        holds[i].reset();
        if (skipped) {
            ui.status("Enviando... (" + std::to_string(tried) + "/" + std::to_string(goal) + ") | omitido: " +
                      lead.nombre);
            continue;
        }
        ++tried;
        ui.progress(static_cast<double>(tried) / static_cast<double>(goal));
        ui.status("Enviando... (" + std::to_string(tried) + "/" + std::to_string(goal) + ") a " + lead.nombre);
        if (tried == goal || i + 1 == total) continue;
        // Not a pause more than needed when the next chat could not open anyway.
        pacing.check();
        if (stop.wait_for(pauses.next())) throw StopRequested{};
    }
}

}  // namespace

bool SendsInFlight::take(const std::string& phone) {
    const std::lock_guard lock(mutex_);
    return phones_.insert(phone).second;
}

void SendsInFlight::give_back(const std::string& phone) {
    const std::lock_guard lock(mutex_);
    phones_.erase(phone);
}

std::string auto_send_unavailable_text(const KeyboardAutomation& keyboard) {
    if (keyboard.unavailable_under_wayland()) {
        return std::string(WAYLAND_HIDES_FOCUS) +
               " Para usarlo, entrá en una sesión X11; si no, destildá «Auto Mensaje» y enviá cada chat a mano.";
    }
    return "La librería de automatización no está instalada. No se puede usar el Auto-Envío.";
}

std::string run_batch(OutreachContext& ctx, OutreachUi& ui, const BatchSnapshot& batch, const StopToken& stop) {
    int processed = 0;
    BatchFailures failures;
    failures.claims_kept = ctx.store != nullptr && ctx.store->team_mode();
    if (batch.auto_send && !ctx.keyboard.available()) {
        ui.error("Error", auto_send_unavailable_text(ctx.keyboard));
        return {};
    }
    try {
        work_through_batch(ctx, ui, batch, stop, processed, failures);
    } catch (const TeamUnavailable& e) {
        failures.stopped_by = e.what();
        ui.status("⛔ Lote detenido: " + std::string(e.what()) + " Enviados: " + std::to_string(processed) + ".");
        ui.refresh_list();
        return batch_failure_summary(failures);
    } catch (const BatchHalted& halted) {
        ui.status(halted.why + ": " + std::to_string(processed) + " enviados." + halted.next);
        ui.refresh_list();
        return batch_failure_summary(failures);
    } catch (const StopRequested&) {
        // What was sent stays sent; the list shows it.
        ui.status("⏹ Lote detenido: " + std::to_string(processed) + " abiertos, " +
                  std::to_string(failures.not_opened.size() + failures.not_sent.size()) + " fallidos.");
        ui.refresh_list();
        throw;
    }
    ui.status("✅ Lote finalizado: " + std::to_string(processed) + " enviados.");
    ui.refresh_list();
    return batch_failure_summary(failures);
}



}  // namespace korvante
