// Leads whose business's own site gives its WhatsApp, through the real window: the card, the
// filter, "Abrir Chat" and the batch, with a stand-in browser and the real files.

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

#include "app/lead_filter_bar.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"
#include "app/message_panel.h"
#include "app/user_settings.h"
#include "app_fixture.h"
#include "outreach/chat_link.h"
#include "support/fake_desktop.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

Contact lead(const std::string& name, const std::string& phone, LineType tipo, const std::string& whatsapp = "") {
    Contact c{name, phone, "", "", "", "", tipo};
    c.whatsapp = whatsapp;
    return c;
}

class SiteWhatsAppWindowTest : public AppTest {
protected:
    App& make_send_app() {
        AppOptions options;
        options.browser = browser_;
        options.clipboard = std::make_shared<FakeClipboard>(journal_);
        options.keyboard = std::make_shared<FakeKeyboard>(journal_);
        options.auto_send = AutoSendTiming{0, 0, 0};
        App& app = make_app(std::move(options));
        QObject::connect(&app, &App::status_changed, [this](const QString& text) { statuses_.push_back(text); });
        app.chk_auto_send()->setChecked(false);
        app.entry_delay()->setText("0");
        app.message_panel()->txt_msg()->setPlainText("Hola {nombre}");
        return app;
    }

    // The status that started the last batch.
    QString batch_start() const {
        const auto it = std::find_if(statuses_.rbegin(), statuses_.rend(),
                                     [](const QString& text) { return text.startsWith("🚀 Iniciando Lote"); });
        return it != statuses_.rend() ? *it : QString();
    }

    Journal journal_;
    std::shared_ptr<FakeBrowser> browser_ = std::make_shared<FakeBrowser>(journal_);
    std::vector<QString> statuses_;
};

TEST_F(SiteWhatsAppWindowTest, AFixedLineWithASiteWhatsAppIsChattedThereSuppressedUnderBothAndSkippedNextTime) {
    App& app = make_send_app();
    // "Omitir teléfonos fijos" on: a fixed line whose site gives a WhatsApp is no fixed line to skip.
    UserSettings skip_fixed;
    skip_fixed.skip_fixed_lines = true;
    dialogs_->settings_answers = {skip_fixed};
    QTest::mouseClick(app.btn_ajustes(), Qt::LeftButton);
    ASSERT_TRUE(app.settings().skip_fixed_lines);
    dialogs_->shown.clear();

    app.contacts.merge({lead("Alfa Fijo", "+5493414217788", LineType::Fixed, "+5493415550101"),
                        lead("Beta Movil", "+5493415550202", LineType::Mobile),
                        lead("Gama Fijo", "+5493414217799", LineType::Fixed, "+5493415550303"),
                        lead("Delta Fijo", "+5493414217700", LineType::Fixed)});
    app.refresh_tree();
    app.resize(1100, 600);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));

    LeadListView* list = app.scroll_list();
    const LeadListModel* model = list->lead_model();
    const int alfa = model->row_of_phone("+5493414217788");
    ASSERT_GE(alfa, 0);
    EXPECT_EQ(card_style(model->row_at(alfa)).whatsapp_text, "💬 WhatsApp del sitio: +54 9 341 555-0101");
    EXPECT_EQ(model->index(alfa).data(Qt::AccessibleTextRole).toString(),
              "Alfa Fijo, +5493414217788, teléfono fijo, WhatsApp del sitio +54 9 341 555-0101, sin email, "
              "sin Instagram, sin Facebook");
    EXPECT_EQ(card_style(model->row_at(model->row_of_phone("+5493415550202"))).whatsapp_text, "");

    // "Abrir Chat" on its card: no fixed-line question, the chat on the site's mobile number.
    const QRect button = CardGeometry::for_row(list->visualRect(model->index(alfa))).button;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
    finish_runs();
    EXPECT_TRUE(dialogs_->shown.empty());
    EXPECT_EQ(journal_.entries(),
              std::vector<std::string>{"open " + make_whatsapp_link("+5493415550101", "Hola Alfa Fijo")});
    // Suppressed under both numbers; the activity log names the lead by its identity.
    EXPECT_EQ(read_file(path(SUPPRESS_FILE)), "+5493414217788\n+5493415550101");
    EXPECT_NE(read_file(path(KPI_FILE)).find(",enviado_sel,Alfa Fijo,+5493414217788,"), std::string::npos);
    EXPECT_TRUE(model->row_at(model->row_of_phone("+5493414217788")).contacted);

    // The next batch skips it, takes the other fixed line with a site WhatsApp, and leaves
    // out only the fixed line without one.
    QTest::mouseClick(app.btn_batch(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return app.status().startsWith("✅ Lote finalizado"); }));
    drain_posted();
    EXPECT_EQ(journal_.entries(),
              (std::vector<std::string>{"open " + make_whatsapp_link("+5493415550101", "Hola Alfa Fijo"),
                                        "open " + make_whatsapp_link("+5493415550202", "Hola Beta Movil"),
                                        "open " + make_whatsapp_link("+5493415550303", "Hola Gama Fijo")}));
    EXPECT_TRUE(batch_start().startsWith("🚀 Iniciando Lote: 2 contactos |")) << batch_start().toStdString();
    EXPECT_TRUE(batch_start().endsWith("... | 1 teléfono fijo omitido")) << batch_start().toStdString();
    EXPECT_EQ(read_file(path(SUPPRESS_FILE)),
              "+5493414217788\n+5493414217799\n+5493415550101\n+5493415550202\n+5493415550303");

    // The toggle of the filter shows the leads whose site gives a WhatsApp.
    app.filter_bar()->chk_con_whatsapp()->setChecked(true);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->row_at(0).contact.nombre, "Alfa Fijo");
    EXPECT_EQ(model->row_at(1).contact.nombre, "Gama Fijo");
}

}  // namespace
