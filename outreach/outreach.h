#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "outreach/auto_send.h"
#include "outreach/desktop.h"
#include "records/contact_table.h"
#include "records/stop_token.h"
#include "records/suppress_list.h"

namespace korvante {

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
    // A suppression file that cannot be written is reported once per run of the program:
    // without it the contacted numbers are forgotten at the next start.
    std::atomic<bool>& suppress_failure_reported;
    std::atomic<bool>& log_failure_reported;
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
};

// "Abrir Chat" on a lead card. `message` is the whole text of the message box; `auto_send`
// whether "Auto Mensaje" is ticked. Runs on the UI thread, its waits included.
void send_single(OutreachContext& ctx, OutreachUi& ui, const std::string& phone, const std::string& message,
                 bool auto_send, const StopToken& stop);

// A batch fixed when it starts.
struct BatchSnapshot {
    std::string message;  // the template text, not yet personalised
    double delay_s = 5.0;
    std::vector<Contact> a_procesar;
    bool auto_send = false;
};

// The leads a batch contacts: not yet contacted, in the list's order, at most `limit`. With
// `skip_fixed_lines`, leads whose number was given as a fixed line are left out as well, and
// `fixed_left_out` receives how many of the uncontacted ones that were.
std::vector<Contact> batch_candidates(const std::vector<Contact>& leads, const SuppressionSet& suppress, int limit,
                                      bool skip_fixed_lines = false, std::size_t* fixed_left_out = nullptr);

// The batch's message: the box's text trimmed, else the "Primer Contacto" template as it is,
// else "Hola!".
std::string batch_message(const std::string& box_text, const std::string* primer_contacto);

// Works through the batch on the calling (worker) thread. Returns the failure summary to
// show once the run has ended ("" when nothing failed). Throws StopRequested when stopped.
std::string run_batch(OutreachContext& ctx, OutreachUi& ui, const BatchSnapshot& batch, const StopToken& stop);

}  // namespace korvante
