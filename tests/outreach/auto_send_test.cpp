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

class FakeClipboard : public FileClipboard {
public:
    explicit FakeClipboard(Journal& journal) : journal_(journal) {}
    bool copy_file(const std::string& path) override {
        journal_.push_back("copy " + path);
        if (on_copy)
            on_copy();
        return accept;
    }
    bool accept = true;
    std::function<void()> on_copy;

private:
    Journal& journal_;
};

class FakeKeyboard : public KeyboardAutomation {
public:
    explicit FakeKeyboard(Journal& journal) : journal_(journal) {}
    bool available() const override { return true; }
    void paste_chord() override {
        journal_.push_back("paste");
        if (fail_paste)
            throw std::runtime_error("paste failed");
    }
    void press_enter() override { journal_.push_back("enter"); }
    bool fail_paste = false;

private:
    Journal& journal_;
};

constexpr AutoSendTiming NO_WAIT{0.0, 0.0, 0.0};

struct Rig {
    Journal journal;
    FakeClipboard clipboard{journal};
    FakeKeyboard keyboard{journal};
    Guarded<std::string> attachment;
    StopToken stop;

    void run() { run_auto_send_sequence(keyboard, clipboard, attachment, NO_WAIT, stop); }
};

}  // namespace

TEST(CopyFileToClipboard, PassesTheExactPathOnlyWhenSomethingIsThere) {
    TempDir dir;
    const std::string odd = (dir / "it's \"a\" [b] $HOME *.png").string();
    write_file(odd, "x");
    Journal journal;
    FakeClipboard clipboard(journal);

    EXPECT_TRUE(copy_file_to_clipboard(clipboard, odd));
    EXPECT_FALSE(copy_file_to_clipboard(clipboard, (dir / "gone.png").string()));
    EXPECT_FALSE(copy_file_to_clipboard(clipboard, ""));
    EXPECT_EQ(journal, Journal{"copy " + odd});

    clipboard.accept = false;
    EXPECT_FALSE(copy_file_to_clipboard(clipboard, odd));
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
    EXPECT_EQ(rig.journal, (Journal{"copy " + file, "paste", "enter"}));
}

TEST(AutoSendSequence, DeletedAttachmentStillPastesAndSends) {
    TempDir dir;
    Rig rig;
    rig.attachment.set((dir / "deleted.png").string());
    rig.run();
    EXPECT_EQ(rig.journal, (Journal{"paste", "enter"}));
}

TEST(AutoSendSequence, WithoutAttachmentOnlyPressesEnter) {
    Rig rig;
    rig.run();
    EXPECT_EQ(rig.journal, Journal{"enter"});
}

TEST(AutoSendSequence, StopEndsItAtTheNextWait) {
    Rig before;
    before.stop.request_stop();
    EXPECT_THROW(before.run(), StopRequested);
    EXPECT_TRUE(before.journal.empty());

    TempDir dir;
    const std::string file = (dir / "a.png").string();
    write_file(file, "png");
    Rig during;
    during.attachment.set(file);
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
    EXPECT_THROW(rig.run(), std::runtime_error);
    EXPECT_EQ(rig.journal, (Journal{"copy " + file, "paste"}));
}
