#include "outreach/auto_send.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace korvante {

namespace {

void pause(const StopToken& stop, double seconds) {
    if (stop.wait_for(seconds))
        throw StopRequested{};
}

// "WhatsApp" begins the title, after an unread counter "(N) " if there is one, as a word of its
// own: the desktop app ("WhatsApp") or a browser on WhatsApp Web ("(3) WhatsApp — Mozilla
// Firefox"). A file or a page that only names it ("notas WhatsApp.txt - Mousepad") belongs to
// another program, where Enter would do something else.
bool starts_with_whatsapp(std::string_view title) {
    if (title.starts_with('(')) {
        const auto close = title.find(") ");
        if (close == std::string_view::npos)
            return false;
        const std::string_view unread = title.substr(1, close - 1);
        if (unread.empty() || !std::all_of(unread.begin(), unread.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        title.remove_prefix(close + 2);
    }
    constexpr std::string_view word = "whatsapp";
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (title.size() < word.size() ||
        !std::equal(word.begin(), word.end(), title.begin(), [&](char w, char t) { return w == lower(t); })) {
        return false;
    }
    return title.size() == word.size() || title[word.size()] == ' ';
}

std::string why_not_whatsapp(const FocusedWindow& window) {
    if (!window.known) {
        switch (window.why_unknown) {
            case FocusUnknown::not_active_window:
                return "El foco del teclado no estaba en la ventana activa y no se sabía adónde iban a ir las teclas";
            case FocusUnknown::keyboard_grabbed:
                return "Otro programa tenía tomado el teclado (un menú abierto o la pantalla bloqueada)";
            case FocusUnknown::wayland:
                return "En Wayland no se puede saber qué ventana tiene el foco del teclado";
            case FocusUnknown::unclear:
                break;
        }
        return "No se pudo saber qué ventana tenía el foco del teclado";
    }
    if (window.ours)
        return "La ventana con el foco era de este programa, no de WhatsApp";
    return "La ventana con el foco no era la de WhatsApp (" +
           (window.title.empty() ? std::string("una ventana sin título") : "«" + window.title + "»") + ")";
}

// `held_back`: what did not happen, for the text of the refusal.
void require_whatsapp_focus(KeyboardAutomation& keyboard, bool pasted, const char* held_back) {
    const FocusedWindow window = keyboard.focused_window();
    if (is_whatsapp_window(window)) return;
    throw KeysWithheld(why_not_whatsapp(window) + ": " + held_back, pasted);
}

}  // namespace

bool is_whatsapp_window(const FocusedWindow& window) {
    return window.known && !window.ours && starts_with_whatsapp(window.title);
}

std::optional<std::string> attachment_problem(const std::string& file_path) {
    try {
        const std::filesystem::path path(file_path);
        std::error_code error;
        if (file_path.empty() || !std::filesystem::exists(path, error)) return "el archivo ya no está en su carpeta";
        if (!std::filesystem::is_regular_file(path, error)) return "no es un archivo";
        if (!std::ifstream(path, std::ios::binary).is_open()) return "no se puede leer";
        return std::nullopt;
    } catch (...) {
        return "no se puede leer";
    }
}

bool copy_file_to_clipboard(FileClipboard& clipboard, const std::string& file_path) {
    try {
        if (attachment_problem(file_path)) return false;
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
        if (!copy_file_to_clipboard(clipboard, attachment)) {
            const std::string name = std::filesystem::path(attachment).filename().string();
            const std::string why = attachment_problem(attachment).value_or("el portapapeles no lo aceptó");
            throw AttachmentUnavailable("No se pudo adjuntar «" + name + "» (" + why +
                                            "): no se pegó nada ni se pulsó Enter.",
                                        name);
        }
        pause(stop, timing.after_copy_s);
        require_whatsapp_focus(keyboard, false, "no se pegó el adjunto ni se pulsó Enter.");
        keyboard.paste_chord();
        pause(stop, timing.after_paste_s);
        require_whatsapp_focus(keyboard, true, "el adjunto se pegó, pero no se pulsó Enter.");
    } else {
        require_whatsapp_focus(keyboard, false, "no se pulsó Enter.");
    }
    keyboard.press_enter();
}

}  // namespace korvante
