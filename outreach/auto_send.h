#pragma once

#include <string>

#include "outreach/desktop.h"
#include "records/contact_table.h"
#include "records/stop_token.h"

namespace korvante {

// The pauses of the auto-send sequence, in seconds; tests shrink them.
struct AutoSendTiming {
    double chat_load_s = 4.0;
    double after_copy_s = 1.0;
    double after_paste_s = 2.0;
};

// True when the clipboard now holds the file; false when nothing exists at the path (the
// clipboard is left untouched) or the copy failed. Never throws.
bool copy_file_to_clipboard(FileClipboard& clipboard, const std::string& file_path);

// Completes a send in the chat just opened: waits for it to load, pastes the attachment when
// one is chosen, presses Enter. Nothing is verified between the steps; a failed copy still
// pastes whatever the clipboard held. Throws StopRequested when `stop` is raised during a wait;
// keyboard errors propagate.
void run_auto_send_sequence(KeyboardAutomation& keyboard, FileClipboard& clipboard,
                            const Guarded<std::string>& attachment_path, const AutoSendTiming& timing,
                            const StopToken& stop);

}  // namespace korvante
