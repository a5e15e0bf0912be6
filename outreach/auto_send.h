#pragma once

#include <stdexcept>
#include <string>

#include "outreach/desktop.h"
#include "records/contact_table.h"
#include "base/stop_token.h"

namespace korvante {

// The pauses of the auto-send sequence, in seconds; tests shrink them.
struct AutoSendTiming {
    double chat_load_s = 4.0;
    double after_copy_s = 1.0;
    double after_paste_s = 2.0;
};

// True for a window that keys may go to: the desktop named it, it belongs to another program,
// and its title says WhatsApp (a browser tab of WhatsApp Web, or the desktop app), in any case.
bool is_whatsapp_window(const FocusedWindow& window);

// A keystroke held back because the focused window was not WhatsApp's. The text says what
// the user still has to do by hand.
class KeysWithheld : public std::runtime_error {
public:
    KeysWithheld(const std::string& text, bool pasted) : std::runtime_error(text), pasted_(pasted) {}
    // Ctrl+V had already gone out when Enter was held back.
    bool pasted() const { return pasted_; }

private:
    bool pasted_;
};

// True when the clipboard now holds the file; false when nothing exists at the path (the
// clipboard is left untouched) or the copy failed. Never throws.
bool copy_file_to_clipboard(FileClipboard& clipboard, const std::string& file_path);

// Completes a send in the chat just opened: waits for it to load, pastes the attachment when
// one is chosen, presses Enter. Right before Ctrl+V and before Enter the focused window is
// checked: keys go only into WhatsApp, never into this program or whatever else came to the
// front (a terminal, another chat), and KeysWithheld is thrown instead. A failed copy still
// pastes whatever the clipboard held. Throws StopRequested when `stop` is raised during a
// wait; keyboard errors propagate.
void run_auto_send_sequence(KeyboardAutomation& keyboard, FileClipboard& clipboard,
                            const Guarded<std::string>& attachment_path, const AutoSendTiming& timing,
                            const StopToken& stop);

}  // namespace korvante
