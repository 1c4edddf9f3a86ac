#pragma once
// The Drive v3 REST calls the sync makes: files list, get (metadata or content), create (with a
// multipart upload when there is content) and update. Every query parameter is percent-encoded in
// full, so a "+" in a name reaches Drive as a plus and not as a blank. Failures throw DriveApiError.

#include "AuthenticatedClient.h"
#include "DriveFile.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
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
    // Answers Drive asks to be sent again later (rate limits, a busy backend) are retried this many
    // times, after the wait Drive names in Retry-After (else 1, 2, 4 … s), never longer than the cap.
    static constexpr int kMaxRetries = 4;
    static constexpr std::chrono::seconds kMaxRetryWait{30};
    // Media above this size go up in a resumable upload, in chunks read from the file one by one.
    static constexpr qint64 kResumableThreshold = 5LL * 1024 * 1024;
    static constexpr qint64 kChunkBytes = 4LL * 1024 * 1024; // a multiple of 256 KiB, as Drive asks
    // Broken chunks and lost sessions an upload gets over before it fails.
    static constexpr int kMaxUploadSetbacks = 5;

    explicit DriveApi(std::shared_ptr<AuthenticatedClient> client);

    // Where the waits between retries go: the scheduler's sleep, unless a test records them.
    using Waiter = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;
    static void setWaiterForTesting(Waiter waiter);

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
    // `metadata` is the JSON body (name, parents, mimeType, description …). A create Drive answers
    // with "try again later" is looked for by the token it carries (in its appProperties under
    // kCreateTokenKey) before it is sent again, so a create Drive did carry out is not made twice.
    static inline const QString kCreateTokenKey = QStringLiteral("lorelight_create");
    QCoro::Task<DriveFile> create(nlohmann::ordered_json metadata, std::optional<QByteArray> content,
                                  QString fields = QString());
    // The file at `path` created from `metadata` through a resumable upload session: the content is
    // read and sent a chunk at a time; a chunk that breaks off is resumed where Drive says it got
    // to, and a session Drive has forgotten is started again.
    QCoro::Task<DriveFile> createResumable(nlohmann::ordered_json metadata, QString path, QString fields,
                                           qint64 chunkBytes = kChunkBytes);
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
    static QCoro::Task<void> _wait(std::chrono::milliseconds d);
    // One request, with the retries of answers Drive asks to have sent again; never throws.
    QCoro::Task<HttpResponse> _send(HttpRequest request);
    QCoro::Task<QString> _openUploadSession(nlohmann::ordered_json metadata, qint64 size, QString fields);

    std::shared_ptr<AuthenticatedClient> _client;
};
