/*
 * Checks a cookie's length, has the repository store or delete it, and tells the QML caller how
 * that went. save() and remove() each start a coroutine and return without waiting for it. On
 * success the status is invalidated first and the callback called second; on failure only the
 * callback is called. All callbacks go through report().
 */
#include "features/settings/cookie_binding.h"

#include "core/network/api_exception.h"
#include "core/state/async_value.h"
#include "core/state/instance_registry.h"
#include "core/utils/app_error.h"
#include "data/velto_pid_repository.h"

#include <QJSEngine>
#include <QPointer>

namespace {

// The text of kTooShort names this number, so the two must change together.
constexpr int kMinimumLength = 10;

// Reports to the dialog only while it is still there; the change on the service stands regardless.
// A failure always carries a message: an empty one would read as nothing to show.
void report(const QPointer<QObject> &receiver, QJSValue onDone, bool ok, const QString &message = {})
{
    if (!receiver || !onDone.isCallable())
        return;
    // The result object has to be created in the engine that the receiver belongs to. An object
    // without an engine gives null here, and then nothing is reported.
    QJSEngine *engine = qjsEngine(receiver);
    if (!engine)
        return;
    QJSValue result = engine->newObject();
    result.setProperty(QStringLiteral("ok"), ok);
    result.setProperty(QStringLiteral("message"),
                       ok || !message.isEmpty() ? message : ApiException::kGeneric);
    onDone.call({result});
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
    // Spaces around the input do not count: nine characters between blanks are refused, ten are
    // accepted.
    return input.trimmed().size() < kMinimumLength ? kTooShort : QString();
}

void CookieBinding::save(const QString &input, QObject *receiver, const QJSValue &onDone)
{
    // A refused input is reported before save() returns, and nothing is sent.
    if (const QString message = problem(input); !message.isEmpty()) {
        report(receiver, onDone, false, message);
        return;
    }
    // The lambda captures nothing on purpose. The closure is gone once this statement ends, while
    // parameters live in the coroutine until it finishes. The repository and the status are still
    // references and must outlive the request.
    [](VeltoPidRepository &repository, AsyncValue &status, QString cookie, QPointer<QObject> receiver,
       QJSValue onDone) -> QCoro::Task<> {
        try {
            co_await repository.saveCookie(cookie);
        } catch (const std::exception &e) {
            report(receiver, onDone, false, errorMessage(e));
            co_return;
        }
        // Done outside report(), so the status is refreshed even when the dialog has closed
        // meanwhile.
        status.invalidate();
        report(receiver, onDone, true);
    }(m_repository, m_status, input.trimmed(), receiver, onDone);
}

void CookieBinding::remove(QObject *receiver, const QJSValue &onDone)
{
    [](VeltoPidRepository &repository, AsyncValue &status, QPointer<QObject> receiver,
       QJSValue onDone) -> QCoro::Task<> {
        try {
            co_await repository.deleteCookie();
        } catch (const std::exception &e) {
            report(receiver, onDone, false, errorMessage(e));
            co_return;
        }
        status.invalidate();
        report(receiver, onDone, true);
    }(m_repository, m_status, receiver, onDone);
}
