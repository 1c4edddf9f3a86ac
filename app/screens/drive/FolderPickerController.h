#pragma once
// The Drive folder picker's state: the way from "My Drive" down to the current folder, its
// subfolders, and the listing, creating and choosing. Each listing carries a generation number, so
// one that answers after the person has moved on is dropped.

#include "services/sync/DriveFolder.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class SyncProvider;

class FolderPickerController : public QObject {
    Q_OBJECT
public:
    struct Step {
        std::optional<QString> id; // nothing: the top of Drive
        QString name;
    };

    explicit FolderPickerController(SyncProvider& sync, QObject* parent = nullptr);

    const QList<Step>& path() const { return _path; }
    const std::optional<QList<DriveFolder>>& folders() const { return _folders; }
    bool loading() const { return _loading; }
    bool creating() const { return _creating; }
    const std::optional<QString>& error() const { return _error; }
    bool canGoBack() const { return _path.size() > 1; }
    QString pathText() const;
    // The folder the choose button gives, nothing at "My Drive".
    std::optional<DriveFolder> choice() const;
    QString chooseLabel() const;

    QCoro::Task<void> loadFolders();
    QCoro::Task<void> navigateInto(DriveFolder folder);
    QCoro::Task<void> navigateBack();
    // False when Drive made no folder; the new one becomes the current folder otherwise.
    QCoro::Task<bool> createFolder(QString name);

signals:
    void changed();

private:
    SyncProvider& _sync;
    QList<Step> _path{{std::nullopt, QStringLiteral("My Drive")}};
    std::optional<QList<DriveFolder>> _folders;
    bool _loading = true;
    bool _creating = false;
    std::optional<QString> _error;
    quint64 _generation = 0;
};
