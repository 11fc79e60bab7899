// What a QML test may ask of the fixture: the fake service's script and records, and the state of the
// application context.
#pragma once

#include "support/app_fixture.h"

#include <QObject>
#include <QVariantMap>
#include <memory>

class QmlTestSupport : public QObject {
    Q_OBJECT
public:
    QmlTestSupport();

    // Back to a signed-out start with nothing stored, the first section selected and no scripted
    // answers; call from init() so that every test starts clean.
    Q_INVOKABLE void reset();

    // Scripts a JSON answer (the body as given) for a method and path of the fake service.
    Q_INVOKABLE void answer(const QString &method, const QString &path, int status, const QVariantMap &body,
                            int delayMs = 0);
    // Scripts a successful login / "/api/auth/me" for `username`.
    Q_INVOKABLE void acceptLogin(const QString &username, int delayMs = 0);
    Q_INVOKABLE int requestCount(const QString &method, const QString &path) const;
    // The JSON body of the last request to `path`.
    Q_INVOKABLE QVariantMap lastBody(const QString &path) const;

    // Signs in directly through the auth controller (against the scripted fake service).
    Q_INVOKABLE void signIn(const QString &username);

    AppFixture &fixture() { return *m_fixture; }

private:
    std::unique_ptr<AppFixture> m_fixture;
};
