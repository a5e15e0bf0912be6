#pragma once

// What a window manager or another program does on the X server, done by the test on a
// connection of its own: naming the active window, moving the input focus, putting a frame
// around a window, holding the keyboard. Xlib stays inside x_stage.cpp: its macros (None,
// KeyPress, FocusIn...) clash with Qt's names.

#include <memory>

namespace korvante::testing {

class XStage {
public:
    // An X window id.
    using Window = unsigned long;

    XStage();
    XStage(const XStage&) = delete;
    XStage& operator=(const XStage&) = delete;
    // Removes the root's _NET_ACTIVE_WINDOW again and lets go of the keyboard.
    ~XStage();

    bool connected() const;
    // _NET_ACTIVE_WINDOW on the root window, as an EWMH window manager keeps it.
    void set_active_window(Window window);
    // 0: None, no window has it.
    void set_input_focus(Window window);
    // Reparents `client` into a new frame window, the way a reparenting window manager does,
    // and marks the client managed (WM_STATE). Returns the frame.
    Window frame(Window client);
    // An active keyboard grab on the root, as an open menu or a screen locker holds it. True
    // when the server granted it.
    bool grab_keyboard();
    void ungrab_keyboard();
    // Key presses the server has delivered to this connection (they come here while it holds
    // the keyboard).
    int key_presses_received();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace korvante::testing
