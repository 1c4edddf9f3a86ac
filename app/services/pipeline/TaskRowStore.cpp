#include "TaskRowStore.h"

#include "services/store/DatabaseService.h"

namespace {
class DatabaseTaskRowStore : public TaskRowStore {
public:
    QCoro::Task<void> enqueueTask(QString entryId, QString taskId, QString taskType) override {
        co_await DatabaseService::instance().enqueueTask(entryId, taskId, taskType);
    }
    QCoro::Task<void> updateTaskStatus(QString taskId, QString status,
                                       std::optional<QString> error) override {
        co_await DatabaseService::instance().updateTaskStatus(taskId, status, error);
    }
    QCoro::Task<void> deleteTask(QString taskId) override {
        co_await DatabaseService::instance().deleteTask(taskId);
    }
};
} // namespace

TaskRowStore& TaskRowStore::database() {
    static DatabaseTaskRowStore store;
    return store;
}
