// The real window on a real X server, driven by real key presses (xdotool, through XTEST):
// typing in the lead list never contacts anyone, Enter does, and Tab walks the window in
// screen order and out of the message box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/lead_filter_bar.h"
#include "app/fake_dialogs.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app/message_panel.h"
#include "app/search_form.h"
#include "outreach/chat_link.h"
#include "records/workspace.h"
#include "support/fake_desktop.h"
#include "support/temp_dir.h"

namespace korvante::testing {
namespace {

class RealKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        ASSERT_FALSE(xdotool_.isEmpty()) << "xdotool is missing: run scripts/install-deps";
        AppOptions options;
        options.workspace = std::make_shared<Workspace>(data_.path());
        options.dialogs = dialogs_;
        options.places.api_key = "unused";
        options.browser = browser_;
        options.keyboard = std::make_shared<FakeKeyboard>(journal_);
        options.auto_send = AutoSendTiming{0, 0, 0};
        app_ = std::make_unique<App>(std::move(options));
        app_->chk_auto_send()->setChecked(false);
        app_->contacts.merge({Contact{"Casa 1 Inmobiliaria", "+5493415550001", "", "", "", ""},
                              Contact{"Casa Norte", "+5493415550002", "", "", "", ""},
                              Contact{"Inmobiliaria Oeste", "+5493415550003", "", "", "", ""}});
        app_->refresh_tree();
        app_->message_panel()->txt_msg()->setPlainText("Hola {nombre}");
        app_->show();
        app_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app_.get(), 30000));
    }

    // Presses keys as a person would, then lets the window take them in. The pause is longer
    // than the list's type-ahead interval, so each call starts a search of its own.
    void xdotool(const QStringList& arguments) {
        QProcess process;
        process.start(xdotool_, arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        QTest::qWait(QApplication::keyboardInputInterval() + 100);
    }

    bool focus_on(QWidget* widget) {
        return QTest::qWaitFor([&] { return QApplication::focusWidget() == widget; }, 10000);
    }

    TempDir data_;
    Journal journal_;
    std::shared_ptr<FakeBrowser> browser_ = std::make_shared<FakeBrowser>(journal_);
    std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
    std::unique_ptr<App> app_;
    QString xdotool_;
};

TEST_F(RealKeysTest, TypingInTheListContactsNobodyAndEnterDoes) {
    LeadListView* list = app_->scroll_list();
    list->setFocus();
    list->setCurrentIndex(list->lead_model()->index(0));
    ASSERT_TRUE(focus_on(list));

    xdotool({"type", "--delay", "30", "Casa N"});
    xdotool({"key", "space"});
    xdotool({"type", "--delay", "30", "Inmobiliaria O"});
    EXPECT_TRUE(journal_.entries().empty());
    EXPECT_TRUE(dialogs_->shown.empty());
    EXPECT_FALSE(std::filesystem::exists(data_ / KPI_FILE));
    EXPECT_EQ(app_->suppress().size(), 0u);
    EXPECT_EQ(list->currentIndex().data().toString(), "Inmobiliaria Oeste");

    xdotool({"key", "Return"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app_->run_active() && !journal_.entries().empty(); }, 30000));
    EXPECT_EQ(journal_.entries(),
              std::vector<std::string>{"open " + make_whatsapp_link("+5493415550003", "Hola Inmobiliaria Oeste")});
}

TEST_F(RealKeysTest, TabWalksTheWindowInScreenOrderAndLeavesTheMessageBox) {
    MessagePanel* panel = app_->message_panel();
    const std::vector<QWidget*> order = {
        app_->entry_rubro(),        app_->entry_city(),          app_->entry_limit(),      app_->btn_buscar(),
        app_->entry_delay(),        app_->entry_batch_limit(),   app_->chk_auto_send(),    app_->search_form()->chk_zonas(),
        panel->template_selector(),
        panel->btn_save_current(),  panel->btn_add_template(),   panel->txt_msg(),         panel->btn_adjuntar(),
        app_->filter_bar()->entry_filtro(), app_->filter_bar()->chk_sin_contactar(), app_->filter_bar()->chk_con_email(),
        app_->filter_bar()->chk_con_whatsapp(),
        app_->filter_bar()->cmb_etapa(),
        app_->scroll_list(),        app_->btn_batch(),           app_->btn_excel(),        app_->btn_limpiar(),
        app_->btn_vaciar()};
    const QString message = panel->txt_msg()->toPlainText();
    order.front()->setFocus();
    ASSERT_TRUE(focus_on(order.front()));
    for (std::size_t i = 1; i < order.size(); ++i) {
        xdotool({"key", "Tab"});
        ASSERT_TRUE(focus_on(order[i])) << "Tab after " << order[i - 1]->objectName().toStdString() << " reached "
                                        << (QApplication::focusWidget() != nullptr
                                                ? QApplication::focusWidget()->objectName().toStdString()
                                                : std::string("nothing"));
    }
    EXPECT_EQ(panel->txt_msg()->toPlainText(), message);
}

}  // namespace
}  // namespace korvante::testing
