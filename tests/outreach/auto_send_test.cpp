/*
 * Tests the auto-send sequence using fakes of the clipboard and the keyboard. Both fakes record
 * each call in one shared journal, so a test can compare the exact order of copy, focus checks,
 * paste and Enter. A Rig bundles the two fakes with an attachment and a stop token and runs the
 * sequence with no pauses. The cases cover copying a file to the clipboard, holding back every key
 * when the attachment cannot be copied or the focus is not on WhatsApp, stopping at a wait,
 * keyboard errors reaching the caller, and which window titles count as WhatsApp.
 */
#include "outreach/auto_send.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

using namespace korvante;
using korvante::testing::TempDir;
using korvante::testing::write_file;

namespace {

// Both fakes write to one journal so the tests see the order of clipboard and keystrokes.
using Journal = std::vector<std::string>;

// Journals each copy with its path, then runs on_copy if one is set, and answers with accept;
// on_copy lets a test throw or ask for a stop at the very moment of the copy.
class FakeClipboard : public FileClipboard {
public:
    explicit FakeClipboard(Journal& journal) : journal_(journal) {}
    bool copy_file(const std::string& path) override {
        journal_.push_back("copy " + path);
        if (on_copy)
            on_copy();
        return accept;
    }
    // What copy_file reports; false stands for a clipboard that refuses the file.
    bool accept = true;
    std::function<void()> on_copy;

private:
    Journal& journal_;
};

// Always available. Each focus check is journaled as "check" and answered from the front of focus;
// once focus is empty it answers a known window of another program titled WhatsApp, so a test that
// leaves focus empty passes every check.
class FakeKeyboard : public KeyboardAutomation {
public:
    explicit FakeKeyboard(Journal& journal) : journal_(journal) {}
    bool available() const override { return true; }
    FocusedWindow focused_window() override {
        journal_.push_back("check");
        if (focus.empty()) return {true, false, "WhatsApp"};
        FocusedWindow next = focus.front();
        // Each check consumes the front entry, so one run sees the queued windows in turn.
        focus.erase(focus.begin());
        return next;
    }
    // The paste is journaled before the throw, so a failed paste is still the last entry in the
    // journal.
    void paste_chord() override {
        journal_.push_back("paste");
        if (fail_paste)
            throw std::runtime_error("paste failed");
    }
    void press_enter() override { journal_.push_back("enter"); }
    bool fail_paste = false;
    // The focused window at the next checks, then a WhatsApp window of another program.
    std::vector<FocusedWindow> focus;

private:
    Journal& journal_;
};

// All three pauses are zero, so the tests never sleep; a stop is still noticed at each wait, as
// StopEndsItAtTheNextWait shows.
constexpr AutoSendTiming NO_WAIT{0.0, 0.0, 0.0};

// journal is declared first because both fakes hold a reference to it; an attachment left unset
// means there is no file to paste.
struct Rig {
    Journal journal;
    FakeClipboard clipboard{journal};
    FakeKeyboard keyboard{journal};
    Guarded<std::string> attachment;
    StopToken stop;

    void run() { run_auto_send_sequence(keyboard, clipboard, attachment, NO_WAIT, stop); }
};

}  // namespace

// The file name is full of quotes, brackets, a dollar sign and a star, so any shell-style quoting
// or expansion of the path would show in the journal. A missing file and the empty path never
// reach the clipboard, and both a refusal and an exception from it come back as false.
TEST(CopyFileToClipboard, PassesTheExactPathOnlyWhenSomethingIsThere) {
    TempDir dir;
    const std::string odd = (dir / "it's \"a\" [b] $HOME *.png").string();
    write_file(odd, "x");
    Journal journal;
    FakeClipboard clipboard(journal);

    EXPECT_TRUE(copy_file_to_clipboard(clipboard, odd));
    EXPECT_FALSE(copy_file_to_clipboard(clipboard, (dir / "gone.png").string()));
    EXPECT_FALSE(copy_file_to_clipboard(clipboard, ""));
    // Only the first call reached the clipboard: the missing file and the empty path were turned
    // down before any copy.
    EXPECT_EQ(journal, Journal{"copy " + odd});

    clipboard.accept = false;
    EXPECT_FALSE(copy_file_to_clipboard(clipboard, odd));
    // The exception thrown inside copy_file is caught and reported as false; it does not escape.
    clipboard.on_copy = [] { throw std::runtime_error("clipboard busy"); };
    EXPECT_FALSE(copy_file_to_clipboard(clipboard, odd));
}

TEST(AutoSendSequence, PastesTheAttachmentBeforeEnter) {
    TempDir dir;
    const std::string file = (dir / "promo.pdf").string();
    write_file(file, "%PDF");
    Rig rig;
    rig.attachment.set(file);
    rig.run();
    // The focus is checked once before the paste and again before Enter, because it can move in
    // between.
    EXPECT_EQ(rig.journal, (Journal{"copy " + file, "check", "paste", "check", "enter"}));
}

TEST(AutoSendSequence, AnAttachmentThatCannotBeCopiedPressesNoKey) {
    // Ctrl+V would paste whatever the clipboard held before: a password, an account number.
    TempDir dir;
    const std::string file = (dir / "catalogo.pdf").string();
    write_file(file, "%PDF");
    std::filesystem::create_directories(dir / "carpeta.pdf");
    // A deleted file and a folder in its place are refused before any copy, so their journals stay
    // empty; a refusing clipboard was asked exactly once.
    const struct Case {
        const char* name;
        std::string path;
        bool clipboard_accepts;
        Journal journal;
    } cases[] = {
        {"deleted after it was chosen", (dir / "borrado.pdf").string(), true, {}},
        {"a folder in its place", (dir / "carpeta.pdf").string(), true, {}},
        {"the clipboard refuses it", file, false, {"copy " + file}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.attachment.set(c.path);
        rig.clipboard.accept = c.clipboard_accepts;
        // A run that returns normally has pressed keys, which is the failure this test guards
        // against.
        try {
            rig.run();
            ADD_FAILURE() << "the keys were pressed";
        } catch (const AttachmentUnavailable& e) {
            EXPECT_FALSE(e.pasted());
            // The error names only the file itself, without its folder.
            EXPECT_EQ(e.file_name(), std::filesystem::path(c.path).filename().string());
            EXPECT_NE(std::string(e.what()).find("no se pegó nada ni se pulsó Enter"), std::string::npos) << e.what();
        }
        EXPECT_EQ(rig.journal, c.journal);
    }
}

TEST(AutoSendSequence, WithoutAttachmentOnlyPressesEnter) {
    Rig rig;
    rig.run();
    // With no attachment there is no copy and no paste, but the focus is still checked before
    // Enter.
    EXPECT_EQ(rig.journal, (Journal{"check", "enter"}));
}

TEST(AutoSendSequence, StopEndsItAtTheNextWait) {
    Rig before;
    // A stop asked for before the run ends it before anything is journaled.
    before.stop.request_stop();
    EXPECT_THROW(before.run(), StopRequested);
    EXPECT_TRUE(before.journal.empty());

    TempDir dir;
    const std::string file = (dir / "a.png").string();
    write_file(file, "png");
    Rig during;
    during.attachment.set(file);
    // The stop is asked for during the copy, so the sequence ends at the wait after the copy,
    // before the first focus check.
    during.clipboard.on_copy = [&] { during.stop.request_stop(); };
    EXPECT_THROW(during.run(), StopRequested);
    EXPECT_EQ(during.journal, Journal{"copy " + file});
}

TEST(AutoSendSequence, KeyboardErrorEndsItAndReachesTheCaller) {
    TempDir dir;
    const std::string file = (dir / "a.png").string();
    write_file(file, "png");
    Rig rig;
    rig.attachment.set(file);
    rig.keyboard.fail_paste = true;
    // The paste's exception passes through as it was thrown, and no Enter follows it.
    EXPECT_THROW(rig.run(), std::runtime_error);
    EXPECT_EQ(rig.journal, (Journal{"copy " + file, "check", "paste"}));
}

// By these cases a title matches when it starts with WhatsApp, in any letter case, possibly after
// a count of digits in parentheses, and the word is followed by the end of the title or a blank.
// The word inside another title, joined to more letters or a dot, or after empty or non-digit
// parentheses does not match. Neither does a window of this program or one whose details the
// desktop could not tell.
TEST(WhatsAppWindow, OnlyAnotherProgramsWindowTitledWhatsApp) {
    const struct {
        FocusedWindow window;
        bool expected;
    } cases[] = {
        {{true, false, "(3) WhatsApp — Mozilla Firefox"}, true},
        {{true, false, "(12) WhatsApp - Google Chrome"}, true},
        {{true, false, "WhatsApp"}, true},
        {{true, false, "WhatsApp - Google Chrome"}, true},
        {{true, false, "WhatsApp Web"}, true},
        {{true, false, "whatsapp web - chromium"}, true},
        {{true, false, "WHATSAPP"}, true},
        {{true, false, "Terminal - bash"}, false},
        {{true, false, "Whats App"}, false},
        {{true, false, ""}, false},
        // The word elsewhere in another program's title.
        {{true, false, "notas WhatsApp.txt - Mousepad"}, false},
        {{true, false, "Cómo usar WhatsApp - Wikipedia"}, false},
        {{true, false, "WhatsApp.txt - Mousepad"}, false},
        {{true, false, "WhatsAppBackup - Archivos"}, false},
        {{true, false, "() WhatsApp"}, false},
        {{true, false, "(x) WhatsApp"}, false},
        {{true, true, "KORVANTE PRO 4.0 WhatsApp"}, false},  // one of ours
        {{false, false, "WhatsApp"}, false},                 // the desktop could not tell
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window.title);
        EXPECT_EQ(is_whatsapp_window(c.window), c.expected);
    }
}

// Every case ends in KeysWithheld. pasted is true only when the focus left WhatsApp between the
// paste and Enter, because by then the file had already gone in.
TEST(AutoSendSequence, KeysGoOnlyIntoWhatsApp) {
    TempDir dir;
    const std::string file = (dir / "promo.pdf").string();
    write_file(file, "%PDF");
    const FocusedWindow terminal{true, false, "Terminal"};
    const FocusedWindow ours{true, true, "WhatsApp"};
    const struct Case {
        const char* name;
        bool attachment;
        std::vector<FocusedWindow> focus;
        Journal journal;
        bool pasted;
    } cases[] = {
        {"a terminal before the paste", true, {terminal}, {"copy " + file, "check"}, false},
        {"our own window before the paste", true, {ours}, {"copy " + file, "check"}, false},
        {"the focus moved away after the paste", true, {{true, false, "WhatsApp"}, terminal},
         {"copy " + file, "check", "paste", "check"}, true},
        {"no attachment, a terminal before Enter", false, {terminal}, {"check"}, false},
        {"nobody knows the focus", false, {FocusedWindow{}}, {"check"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.attachment) rig.attachment.set(file);
        // The queue answers the first checks in order; after it, the fake reports WhatsApp, so a
        // single entry decides only the first check.
        rig.keyboard.focus = c.focus;
        try {
            rig.run();
            ADD_FAILURE() << "the keys were not held back";
        } catch (const KeysWithheld& e) {
            EXPECT_EQ(e.pasted(), c.pasted);
            EXPECT_NE(std::string(e.what()).find("se pulsó Enter"), std::string::npos) << e.what();
        }
        EXPECT_EQ(rig.journal, c.journal);
    }
}
