#pragma once
// VersioningService: the last ten earlier contents of each note (a process-wide instance), kept in
// <documents>/notes/.versions/<id>.json as a compact JSON array, newest first. Failures never
// break the operation that saves a version: they are logged, and saveVersion says whether it saved.

#include "models/Entry.h"
#include "models/EntryVersion.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class VersioningService {
public:
    static VersioningService& instance();

    static constexpr int kMaxVersions = 10;

    // Stores the note's current content as the newest version; false (and the file untouched) when
    // it could not, for instance because the version file is damaged.
    QCoro::Task<bool> saveVersion(Entry entry, QString reason);
    // The same, done before it returns (the store saves one in the middle of a write).
    bool saveVersionNow(const Entry& entry, const QString& reason);
    // Newest first; empty when there are none or the file cannot be read.
    QCoro::Task<QList<EntryVersion>> getVersions(QString entryId);
    QCoro::Task<std::optional<EntryVersion>> getLatestVersion(QString entryId);

    // <documents>/notes/.versions
    static QString versionsDir();

private:
    VersioningService() = default;
    static QString versionFile(const QString& entryId);
    static QList<EntryVersion> readVersions(const QString& path);
};
