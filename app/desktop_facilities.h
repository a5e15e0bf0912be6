#pragma once

#include <memory>
#include <string>

#include "app/ui_post.h"
#include "outreach/desktop.h"

namespace korvante {

// Opens a URL in the user's default browser, which gets no secret of this program in its
// environment (child_environment). Callable from any thread: the launch itself runs on the
// UI thread, in order with the window's other actions.
class QtBrowserLauncher final : public BrowserLauncher {
public:
    explicit QtBrowserLauncher(std::shared_ptr<UiPoster> ui);
    // `url` must already be percent-encoded; it is parsed strictly and not re-encoded. False
    // for a malformed or relative URL, when no browser could be started, or when the window
    // closed before the launch ran.
    bool open_url(const std::string& url) override;

private:
    std::shared_ptr<UiPoster> ui_;
};

// Puts a file on the system clipboard as a file item (a one-entry file list), the way a file
// manager's Copy does. Callable from any thread; the clipboard is set on the UI thread.
class QtFileClipboard final : public FileClipboard {
public:
    explicit QtFileClipboard(std::shared_ptr<UiPoster> ui);
    // `path` is UTF-8. False when nothing exists there, when the clipboard did not take the
    // file, or when the window closed first.
    bool copy_file(const std::string& path) override;

private:
    std::shared_ptr<UiPoster> ui_;
};

// Tried once at start. Never fails: a desktop without the facility (no X server, no XTEST,
// libraries missing, Wayland without X) gets an object whose available() is false and whose
// key methods throw std::runtime_error naming the reason. Needs no QApplication.
std::unique_ptr<KeyboardAutomation> load_keyboard_automation();

// The stand-in for a facility that could not be loaded; `reason` is a Spanish text.
// `under_wayland`: the cause is a Wayland desktop without X, which the user is told.
std::unique_ptr<KeyboardAutomation> make_unavailable_keyboard(std::string reason, bool under_wayland = false);

}  // namespace korvante
