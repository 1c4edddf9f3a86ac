#include "FolderPickerController.h"

#include "platform/Async.h"
#include "services/sync/SyncProvider.h"

#include <QPointer>

FolderPickerController::FolderPickerController(SyncProvider& sync, QObject* parent)
    : QObject(parent)
    , _sync(sync) {}

QString FolderPickerController::pathText() const {
    QStringList names;
    for (const Step& s : _path)
        names << s.name;
    return names.join(QStringLiteral(" › "));
}

std::optional<DriveFolder> FolderPickerController::choice() const {
    const Step& here = _path.last();
    if (!here.id) return std::nullopt;
    return DriveFolder{*here.id, here.name};
}

QString FolderPickerController::chooseLabel() const {
    const auto folder = choice();
    return folder ? QStringLiteral("Use \"%1\"").arg(folder->name) : QStringLiteral("Select a folder");
}

QCoro::Task<void> FolderPickerController::loadFolders() {
    const QPointer<FolderPickerController> self(this);
    const quint64 mine = ++_generation;
    _loading = true;
    _error.reset();
    emit changed();
    std::optional<QString> failure;
    QList<DriveFolder> found;
    try {
        found = co_await _sync.listFolders(_path.last().id);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    // The person moved to another folder meanwhile: that folder's own listing is the one to show.
    if (!self || mine != _generation) co_return;
    _error = failure;
    _folders = failure ? std::nullopt : std::optional(found);
    _loading = false;
    emit changed();
}

QCoro::Task<void> FolderPickerController::navigateInto(DriveFolder folder) {
    _path.append({folder.id, folder.name});
    co_await loadFolders();
}

QCoro::Task<void> FolderPickerController::navigateBack() {
    if (!canGoBack()) co_return;
    _path.removeLast();
    co_await loadFolders();
}

QCoro::Task<bool> FolderPickerController::createFolder(QString name) {
    const QPointer<FolderPickerController> self(this);
    _creating = true;
    emit changed();
    const std::optional<DriveFolder> made = co_await _sync.createFolder(name, _path.last().id);
    if (!self) co_return false;
    _creating = false;
    if (!made) {
        emit changed();
        co_return false;
    }
    _path.append({made->id, made->name});
    co_await loadFolders();
    co_return true;
}
