#include "app/api_key_store.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <QObject>
#include <QPointer>

#include <qt6keychain/keychain.h>

#include <optional>

namespace korvante {

namespace {

const char* const SERVICE = "KORVANTE";
const char* const ENTRY = "google_api_key";
// The Secret Service has just answered QtKeychain; a search it does not answer in this time
// leaves QtKeychain's answer as it was.
constexpr int LOCKED_SEARCH_TIMEOUT_MS = 5000;

using Outcome = ApiKeyStore::Outcome;

// QtKeychain's Secret Service back end (libsecret) takes a locked keyring whose unlock
// prompt was cancelled for one without the entry: a read says "not found" and a removal
// "done", while the entry is still there. The service itself lists a locked entry apart
// (its attributes can be searched without unlocking), which tells the cases apart. Where
// no Secret Service answers the search (other systems), `answer` stands.
void answer_unless_locked(QObject* context, ApiKeyStore::Answer answer, const ApiKeyStore::Done& done) {
    [[maybe_unused]] static const QMetaType attributes_type = qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage search = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                         "org.freedesktop.Secret.Service", "SearchItems");
    // The attributes QtKeychain files an entry under (its schema "org.qt.keychain").
    search << QVariant::fromValue(QMap<QString, QString>{{"server", SERVICE}, {"user", ENTRY}});
    // A keyring that is not running keeps nothing locked; never start one just to ask.
    search.setAutoStartService(false);
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(search, LOCKED_SEARCH_TIMEOUT_MS), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [answer, done](QDBusPendingCallWatcher* w) mutable {
                         w->deleteLater();
                         const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = *w;
                         if (!reply.isError() && !reply.argumentAt<1>().isEmpty())
                             answer = {Outcome::Locked, {}, {}};
                         done(answer);
                     });
}

class KeyringStore : public ApiKeyStore {
public:
    explicit KeyringStore(QObject* context) : context_(context) {}

    void read(Done done) override {
        auto* job = new QKeychain::ReadPasswordJob(SERVICE);
        start(job, [job] { return job->textData(); }, Outcome::NotFound, std::move(done));
    }

    void write(const QString& key, Done done) override {
        auto* job = new QKeychain::WritePasswordJob(SERVICE);
        job->setTextData(key);
        start(job, [] { return QString(); }, std::nullopt, std::move(done));
    }

    void remove(Done done) override {
        auto* job = new QKeychain::DeletePasswordJob(SERVICE);
        start(job, [] { return QString(); }, Outcome::Done, std::move(done));
    }

private:
    // `doubtful`: the outcome that may stand for a locked keyring (see answer_unless_locked).
    template <typename Text>
    void start(QKeychain::Job* job, Text text, std::optional<Outcome> doubtful, Done done) {
        job->setKey(ENTRY);
        job->setAutoDelete(true);
        // Never the plain-text file QtKeychain can fall back to.
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, context_,
                         [context = context_, text, doubtful, done = std::move(done)](QKeychain::Job* j) {
                             Answer answer;
                             switch (j->error()) {
                             case QKeychain::NoError:
                                 answer.outcome = Outcome::Done;
                                 answer.key = text();
                                 break;
                             case QKeychain::EntryNotFound:
                                 answer.outcome = Outcome::NotFound;
                                 break;
                             case QKeychain::AccessDeniedByUser:
                             case QKeychain::AccessDenied:
                                 answer.outcome = Outcome::Locked;
                                 answer.error = j->errorString();
                                 break;
                             default:
                                 answer.outcome = Outcome::Unavailable;
                                 answer.error = j->errorString();
                                 break;
                             }
                             if (answer.outcome == doubtful) {
                                 answer_unless_locked(context, answer, done);
                             } else {
                                 done(answer);
                             }
                         });
        job->start();
    }

    QPointer<QObject> context_;
};

}  // namespace

std::shared_ptr<ApiKeyStore> make_keyring_store(QObject* context) { return std::make_shared<KeyringStore>(context); }

}  // namespace korvante
