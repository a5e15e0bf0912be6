// The key in a real keyring: QtKeychain against the Secret Service of a gnome-keyring-daemon
// on a private D-Bus session (tests/tools/with_keyring), and against no keyring at all.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <optional>

#include "app/api_key_store.h"

using namespace korvante;

namespace {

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

TEST(NoKeyring, SaysSoInsteadOfKeepingTheKeyElsewhere) {
    QObject context;
    auto store = make_keyring_store(&context);
    const ApiKeyStore::Answer written = wait_for([&](auto done) { store->write("AIza-sin-llavero", done); });
    EXPECT_EQ(written.outcome, ApiKeyStore::Outcome::Unavailable);
    EXPECT_EQ(wait_for([&](auto done) { store->read(done); }).outcome, ApiKeyStore::Outcome::Unavailable);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
