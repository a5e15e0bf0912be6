/*
 * Test doubles for the browser launcher, file clipboard and keyboard automation interfaces, each
 * writing what it is asked to do into one shared Journal, so a test can check the order of actions
 * across all three. Each fake holds a reference to the journal, which must outlive it. Return
 * values come from public queues that tests fill beforehand. Once a queue runs dry, fixed defaults
 * are returned.
 */
#pragma once

// Desktop stand-ins that record what the outreach core asks of them, in one journal.

#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "outreach/desktop.h"

namespace korvante::testing {

// Thread-safe list of entries. entries() returns a copy, so a test can read it while fakes keep
// adding.
class Journal {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class FakeBrowser : public BrowserLauncher {
public:
    explicit FakeBrowser(Journal& journal) : journal_(journal) {}
    // The URL is journaled before the answer is chosen, so even a refused launch shows up. on_open
    // runs after the lock is released and may call back into this fake.
    bool open_url(const std::string& url) override {
        journal_.add("open " + url);
        bool result = true;
        {
            std::lock_guard lock(mutex_);
            if (!answers.empty()) {
                result = answers.front();
                answers.pop_front();
            } else {
                result = fallback;
            }
        }
        if (on_open) on_open(url);
        return result;
    }
    // Answers for the next launches, then `fallback`.
    std::deque<bool> answers;
    bool fallback = true;
    std::function<void(const std::string&)> on_open;

private:
    std::mutex mutex_;
    Journal& journal_;
};

class FakeClipboard : public FileClipboard {
public:
    explicit FakeClipboard(Journal& journal) : journal_(journal) {}
    bool copy_file(const std::string& path) override {
        journal_.add("copy " + path);
        return true;
    }

private:
    Journal& journal_;
};

class FakeKeyboard : public KeyboardAutomation {
public:
    explicit FakeKeyboard(Journal& journal, bool available = true) : journal_(journal), available_(available) {}
    bool available() const override { return available_; }
    bool unavailable_under_wayland() const override { return under_wayland; }
    // Each check consumes one queued window. Once the queue is empty, every check returns
    // focus_fallback.
    FocusedWindow focused_window() override {
        std::lock_guard lock(mutex_);
        if (focus.empty()) return focus_fallback;
        FocusedWindow next = focus.front();
        focus.pop_front();
        return next;
    }
    void paste_chord() override { journal_.add("paste"); }
    // The press is journaled before a planned failure throws, so failed presses appear too.
    void press_enter() override {
        journal_.add("enter");
        if (fail_enter > 0) {
            --fail_enter;
            throw std::runtime_error("sin teclado");
        }
    }
    int fail_enter = 0;  // how many of the next Enter presses fail
    bool under_wayland = false;
    // The focused window at the next checks, then `focus_fallback`.
    std::deque<FocusedWindow> focus;
    FocusedWindow focus_fallback{true, false, "WhatsApp - Chromium"};

private:
    std::mutex mutex_;
    Journal& journal_;
    bool available_;
};

}  // namespace korvante::testing
