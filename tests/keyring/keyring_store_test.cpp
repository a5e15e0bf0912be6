// The key in a real keyring: QtKeychain against the Secret Service of a gnome-keyring-daemon
// on a private D-Bus session (tests/tools/with_keyring), and against no keyring at all.
//
// That gnome-keyring has no prompter (the activated gcr-prompter finds no display), so an
// unlock it asks for fails as one the user cancels does. QtKeychain (libsecret) then reports
// a read of the kept key as EntryNotFound and its removal as done, though the entry stays:
// the store must not take that for "no key kept".

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>

#include <optional>

#include "app/api_key_store.h"
#include "app/app_fixture.h"
#include "app/settings_dialog.h"

using namespace korvante;
using namespace korvante::testing;

// A secret as the Secret Service passes it: (oayays).
struct ServiceSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString content_type;
};
Q_DECLARE_METATYPE(ServiceSecret)

QDBusArgument& operator<<(QDBusArgument& argument, const ServiceSecret& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.content_type;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ServiceSecret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.content_type;
    argument.endStructure();
    return argument;
}

namespace {

// The password tests/tools/with_keyring gives the login keyring.
const QByteArray KEYRING_PASSWORD = "test";

QDBusMessage ask_secret_service(const QString& method, const QVariantList& arguments,
                                const QString& interface = "org.freedesktop.Secret.Service") {
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method);
    call.setArguments(arguments);
    QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
        << method.toStdString() << ": " << reply.errorMessage().toStdString();
    return reply;
}

QDBusObjectPath default_keyring() {
    return qdbus_cast<QDBusObjectPath>(ask_secret_service("ReadAlias", {QString("default")}).arguments().value(0));
}

// Locking needs no prompt.
void lock_keyring() {
    ask_secret_service("Lock", {QVariant::fromValue(QList<QDBusObjectPath>{default_keyring()})});
}

// Unlocking through the Secret Service would need the prompter; gnome-keyring's own interface
// takes the password instead.
void unlock_keyring() {
    qDBusRegisterMetaType<ServiceSecret>();
    const QDBusMessage session =
        ask_secret_service("OpenSession", {QString("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    const ServiceSecret password{qdbus_cast<QDBusObjectPath>(session.arguments().value(1)), {}, KEYRING_PASSWORD,
                                 "text/plain"};
    ask_secret_service("UnlockWithMasterPassword",
                       {QVariant::fromValue(default_keyring()), QVariant::fromValue(password)},
                       "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface");
}

ApiKeyStore::Answer wait_for(const std::function<void(ApiKeyStore::Done)>& ask) {
    std::optional<ApiKeyStore::Answer> answer;
    ask([&answer](const ApiKeyStore::Answer& a) { answer = a; });
    QElapsedTimer timer;
    timer.start();
    while (!answer && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(answer.has_value()) << "the keyring never answered";
    return answer.value_or(ApiKeyStore::Answer{});
}

TEST(SecretServiceKeyring, KeepsReplacesAndForgetsTheKey) {
    QObject context;
    auto store = make_keyring_store(&context);
    const ApiKeyStore::Answer nothing = wait_for([&](auto done) { store->read(done); });
    EXPECT_EQ(nothing.outcome, ApiKeyStore::Outcome::NotFound) << nothing.error.toStdString();

    EXPECT_EQ(wait_for([&](auto done) { store->write("AIza-primera", done); }).outcome, ApiKeyStore::Outcome::Done);
    EXPECT_EQ(wait_for([&](auto done) { store->write("AIza-segunda ñ", done); }).outcome, ApiKeyStore::Outcome::Done);
    // Read back through a store of its own, as the next start of the program does.
    QObject other_context;
    auto next = make_keyring_store(&other_context);
    const ApiKeyStore::Answer kept = wait_for([&](auto done) { next->read(done); });
    EXPECT_EQ(kept.outcome, ApiKeyStore::Outcome::Done) << kept.error.toStdString();
    EXPECT_EQ(kept.key, "AIza-segunda ñ");

    EXPECT_EQ(wait_for([&](auto done) { next->remove(done); }).outcome, ApiKeyStore::Outcome::Done);
    EXPECT_EQ(wait_for([&](auto done) { store->read(done); }).outcome, ApiKeyStore::Outcome::NotFound);
}

TEST(SecretServiceKeyring, ALockedKeyringIsNotTakenForOneWithoutTheKey) {
    QObject context;
    auto store = make_keyring_store(&context);
    ASSERT_EQ(wait_for([&](auto done) { store->write("AIza-bajo-llave", done); }).outcome,
              ApiKeyStore::Outcome::Done);
    lock_keyring();
    const ApiKeyStore::Answer locked = wait_for([&](auto done) { store->read(done); });
    EXPECT_EQ(locked.outcome, ApiKeyStore::Outcome::Locked) << locked.error.toStdString();
    // Nor is a removal or a new key that did not happen taken for done.
    EXPECT_EQ(wait_for([&](auto done) { store->remove(done); }).outcome, ApiKeyStore::Outcome::Locked);
    EXPECT_EQ(wait_for([&](auto done) { store->write("AIza-otra", done); }).outcome, ApiKeyStore::Outcome::Locked);

    unlock_keyring();
    const ApiKeyStore::Answer kept = wait_for([&](auto done) { store->read(done); });
    EXPECT_EQ(kept.outcome, ApiKeyStore::Outcome::Done) << kept.error.toStdString();
    EXPECT_EQ(kept.key, "AIza-bajo-llave");
    EXPECT_EQ(wait_for([&](auto done) { store->remove(done); }).outcome, ApiKeyStore::Outcome::Done);

    // Locked but keeping no key: that much it does tell.
    lock_keyring();
    EXPECT_EQ(wait_for([&](auto done) { store->read(done); }).outcome, ApiKeyStore::Outcome::NotFound);
    unlock_keyring();
}

// The window with the real keyring: locked at the start, "Reintentar" once it is unlocked,
// then "Borrar clave guardada".
class SecretServiceKeyringWindow : public AppTest {
protected:
    QObject keyring_context_;
};

TEST_F(SecretServiceKeyringWindow, ReintentarAfterUnlockingUsesTheKeyAndBorrarRemovesIt) {
    auto store = make_keyring_store(&keyring_context_);
    ASSERT_EQ(wait_for([&](auto done) { store->write("AIza-de-la-ventana", done); }).outcome,
              ApiKeyStore::Outcome::Done);
    lock_keyring();
    AppOptions options;
    options.key_store = store;
    App& app = make_app(std::move(options));
    ASSERT_TRUE(wait_until([&] { return app.status().contains("El llavero está bloqueado"); }))
        << app.status().toStdString();

    dialogs_->drive_settings = [&](SettingsDialog& dialog) {
        EXPECT_EQ(dialogs_->keys_shown.back().keyring, KeyringState::Locked);
        unlock_keyring();
        QTest::mouseClick(dialog.btn_reintentar(), Qt::LeftButton);
        ASSERT_TRUE(wait_until([&] { return dialog.btn_reintentar()->isHidden(); }, 30000));
        EXPECT_TRUE(dialog.lbl_api_key()->text().startsWith("Se leyó la clave guardada"))
            << dialog.lbl_api_key()->text().toStdString();
        EXPECT_EQ(app.places_config().api_key, "AIza-de-la-ventana");

        QTest::mouseClick(dialog.btn_borrar_clave(), Qt::LeftButton);
        auto* ask = dialog.findChild<QMessageBox*>("msg_borrar_clave");
        ASSERT_NE(ask, nullptr);
        QTest::mouseClick(ask->button(QMessageBox::Yes), Qt::LeftButton);
        ASSERT_TRUE(wait_until([&] { return dialog.lbl_api_key()->text().startsWith("Se borró"); }, 30000))
            << dialog.lbl_api_key()->text().toStdString();
        QTest::mouseClick(dialog.btn_cancelar(), Qt::LeftButton);
    };
    app.open_settings();
    EXPECT_EQ(app.places_config().api_key, "");
    QObject other_context;
    auto next = make_keyring_store(&other_context);
    EXPECT_EQ(wait_for([&](auto done) { next->read(done); }).outcome, ApiKeyStore::Outcome::NotFound);
}

TEST(NoKeyring, SaysSoInsteadOfKeepingTheKeyElsewhere) {
    QObject context;
    auto store = make_keyring_store(&context);
    const ApiKeyStore::Answer written = wait_for([&](auto done) { store->write("AIza-sin-llavero", done); });
    EXPECT_EQ(written.outcome, ApiKeyStore::Outcome::Unavailable);
    EXPECT_EQ(wait_for([&](auto done) { store->read(done); }).outcome, ApiKeyStore::Outcome::Unavailable);
}

}  // namespace

int main(int argc, char** argv) {
    // The window's test shows real dialogs, without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
