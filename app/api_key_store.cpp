#include "app/api_key_store.h"

#include <QObject>
#include <QPointer>

#include <qt6keychain/keychain.h>

namespace korvante {

namespace {

const char* const SERVICE = "KORVANTE";
const char* const ENTRY = "google_api_key";

class KeyringStore : public ApiKeyStore {
public:
    explicit KeyringStore(QObject* context) : context_(context) {}

    void read(Done done) override {
        auto* job = new QKeychain::ReadPasswordJob(SERVICE);
        start(job, [job] { return job->textData(); }, std::move(done));
    }

    void write(const QString& key, Done done) override {
        auto* job = new QKeychain::WritePasswordJob(SERVICE);
        job->setTextData(key);
        start(job, [] { return QString(); }, std::move(done));
    }

    void remove(Done done) override {
        auto* job = new QKeychain::DeletePasswordJob(SERVICE);
        start(job, [] { return QString(); }, std::move(done));
    }

private:
    template <typename Text>
    void start(QKeychain::Job* job, Text text, Done done) {
        job->setKey(ENTRY);
        job->setAutoDelete(true);
        // Never the plain-text file QtKeychain can fall back to.
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, context_, [text, done = std::move(done)](QKeychain::Job* j) {
            Answer answer;
            switch (j->error()) {
            case QKeychain::NoError:
                answer.outcome = Outcome::Done;
                answer.key = text();
                break;
            case QKeychain::EntryNotFound:
                answer.outcome = Outcome::NotFound;
                break;
            default:
                answer.outcome = Outcome::Unavailable;
                answer.error = j->errorString();
                break;
            }
            done(answer);
        });
        job->start();
    }

    QPointer<QObject> context_;
};

}  // namespace

std::shared_ptr<ApiKeyStore> make_keyring_store(QObject* context) { return std::make_shared<KeyringStore>(context); }

}  // namespace korvante
