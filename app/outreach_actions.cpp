// Contacting leads ("Abrir Chat", "🚀 Enviar en Lote").


#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "app/app.h"
#include "app/background_run.h"
#include "app/message_panel.h"
#include "app/run_announcer.h"
#include "app/search_form.h"
#include "outreach/batch_params.h"
#include "outreach/outreach.h"
#include "outreach/pacing.h"
#include "base/text_trim.h"
#include "records/kpi_stats.h"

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

// The first half of a single send runs on the UI thread: it asks and warns at once.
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
    void attachment_unavailable() override { app_.msg_panel_->check_attachment(); }
    void activity_logged() override { app_.refresh_dashboard(); }
    void lead_status_changed(const std::string& phone, const LeadStatus& status) override {
        app_.keep_lead_status(phone, status);
    }

private:
    App& app_;
};

// A batch, and the rest of a single send, work on a worker thread: everything they show is
// posted, and they never wait for an answer.
class App::PostedOutreachUi : public OutreachUi {
public:
    // `say_progress`: the status that follows each step of the progress bar (where a batch
    // is) is also said to screen readers, politely and at most once per gap.
    explicit PostedOutreachUi(App& app, bool say_progress = false) : app_(app), say_progress_(say_progress) {}
    void status(const std::string& text) override {
        app_.update_status_safe(q(text));
        if (std::exchange(after_step_, false)) {
            app_.post([a = &app_, t = q(text)] {
                a->status_announcer_->announce_at_most_every(t, a->options_.progress_announce_gap);
            });
        }
    }
    void progress(double value) override {
        app_.update_progress_safe(value);
        after_step_ = say_progress_;
    }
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
    void attachment_unavailable() override {
        app_.post([a = &app_] { a->msg_panel_->check_attachment(); });
    }
    // Each chat of a batch shows on the dashboard as it is logged, not only at the end.
    void activity_logged() override {
        app_.post([a = &app_] { a->refresh_dashboard(); });
    }
    void lead_status_changed(const std::string& phone, const LeadStatus& status) override {
        app_.post([a = &app_, phone, status] { a->keep_lead_status(phone, status); });
    }

private:
    App& app_;
    bool say_progress_;
    bool after_step_ = false;
};

void App::send_single(const QString& phone) {
    // One single send at a time; its button is shown disabled meanwhile.
    if (send_run_->running()) return;
    // The questions are asked here, on the UI thread; the chat, the waits and the keys go to
    // a worker, so the window repaints and serves the clipboard while they run.
    DirectOutreachUi direct(*this);
    // The label shows a chosen file that has gone since; the send itself attaches nothing then.
    msg_panel_->check_attachment();
    std::optional<SingleSend> send =
        prepare_single_send(*outreach_, direct, phone.toStdString(), msg_panel_->message_text().toStdString());
    if (!send) return;
    // The opt-out line goes with every message; the template is kept with the lead.
    send->text = with_message_footer(send->text, settings_.pie_mensaje.toStdString());
    send->plantilla = current_template_name();
    // The team's claim is made on the worker too: the server may take seconds to answer, and
    // "⏹ Detener" or closing the window cuts the wait short.
    send_run_->start_with_epilogue([this, send = std::move(*send), auto_send = search_form_->auto_send()](
                                       const StopToken& stop) mutable -> BackgroundRun::AfterEnd {
        PostedOutreachUi posted(*this);
        const SingleClaim claim = claim_single_send(*outreach_, posted, send, stop);
        if (claim == SingleClaim::Refused) return {};
        // The question waits for the buttons to come back, then the chat gets a run of its own.
        if (claim == SingleClaim::AskFirst) return [this, send, auto_send] { deliver_after_claim(send, auto_send); };
        deliver_single_send(*outreach_, posted, send, auto_send, stop);
        return {};
    });
}

void App::deliver_after_claim(const SingleSend& send, bool auto_send) {
    if (!dialogs().ask_yes_no("Ya contactado", q(team_contacted_question(send)))) {
        give_back_single_send(*outreach_, send);
        return;
    }
    const bool started = send_run_->start([this, send, auto_send](const StopToken& stop) {
        PostedOutreachUi posted(*this);
        deliver_single_send(*outreach_, posted, send, auto_send, stop);
    });
    // Not while another single send runs (it started while the question was open).
    if (!started) give_back_single_send(*outreach_, send);
}

std::pair<double, int> App::_get_batch_params() const {
    return search_form_->batch_params();
}

void App::batch_send_all() {
    if (run_active()) return;
    std::vector<Contact> leads = contacts.snapshot();
    if (leads.empty()) {
        dialogs().info("Vacio", "No hay contactos cargados.");
        return;
    }
    // Those who asked not to be written to again are never in a batch: left out here as the
    // window knows them, and asked of the store again before each chat, on the batch's worker.
    const std::size_t do_not_contact = std::erase_if(leads, [&](const Contact& c) {
        const auto it = statuses_.find(c.telefono);
        return it != statuses_.end() && it->second.stage == Stage::NoContactar;
    });
    const QString do_not_contact_note =
        do_not_contact == 0 ? QString()
                            : QString(" | %1 omitidos por «No contactar»").arg(do_not_contact);
    const auto [delay, limit] = _get_batch_params();
    const TemplateMap& stored = templates();
    const auto primer = stored.find("Primer Contacto");
    BatchSnapshot batch;
    const std::string box_text = msg_panel_->message_text().toStdString();
    batch.message = with_message_footer(batch_message(box_text, primer != stored.end() ? &primer->second : nullptr),
                                        settings_.pie_mensaje.toStdString());
    batch.plantilla = trim_text(box_text).empty() ? std::string("Primer Contacto") : current_template_name();
    batch.delay_s = delay;
    std::size_t fixed_left_out = 0;
    // The whole list goes to the batch, which stops at `limit` chats: leads the team contacted
    // are only found out on the way, at their claims, and must not use up the limit.
    batch.a_procesar = batch_candidates(leads, suppress(), std::numeric_limits<int>::max(), settings_.skip_fixed_lines,
                                        &fixed_left_out);
    batch.limit = static_cast<std::size_t>(std::max(limit, 0));
    if (batch.a_procesar.empty()) {
        dialogs().info("Lote listo", "No hay prospectos nuevos en la lista. Se omiten los que ya enviaste mensajes." +
                                         fixed_lines_note(settings_.skip_fixed_lines, fixed_left_out, "\n") +
                                         (do_not_contact == 0 ? QString()
                                                              : QString("\n%1 omitidos por «No contactar».")
                                                                    .arg(do_not_contact)));
        return;
    }
    batch.auto_send = search_form_->auto_send();

    const PacingSettings pacing = settings_.pacing();
    // One reading of the clock for the hours and the day's count, as before each chat.
    const LocalMoment moment = outreach_->now();
    if (pacing.hours && !pacing.hours->contains(moment.minute_of_day)) {
        const QString hours = q(pacing.hours->text());
        dialogs().info("Fuera de horario", "Los lotes se envían de " + hours + ". Podrás empezar este lote a las " +
                                               hours.left(5) + ".");
        return;
    }
    batch.jitter = pacing.jitter;
    batch.daily_cap = pacing.daily_cap;
    batch.hours = pacing.hours;
    if (batch.daily_cap > 0) {
        int opened_today = 0;
        try {
            opened_today = count_sent_today(workspace().kpi_file(), moment.date);
        } catch (const std::exception& e) {
            dialogs().error("Límite diario",
                            QString("No se pudo saber cuántos chats se abrieron hoy, así que el lote no empieza: el "
                                    "límite diario no se podría respetar.\n%1")
                                .arg(q(e.what())));
            return;
        }
        if (opened_today >= batch.daily_cap) {
            dialogs().info("Límite diario", QString("Hoy ya se abrieron %1 chats y el límite diario es %2. WhatsApp "
                                                    "suspende cuentas que abren demasiados chats nuevos en un día: "
                                                    "el lote puede seguir mañana.")
                                                .arg(opened_today)
                                                .arg(batch.daily_cap));
            return;
        }
    }
    // A file chosen and since moved or deleted would leave the clipboard's old contents to be
    // pasted: the batch does not start without it.
    if (batch.auto_send && !msg_panel_->check_attachment()) {
        dialogs().error("Adjunto", QString("No se encuentra el archivo adjunto «%1». Elegilo de nuevo o quitá el "
                                           "adjunto antes de enviar el lote.")
                                       .arg(msg_panel_->attachment_name()));
        return;
    }

    update_progress_safe(0);
    QString start = QString("🚀 Iniciando Lote: %1 contactos | %2s delay")
                        .arg(std::min(batch.a_procesar.size(), batch.limit))
                        .arg(q(format_delay(delay)));
    // The pause varies, and the user should know that it does.
    if (batch.jitter > 0) start += QString(" (±%1% al azar)").arg(std::lround(batch.jitter * 100));
    update_status_safe(start + "..." + fixed_lines_note(settings_.skip_fixed_lines, fixed_left_out, " | ") +
                       do_not_contact_note);
    if (batch.auto_send && !keyboard_->available()) {
        // Refused before any chat: the buttons come back once the user has closed the error.
        set_run_buttons_enabled(false);
        dialogs().error("Error", q(auto_send_unavailable_text(*keyboard_)));
        set_run_buttons_enabled(true);
        return;
    }
    status_announcer_->reset_gap();
    run_->start_with_epilogue([this, batch = std::move(batch)](const StopToken& stop) -> BackgroundRun::AfterEnd {
        PostedOutreachUi ui(*this, true);
        const std::string summary = run_batch(*outreach_, ui, batch, stop);
        if (summary.empty()) return {};
        // Shown once the buttons are back and the progress bar is empty.
        return [this, text = q(summary)] { dialogs().warning("Aviso", text); };
    });
}

}  // namespace korvante
