#pragma once

#include <string>

namespace korvante {

// What the outreach core needs from the desktop. app/ implements them for real; tests use
// fakes. Each may be called from the UI thread or from a batch worker.

// The default-browser launcher.
class BrowserLauncher {
public:
    virtual ~BrowserLauncher() = default;
    // True when the launcher reports that it handed the URL to the browser.
    virtual bool open_url(const std::string& url) = 0;
};

// The system clipboard, holding a file the way a file manager's Copy leaves it.
class FileClipboard {
public:
    virtual ~FileClipboard() = default;
    // Replaces the clipboard with a one-entry file list holding `path` (passed as data, never
    // through a shell). True once the clipboard holds it.
    virtual bool copy_file(const std::string& path) = 0;
};

// Why the desktop could not name the window that keystrokes would reach.
enum class FocusUnknown {
    // No window has the focus, or the window vanished while it was asked about.
    unclear,
    // The window with the keyboard focus is not the one the window manager calls active.
    not_active_window,
    // Another program holds the keyboard (an open menu, a screen locker): keys would go to it.
    keyboard_grabbed,
    // A Wayland desktop tells no program which window has the focus.
    wayland,
};

// The window that has the keyboard focus, as the desktop describes it.
struct FocusedWindow {
    // False when the desktop could not say which window has the focus.
    bool known = false;
    // The window belongs to this program.
    bool ours = false;
    // Its title, UTF-8 (a browser shows the title of its current tab).
    std::string title;
    // When not known: why not, so that the user can be told.
    FocusUnknown why_unknown = FocusUnknown::unclear;
};

// Keystrokes sent to whichever window has the keyboard focus. Optional: a desktop without
// the facility reports unavailable and the program runs without auto-send.
class KeyboardAutomation {
public:
    virtual ~KeyboardAutomation() = default;
    virtual bool available() const = 0;
    // When not available: true when the cause is a Wayland desktop, where keys could be sent
    // but no program may learn which window would get them; false for a missing facility.
    virtual bool unavailable_under_wayland() const { return false; }
    // Asked right before each keystroke, so that keys go only where they are meant to.
    virtual FocusedWindow focused_window() = 0;
    // Control down, V down and up, Control up. Throws std::runtime_error on failure.
    virtual void paste_chord() = 0;
    // Enter down and up. Throws std::runtime_error on failure.
    virtual void press_enter() = 0;
};

}  // namespace korvante
