#include "core/storage/secure_store.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace {

// Runs a job that the caller owns and waits for it. The wait is set up before the job starts, so a job
// that finishes at once is not missed.
QCoro::Task<> run(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    // Secrets go to the real keychain or nowhere, never to a plain settings file.
    job.setInsecureFallback(false);
    auto finished = qCoro(&job, &QKeychain::Job::finished);
    job.start();
    co_await std::move(finished);
}

[[noreturn]] void fail(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        throw SecureStoreError(QStringLiteral("系统钥匙串拒绝了访问（请解锁钥匙串并允许 VeltoPID 使用）：") +
                               job.errorString());
    default:
        throw SecureStoreError(QStringLiteral("无法访问系统钥匙串（请确认钥匙串服务正在运行并已解锁）：") +
                               job.errorString());
    }
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : m_service(std::move(service))
{}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(key);
    co_await run(job);
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job.error() != QKeychain::NoError)
        fail(job);
    co_return job.textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(key);
    job.setTextData(value);
    co_await run(job);
    if (job.error() != QKeychain::NoError)
        fail(job);
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(key);
    co_await run(job);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        fail(job);
}
