#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "outreach/auto_send.h"
#include "outreach/desktop.h"
#include "outreach/pacing.h"
#include "records/contact_table.h"
#include "records/lead_store.h"
#include "base/stop_token.h"
#include "records/suppress_list.h"

namespace korvante {

// The numbers that sends of this program are working on, or that a running batch is still to
// send to: no number gets two chats at once from a batch and "Abrir Chat" side by side.
class SendsInFlight {
public:
    // False when the number is taken already.
    bool take(const std::string& phone);
    void give_back(const std::string& phone);

private:
    std::mutex mutex_;
    std::unordered_set<std::string> phones_;
};

// Everything a send touches, owned by the window and shared by the single send (UI thread)
// and the batch (its worker).
struct OutreachContext {
    ContactTable& contacts;
    SuppressionSet& suppress;
    Guarded<std::string>& city_for_log;
    Guarded<std::string>& attachment_path;
    std::filesystem::path kpi_file;
    BrowserLauncher& browser;
    FileClipboard& clipboard;
    KeyboardAutomation& keyboard;
    AutoSendTiming timing;
    // Not read by the sends any more: a chat the suppression file cannot record is said at
    // every single send and ends a batch. The field keeps its place among those given in order.
    std::atomic<bool>& suppress_failure_reported;
    std::atomic<bool>& log_failure_reported;
    // Chats a day, single and batch together; past it a single send asks first. 0: no cap.
    int daily_cap = 0;
    // Where the leads are kept. In team mode every chat is claimed there before it opens, and
    // the activity rows go to the team as well. Null: no store (a team of one).
    LeadStore* store = nullptr;
    // The local date and time, read before each chat of a batch; tests bring their own clock.
    std::function<LocalMoment()> now = local_moment_now;
    std::shared_ptr<SendsInFlight> in_flight = std::make_shared<SendsInFlight>();
    // A chat's stage ("Contactado") that could not be kept is reported once per run.
    std::shared_ptr<std::atomic<bool>> stage_failure_reported = std::make_shared<std::atomic<bool>>(false);
};

// What a send shows. The single send runs on the UI thread and shows things at once; the
// batch's implementation posts them.
class OutreachUi {
public:
    virtual ~OutreachUi() = default;
    virtual void status(const std::string& text) = 0;
    virtual void progress(double value) = 0;
    virtual void refresh_list() = 0;
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
    virtual void info(const std::string& title, const std::string& text) = 0;
    virtual void warning(const std::string& title, const std::string& text) = 0;
    virtual void error(const std::string& title, const std::string& text) = 0;
    // A send found the chosen attachment gone or unreadable: the attachment label says so.
    virtual void attachment_unavailable() {}
    // A chat, or a failure to open one, was written to the activity log.
    virtual void activity_logged() {}
    // A chat changed the lead's stage, notes or template as the store now keeps them.
    virtual void lead_status_changed(const std::string& phone, const LeadStatus& status) {
        (void)phone;
        (void)status;
    }
};

// A single send that has passed its questions and is ready to go out.
// Its number is held in the context's `in_flight` until deliver_single_send ends.
struct SingleSend {
    Contact lead;
    std::string text;  // the message box's text, trimmed, not yet personalised
    // The number was in the suppression list, and the user chose to write again.
    bool contacted = false;
    // The team's claims made by this send (the lead's identity, the number chatted): only
    // these are given back when the chat does not open. A business contacted before keeps its
    // claims whatever happens now.
    std::vector<std::string> fresh_claims;
    // Where the chat goes (chat_number); the lead's phone when empty.
    std::string chat_to;
    // The message template the chat goes out with, kept with the lead for the reply rates.
    std::string plantilla = {};
};

// The text a business says "stop" with, after every message: `footer` (trimmed) on a line of
// its own below `text`; `text` as it is when there is none.
std::string with_message_footer(const std::string& text, const std::string& footer);

// Why a send refuses a business that asked not to be written to again.
inline constexpr const char* DO_NOT_CONTACT_TEXT = "Pidió no ser contactado";

// The first half of "Abrir Chat", on the UI thread: looks the lead up, asks before contacting
// a number again, refuses an empty message. `message` is the whole text of the message box.
// nullopt when the send ends here. Never waits for the team's server: claim_single_send does.
std::optional<SingleSend> prepare_single_send(OutreachContext& ctx, OutreachUi& ui, const std::string& phone,
                                              const std::string& message);

// What the team's server said to a single send's claim.
enum class SingleClaim {
    Go,        // the chat may open
    AskFirst,  // another desktop contacted the business: the user decides (UI thread), then
               // deliver_single_send, or give_back_single_send
    Refused,   // no claim (the user was told why): the send ends, its number is given back
};

// The team's claim for a prepared single send, on its worker: the server may take seconds.
// A number that asked not to be contacted (or one the store cannot tell of) is refused here,
// before any claim. Sets `send.fresh_claims`. Throws StopRequested when stopped meanwhile (the number is given
// back then).
SingleClaim claim_single_send(OutreachContext& ctx, OutreachUi& ui, SingleSend& send, const StopToken& stop);

// A prepared single send that ends without its chat: its number is free for other sends, and
// the claims it made are given back.
void give_back_single_send(OutreachContext& ctx, const SingleSend& send);

// The question of SingleClaim::AskFirst.
std::string team_contacted_question(const SingleSend& send);

// The second half, on a worker, so that the window stays live (and serves the clipboard)
// during the waits: opens the chat, runs the auto-send sequence when `auto_send` ("Auto
// Mensaje" ticked), records the lead as contacted, and gives its number back to `in_flight`.
// Throws StopRequested when stopped.
void deliver_single_send(OutreachContext& ctx, OutreachUi& ui, const SingleSend& send, bool auto_send,
                         const StopToken& stop);

// Both halves on the calling thread.
void send_single(OutreachContext& ctx, OutreachUi& ui, const std::string& phone, const std::string& message,
                 bool auto_send, const StopToken& stop);

// A batch fixed when it starts.
struct BatchSnapshot {
    std::string message;  // the template text, not yet personalised
    double delay_s = 5.0;
    // The candidates in sending order; the batch goes down it until it has tried `limit`
    // chats, skipping on the way those it may not open.
    std::vector<Contact> a_procesar;
    bool auto_send = false;
    // Each pause varies at random by up to this fraction of `delay_s`; 0 keeps it fixed.
    double jitter = 0.0;
    // Before each chat the batch reads today's chats from the log (the date of that moment,
    // so a batch that runs past midnight starts the new day's count) and ends at this many
    // (0: no cap). A log it cannot read ends it too: the cap is never assumed to be met.
    int daily_cap = 0;
    // Checked before each chat as well: a batch ends when its hours do.
    std::optional<SendingHours> hours = std::nullopt;
    // The message template, kept with each lead contacted.
    std::string plantilla = {};
    // "Límite x tanda": chats the batch tries to open at most; 0: a chat for every candidate.
    std::size_t limit = 0;
};

// The leads a batch contacts: not yet contacted (neither their phone nor their site's WhatsApp
// in the set), in the list's order, at most `limit`. With `skip_fixed_lines`, leads whose number
// was given as a fixed line and whose site gives no WhatsApp are left out as well, and
// `fixed_left_out` receives how many of the uncontacted ones that were.
std::vector<Contact> batch_candidates(const std::vector<Contact>& leads, const SuppressionSet& suppress, int limit,
                                      bool skip_fixed_lines = false, std::size_t* fixed_left_out = nullptr);

// The batch's message: the box's text trimmed, else the "Primer Contacto" template as it is,
// else "Hola!".
std::string batch_message(const std::string& box_text, const std::string* primer_contacto);

// The leads of a batch that did not go as planned, each list in sending order.
struct BatchFailures {
    // The chat did not open: logged "lote_fallo", tried again by a later batch.
    std::vector<std::string> not_opened;
    // The chat opened but the automatic send did not complete (the keys were held back or
    // failed): logged "lote_fallo", not recorded as contacted, tried again by a later batch
    // (in team mode the chat keeps its claim, so a later batch of this desktop leaves it to
    // the user: see `claims_kept`).
    std::vector<std::string> not_sent;
    // The chat opened and the number is recorded as contacted, but its log row is missing.
    std::vector<std::string> not_logged;
    // Claimed by another desktop of the team first: left out, never contacted twice.
    std::vector<std::string> by_team;
    // Claimed by this desktop in an earlier chat (the team's server remembers it): left out.
    std::vector<std::string> by_this_desktop = {};
    // Asked not to be contacted ("No contactar", set here or by the team since the batch began).
    std::vector<std::string> do_not_contact = {};
    // The team's server went away: the batch stopped here, with this text.
    std::string stopped_by;
    // Team mode: a chat that opened keeps its claim, so the pending ones are not retried by a
    // later batch.
    bool claims_kept = false;
};

// The warning shown after a batch: one part per kind of failure; "" when nothing failed.
std::string batch_failure_summary(const BatchFailures& failures);

// Why a batch with auto-send is refused before any chat, `keyboard` being unavailable.
std::string auto_send_unavailable_text(const KeyboardAutomation& keyboard);

// Works through the batch on the calling (worker) thread. Returns the failure summary to
// show once the run has ended ("" when nothing failed). Throws StopRequested when stopped.
std::string run_batch(OutreachContext& ctx, OutreachUi& ui, const BatchSnapshot& batch, const StopToken& stop);

}  // namespace korvante
