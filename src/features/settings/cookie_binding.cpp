#include "features/settings/cookie_binding.h"

#include "core/state/async_value.h"
#include "core/state/instance_registry.h"
#include "core/utils/app_error.h"
#include "data/velto_pid_repository.h"

#include <QPointer>

namespace {

constexpr int kMinimumLength = 10;

// Reports to the dialog only while it is still there; the change on the service stands regardless.
void report(const QPointer<QObject> &receiver, QJSValue onDone, const QString &error)
{
    if (receiver && onDone.isCallable())
        onDone.call({QJSValue(error)});
}

} // namespace

CookieBinding::CookieBinding(VeltoPidRepository &repository, AsyncValue &status, QObject *parent)
    : QObject(parent)
    , m_repository(repository)
    , m_status(status)
{}

CookieBinding *CookieBinding::create(QQmlEngine *, QJSEngine *)
{
    return InstanceRegistry::qmlSingleton<CookieBinding>();
}

QString CookieBinding::problem(const QString &input)
{
    return input.trimmed().size() < kMinimumLength ? kTooShort : QString();
}

void CookieBinding::save(const QString &input, QObject *receiver, const QJSValue &onDone)
{
    if (const QString message = problem(input); !message.isEmpty()) {
        report(receiver, onDone, message);
        return;
    }
    [](VeltoPidRepository &repository, AsyncValue &status, QString cookie, QPointer<QObject> receiver,
       QJSValue onDone) -> QCoro::Task<> {
        QString error;
        try {
            co_await repository.saveCookie(cookie);
        } catch (const std::exception &e) {
            error = errorMessage(e);
        }
        if (error.isEmpty())
            status.invalidate();
        report(receiver, onDone, error);
    }(m_repository, m_status, input.trimmed(), receiver, onDone);
}

void CookieBinding::remove(QObject *receiver, const QJSValue &onDone)
{
    [](VeltoPidRepository &repository, AsyncValue &status, QPointer<QObject> receiver,
       QJSValue onDone) -> QCoro::Task<> {
        QString error;
        try {
            co_await repository.deleteCookie();
        } catch (const std::exception &e) {
            error = errorMessage(e);
        }
        if (error.isEmpty())
            status.invalidate();
        report(receiver, onDone, error);
    }(m_repository, m_status, receiver, onDone);
}
