#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace korvante {

// Where the Places API key is kept between runs: the system keyring (Secret Service, macOS
// Keychain, Windows Credential Store), never a plain file.
class ApiKeyStore {
public:
    enum class Outcome {
        Done,         // read: `key` holds the kept key; write and remove: done
        NotFound,     // read: the keyring answers but keeps no key
        Locked,       // the keyring is locked and was not unlocked (its prompt cancelled or refused):
                      // nothing was read, written or removed
        Unavailable,  // no keyring answered, or it failed: `error` says why
    };
    struct Answer {
        Outcome outcome = Outcome::Unavailable;
        QString key;
        QString error;
    };
    using Done = std::function<void(const Answer&)>;

    virtual ~ApiKeyStore() = default;
    // Each answers once, later, on the UI thread.
    virtual void read(Done done) = 0;
    virtual void write(const QString& key, Done done) = 0;
    virtual void remove(Done done) = 0;
};

// The system keyring through QtKeychain, under the service "KORVANTE". `context` owns the
// pending requests: answers stop when it goes.
std::shared_ptr<ApiKeyStore> make_keyring_store(QObject* context);

}  // namespace korvante
