// Binds the user's Pixiv cookie to the account on the service and removes it again. The cookie goes
// straight to the service: nothing here keeps, writes or logs it.
#pragma once

#include <QJSValue>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class AsyncValue;
class QJSEngine;
class QQmlEngine;
class VeltoPidRepository;

class CookieBinding : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static inline const QString kTooShort = QStringLiteral("Cookie 内容至少需要 10 个字符");

    // `status` is invalidated after every change the service accepted.
    CookieBinding(VeltoPidRepository &repository, AsyncValue &status, QObject *parent);
    static CookieBinding *create(QQmlEngine *, QJSEngine *);

    // The message for an input that cannot be sent, or "" when it can.
    Q_INVOKABLE static QString problem(const QString &input);
    // Sends the trimmed input. `onDone` gets {ok, message}, message being the failure's text (never
    // empty on a failure), unless `receiver` has gone meanwhile; the status is invalidated on success
    // either way.
    Q_INVOKABLE void save(const QString &input, QObject *receiver, const QJSValue &onDone);
    Q_INVOKABLE void remove(QObject *receiver, const QJSValue &onDone);

private:
    VeltoPidRepository &m_repository;
    AsyncValue &m_status;
};
