/*
 * Holds test values in a hash and consults the failure set before touching it, so a refused write
 * or removal changes neither values nor log.
 */
#include "core/storage/secure_store.h"

void MemorySecureStore::check(const QString &key) const
{
    if (m_failing.contains(key))
        throw SecureStoreError(QStringLiteral("无法访问测试存储：键 %1 被设为失败").arg(key));
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    // Thrown inside the coroutine, so the error surfaces when the task is awaited.
    check(key);
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        co_return std::nullopt;
    co_return std::optional<QString>(*it);
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value)
{
    check(key);
    m_values.insert(key, value);
    m_log.append(QStringLiteral("write:") + key);
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(QString key)
{
    check(key);
    m_values.remove(key);
    // Logged even when the key was missing.
    m_log.append(QStringLiteral("remove:") + key);
    co_return;
}
