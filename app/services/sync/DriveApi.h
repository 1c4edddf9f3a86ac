#pragma once
// The Drive v3 REST calls the sync makes: files list, get (metadata or content), create (with a
// multipart upload when there is content) and update. Every query parameter is percent-encoded in
// full, so a "+" in a name reaches Drive as a plus and not as a blank. Failures throw DriveApiError.

#include "AuthenticatedClient.h"
#include "DriveFile.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>

class DriveApiError : public std::runtime_error {
public:
    DriveApiError(int status, const QString& message);
    int status() const { return _status; }

private:
    int _status;
};

class DriveApi {
public:
    static inline const QString kFolderMimeType = QStringLiteral("application/vnd.google-apps.folder");

    explicit DriveApi(std::shared_ptr<AuthenticatedClient> client);

    struct ListQuery {
        QString q;
        QString fields;
        std::optional<int> pageSize;
        std::optional<QString> pageToken;
        std::optional<QString> orderBy;
    };
    struct FileList {
        QList<DriveFile> files;
        std::optional<QString> nextPageToken;
    };

    QCoro::Task<FileList> list(ListQuery query);
    QCoro::Task<DriveFile> get(QString fileId, QString fields);
    // The whole content in memory, at most `maxBytes` of it (a larger file is an error).
    QCoro::Task<QByteArray> download(QString fileId, qint64 maxBytes);
    // The content streamed into `path` through AtomicFile: unless the whole file arrived within
    // `maxBytes`, nothing is left at `path` (an earlier file there stays as it was).
    QCoro::Task<void> downloadTo(QString fileId, QString path, qint64 maxBytes);
    // `metadata` is the JSON body (name, parents, mimeType, description …).
    QCoro::Task<DriveFile> create(nlohmann::ordered_json metadata, std::optional<QByteArray> content,
                                  QString fields = QString());
    // Moves between folders go through addParents/removeParents only: Drive does not take
    // "parents" in an update body.
    QCoro::Task<DriveFile> update(QString fileId, nlohmann::ordered_json metadata,
                                  std::optional<QByteArray> content,
                                  std::optional<QString> addParents = std::nullopt,
                                  std::optional<QString> removeParents = std::nullopt);

    int requestCount() const { return _client->requestCount(); }
    void beginRun() { _client->beginRun(); }
    // The provider refused to renew the sign-in: every later request fails without being sent.
    bool signInRequired() const { return _client->signInRequired(); }

private:
    QCoro::Task<QByteArray> _call(QByteArray method, QString url, QList<QPair<QString, QString>> params,
                                  HttpHeaders headers, QByteArray body,
                                  qint64 maxBytes = HttpRequest::kDefaultMaxBodyBytes,
                                  std::function<bool(const QByteArray&)> sink = {});
    static QString _fileUrl(const QString& base, const QString& fileId);

    std::shared_ptr<AuthenticatedClient> _client;
};
