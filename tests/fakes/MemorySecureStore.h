#pragma once
// An in-memory secure credential store that can be told to refuse writes, or to hold removals the
// way a keychain answering over the bus does.

#include "platform/Async.h"
#include "platform/PlatformInterfaces.h"

#include <QHash>

class MemorySecureStore : public SecureStorePlugin {
    Q_OBJECT
public:
    QHash<QString, QString> values;
    std::optional<QString> writeError;
    std::optional<QString> readError;
    // While set, a removal (one at a time) waits until releaseRemovals().
    bool holdRemovals = false;

    QCoro::Task<ReadResult> read(QString key) override {
        ReadResult r;
        if (readError)
            r.error = readError;
        else if (values.contains(key))
            r.value = values.value(key);
        co_return r;
    }
    QCoro::Task<std::optional<QString>> write(QString key, QString value) override {
        if (writeError) co_return writeError;
        values.insert(key, value);
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> remove(QString key) override {
        if (holdRemovals) {
            Completion<void> released = m_released;
            co_await released;
        }
        values.remove(key);
        co_return std::nullopt;
    }
    void releaseRemovals() {
        holdRemovals = false;
        std::exchange(m_released, {}).complete();
    }

    // Registers a fresh store in place of the keychain and returns it (the registry owns it).
    static MemorySecureStore* install();

private:
    Completion<void> m_released;
};
