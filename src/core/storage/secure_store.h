// Text values under text keys, kept where only the current user can read them: the system keychain in
// the product, memory in tests.
#pragma once

#include "core/utils/app_error.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>
#include <optional>

// The store refused a read, a write or a delete. The message is a Chinese sentence the user can act on,
// followed by the store's own reason.
class SecureStoreError : public AppError {
public:
    using AppError::AppError;
};

class SecureStore {
public:
    virtual ~SecureStore() = default;

    // No value for a key that was never written or was removed.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing a missing key is not an error.
    virtual QCoro::Task<> remove(QString key) = 0;
};

// For tests: values in memory, and an optional failure for chosen keys.
class MemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // Every operation on these keys throws SecureStoreError.
    void failOn(const QString &key) { m_failing.insert(key); }
    void clearFailures() { m_failing.clear(); }
    // Direct access for arranging and checking a test's state.
    QHash<QString, QString> &values() { return m_values; }
    // Keys in the order they were written or removed, e.g. "write:access_token", "remove:session_user".
    const QStringList &log() const { return m_log; }

private:
    void check(const QString &key) const;

    QHash<QString, QString> m_values;
    QSet<QString> m_failing;
    QStringList m_log;
};

// The system keychain through QtKeychain (Secret Service, Windows Credential Manager, macOS Keychain).
class KeychainSecureStore : public SecureStore {
public:
    // All entries of the application live under one service name.
    explicit KeychainSecureStore(QString service = QStringLiteral("VeltoPID"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
};
