/*
 * Implements XStage on its own Xlib connection, opened in the constructor and closed in the
 * destructor. Each change is followed by XSync, so the server has applied it before the call
 * returns. State records which changes the destructor must undo: the root's active-window property
 * and a keyboard grab. The methods other than connected() expect a display, so connected() should
 * be true first.
 */
#include "x11/x_stage.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>

namespace korvante::testing {

// The two flags mark only what this object set, so the destructor removes nothing it did not add.
struct XStage::State {
    Display* display = nullptr;
    bool set_active = false;
    bool grabbed = false;
};

XStage::XStage() : state_(std::make_unique<State>()) {
    state_->display = XOpenDisplay(nullptr);
}

XStage::~XStage() {
    Display* display = state_->display;
    if (display == nullptr)
        return;
    if (state_->set_active)
        XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
    if (state_->grabbed)
        XUngrabKeyboard(display, CurrentTime);
    XCloseDisplay(display);
}

bool XStage::connected() const {
    return state_->display != nullptr;
}

void XStage::set_active_window(Window window) {
    Display* display = state_->display;
    // Xlib takes format-32 property data as an array of long, so the id is widened first.
    const long value = static_cast<long>(window);
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    state_->set_active = true;
    XSync(display, False);
}

void XStage::set_input_focus(Window window) {
    XSetInputFocus(state_->display, window, RevertToParent, CurrentTime);
    XSync(state_->display, False);
}

XStage::Window XStage::frame(Window client) {
    Display* display = state_->display;
    const ::Window frame = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 240, 0, 0, 0);
    XMapWindow(display, frame);
    // As a window manager does: should this connection close first, the client goes back to
    // the root instead of dying with the frame.
    XAddToSaveSet(display, client);
    XReparentWindow(display, client, frame, 0, 20);
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    // WM_STATE holds the state, 1 for normal, then the icon window, 0 for none.
    const std::array<long, 2> normal_state{1, 0};
    XChangeProperty(display, client, wm_state, wm_state, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(normal_state.data()), 2);
    XSync(display, False);
    return frame;
}

bool XStage::grab_keyboard() {
    Display* display = state_->display;
    // The flag is set only on GrabSuccess, so a refused grab is never released later.
    state_->grabbed = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync,
                                    CurrentTime) == GrabSuccess;
    XSync(display, False);
    return state_->grabbed;
}

void XStage::ungrab_keyboard() {
    XUngrabKeyboard(state_->display, CurrentTime);
    XSync(state_->display, False);
    state_->grabbed = false;
}

int XStage::key_presses_received() {
    Display* display = state_->display;
    // Syncing first pulls every event already sent into the queue; the loop drains all of them and
    // drops non-presses, so each call counts only new presses.
    XSync(display, False);
    int presses = 0;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress)
            ++presses;
    }
    return presses;
}

}  // namespace korvante::testing
