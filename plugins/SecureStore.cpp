#include "Plugins.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace {
template <typename Job> QCoro::Task<Job*> runJob(Job* job) {
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    co_return job;
}
} // namespace

QCoro::Task<SecureStorePlugin::ReadResult> KeychainSecureStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    co_await runJob(job);
    ReadResult r;
    if (job->error() == QKeychain::NoError)
        r.value = job->textData();
    else if (job->error() != QKeychain::EntryNotFound)
        r.error = job->errorString();
    job->deleteLater();
    co_return r;
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::write(QString key, QString value) {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job);
    std::optional<QString> error;
    if (job->error() != QKeychain::NoError) error = job->errorString();
    job->deleteLater();
    co_return error;
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    co_await runJob(job);
    std::optional<QString> error;
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) error = job->errorString();
    job->deleteLater();
    co_return error;
}
