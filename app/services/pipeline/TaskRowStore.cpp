#include "TaskRowStore.h"

namespace {
// Rows go nowhere until the index database provides its task-row operations.
class NullTaskRowStore : public TaskRowStore {
public:
    QCoro::Task<void> enqueueTask(QString, QString, QString) override { co_return; }
    QCoro::Task<void> updateTaskStatus(QString, QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> deleteTask(QString) override { co_return; }
};
} // namespace

TaskRowStore& TaskRowStore::database() {
    static NullTaskRowStore store;
    return store;
}
