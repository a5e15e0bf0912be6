#pragma once

// A keyring in memory that answers on a later turn of the event loop, as a real one does.

#include <QCoreApplication>
#include <QTimer>

#include <optional>

#include "app/api_key_store.h"

namespace korvante::testing {

class MemoryKeyStore : public ApiKeyStore {
public:
    void read(Done done) override {
        ++reads;
        if (refused(done)) return;
        if (!kept) return later(std::move(done), {Outcome::NotFound, {}, {}});
        later(std::move(done), {Outcome::Done, *kept, {}});
    }
    void write(const QString& key, Done done) override {
        ++writes;
        if (refused(done)) return;
        kept = key;
        later(std::move(done), {Outcome::Done, {}, {}});
    }
    void remove(Done done) override {
        if (refused(done)) return;
        kept.reset();
        later(std::move(done), {Outcome::Done, {}, {}});
    }

    std::optional<QString> kept;
    bool available = true;
    // Locked, and every unlock it asks for cancelled.
    bool locked = false;
    int reads = 0;
    int writes = 0;

private:
    bool refused(Done& done) {
        if (!available) later(std::move(done), {Outcome::Unavailable, {}, "sin servicio"});
        else if (locked) later(std::move(done), {Outcome::Locked, {}, {}});
        return !available || locked;
    }
    static void later(Done done, Answer answer) {
        QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done), answer] { done(answer); });
    }
};

}  // namespace korvante::testing
