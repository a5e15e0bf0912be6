// Keyboard automation on Windows: SendInput is part of every desktop, so it is always there.
#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/desktop_facilities.h"

namespace korvante {
namespace {

struct KeyEvent {
    WORD key;
    bool press;
};

class WindowsKeyboard final : public KeyboardAutomation {
public:
    bool available() const override { return true; }

    // SendInput's keys go to the foreground thread's focus window, so that thread is asked: its
    // focus must lie in the foreground window, and no menu or window move may be under way
    // (a menu takes the keys, Enter would pick one of its items). A locked screen leaves no
    // foreground window.
    FocusedWindow focused_window() override {
        HWND window = GetForegroundWindow();
        if (window == nullptr) return {};
        DWORD process = 0;
        const DWORD thread = GetWindowThreadProcessId(window, &process);
        GUITHREADINFO gui{};
        gui.cbSize = static_cast<DWORD>(sizeof(gui));
        if (thread == 0 || GetGUIThreadInfo(thread, &gui) == FALSE)
            return {};
        if ((gui.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE | GUI_SYSTEMMENUMODE | GUI_INMOVESIZE)) != 0)
            return unknown(FocusUnknown::keyboard_grabbed);
        const HWND focus = gui.hwndFocus != nullptr ? gui.hwndFocus : gui.hwndActive;
        if (focus == nullptr || GetAncestor(focus, GA_ROOT) != window ||
            (gui.hwndActive != nullptr && gui.hwndActive != window)) {
            return unknown(FocusUnknown::not_active_window);
        }
        std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
        title.resize(static_cast<std::size_t>(GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
        return FocusedWindow{true, process == GetCurrentProcessId(), utf8(title)};
    }

    void paste_chord() override {
        send({{VK_CONTROL, true}, {'V', true}, {'V', false}, {VK_CONTROL, false}}, "Ctrl+V");
    }

    void press_enter() override { send({{VK_RETURN, true}, {VK_RETURN, false}}, "Enter"); }

private:
    static FocusedWindow unknown(FocusUnknown why) {
        FocusedWindow window;
        window.why_unknown = why;
        return window;
    }

    static std::string utf8(const std::wstring& text) {
        if (text.empty()) return {};
        const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                             nullptr, nullptr);
        std::string out(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                            nullptr);
        return out;
    }

    // One SendInput call per sequence: Windows puts its events into the input stream together,
    // never interleaved with another thread's, so no lock is needed.
    static void send(std::initializer_list<KeyEvent> events, const char* what) {
        std::vector<INPUT> inputs;
        for (const KeyEvent& event : events) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = event.key;
            input.ki.dwFlags = event.press ? 0 : KEYEVENTF_KEYUP;
            inputs.push_back(input);
        }
        const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), static_cast<int>(sizeof(INPUT)));
        if (sent != inputs.size()) {
            throw std::runtime_error(std::string("Windows no aceptó las teclas ") + what + " (error " +
                                     std::to_string(GetLastError()) + ")");
        }
    }
};

}  // namespace

std::unique_ptr<KeyboardAutomation> load_keyboard_automation() {
    return std::make_unique<WindowsKeyboard>();
}

}  // namespace korvante

#endif
