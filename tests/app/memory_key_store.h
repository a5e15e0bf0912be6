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
        if (!available) return later(std::move(done), {Outcome::Unavailable, {}, "sin servicio"});
        if (!kept) return later(std::move(done), {Outcome::NotFound, {}, {}});
        later(std::move(done), {Outcome::Done, *kept, {}});
    }
    void write(const QString& key, Done done) override {
        ++writes;
        if (!available) return later(std::move(done), {Outcome::Unavailable, {}, "sin servicio"});
        kept = key;
        later(std::move(done), {Outcome::Done, {}, {}});
    }
    void remove(Done done) override {
        kept.reset();
        later(std::move(done), {available ? Outcome::Done : Outcome::Unavailable, {}, {}});
    }

    std::optional<QString> kept;
    bool available = true;
    int reads = 0;
    int writes = 0;

private:
    static void later(Done done, Answer answer) {
        QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done), answer] { done(answer); });
    }
};

}  // namespace korvante::testing
