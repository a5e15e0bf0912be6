#pragma once

#include <optional>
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
// and its title is WhatsApp's own, in any case: "WhatsApp" (the desktop app) or a browser on
// WhatsApp Web ("WhatsApp Web", "(3) WhatsApp — Mozilla Firefox"), not a title that merely
// names it further on.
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

// The chosen attachment could not be put on the clipboard: it is gone, cannot be read, or the
// clipboard refused it. No key was pressed, so nothing the clipboard held before (a password,
// an account number copied earlier) can reach the chat.
class AttachmentUnavailable : public KeysWithheld {
public:
    AttachmentUnavailable(const std::string& text, std::string file_name)
        : KeysWithheld(text, false), file_name_(std::move(file_name)) {}
    // The file's name without its folder, as the attachment label shows it.
    const std::string& file_name() const { return file_name_; }

private:
    std::string file_name_;
};

// Why the file at `file_path` cannot be attached ("ya no está", "no se puede leer"), or
// nullopt when it is a regular file this program can read.
std::optional<std::string> attachment_problem(const std::string& file_path);

// True when the clipboard now holds the file; false when nothing readable exists at the path
// (the clipboard is left untouched) or the copy failed. Never throws.
bool copy_file_to_clipboard(FileClipboard& clipboard, const std::string& file_path);

// Completes a send in the chat just opened: waits for it to load, pastes the attachment when
// one is chosen, presses Enter. Right before Ctrl+V and before Enter the focused window is
// checked: keys go only into WhatsApp, never into this program or whatever else came to the
// front (a terminal, another chat), and KeysWithheld is thrown instead. An attachment that
// cannot be put on the clipboard throws AttachmentUnavailable before any key. Throws
// StopRequested when `stop` is raised during a wait; keyboard errors propagate.
void run_auto_send_sequence(KeyboardAutomation& keyboard, FileClipboard& clipboard,
                            const Guarded<std::string>& attachment_path, const AutoSendTiming& timing,
                            const StopToken& stop);

}  // namespace korvante
