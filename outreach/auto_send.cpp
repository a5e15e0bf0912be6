#include "outreach/auto_send.h"

#include <filesystem>
#include <system_error>

namespace korvante {

namespace {

void pause(const StopToken& stop, double seconds) {
    if (stop.wait_for(seconds))
        throw StopRequested{};
}

}  // namespace

bool copy_file_to_clipboard(FileClipboard& clipboard, const std::string& file_path) {
    try {
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::path(file_path), error))
            return false;
        return clipboard.copy_file(file_path);
    } catch (...) {
        return false;
    }
}

void run_auto_send_sequence(KeyboardAutomation& keyboard, FileClipboard& clipboard,
                            const Guarded<std::string>& attachment_path, const AutoSendTiming& timing,
                            const StopToken& stop) {
    pause(stop, timing.chat_load_s);
    // Read once, after the chat has loaded: an attachment chosen meanwhile already counts, and
    // the lock is not held across the copy, the pauses or the keystrokes.
    const std::string attachment = attachment_path.get();
    if (!attachment.empty()) {
        copy_file_to_clipboard(clipboard, attachment);
        pause(stop, timing.after_copy_s);
        keyboard.paste_chord();
        pause(stop, timing.after_paste_s);
    }
    keyboard.press_enter();
}

}  // namespace korvante
