/*
 * Runs an asynchronous computation and keeps its latest outcome, either a value or an error, for
 * bindings and coroutines. Reading a property queues the first run, while get and refresh start
 * one directly and then wait in awaitSettled. Every run carries a generation number, and run
 * stores its outcome only if that number is still the current one.
 */
#include "core/state/async_value.h"

#include "core/utils/app_error.h"

#include <QCoro/QCoroSignal>

AsyncValue::AsyncValue(Compute compute, QObject *parent)
    : QObject(parent)
    , m_compute(std::move(compute))
{}

AsyncValue::~AsyncValue()
{
    *m_alive = false;
}

bool AsyncValue::loading() const
{
    const_cast<AsyncValue *>(this)->watchLater();
    return !m_hasValue && !m_error;
}

bool AsyncValue::reloading() const
{
    const_cast<AsyncValue *>(this)->watchLater();
    return m_running && (m_hasValue || m_error);
}

bool AsyncValue::hasValue() const
{
    const_cast<AsyncValue *>(this)->watchLater();
    return m_hasValue;
}

bool AsyncValue::hasError() const
{
    const_cast<AsyncValue *>(this)->watchLater();
    return m_error.has_value();
}

QVariant AsyncValue::value() const
{
    const_cast<AsyncValue *>(this)->watchLater();
    return m_value;
}

QString AsyncValue::error() const
{
    const_cast<AsyncValue *>(this)->watchLater();
    return m_error.value_or(QString());
}

void AsyncValue::watch()
{
    if (!m_started)
        start();
}

void AsyncValue::watchLater()
{
    // A property read inside a binding must not publish anything, so the first computation starts
    // from the event loop.
    if (m_started || !allowed())
        return;
    // Set before the queued call runs, so that further reads in the same binding do not queue a
    // second computation.
    m_started = true;
    m_running = true;
    const quint64 generation = ++m_generation;
    QMetaObject::invokeMethod(
        this, [this, generation] { run(generation); }, Qt::QueuedConnection);
}

void AsyncValue::invalidate()
{
    // A value nobody has asked for yet stays idle; its first watch computes it afresh anyway.
    if (m_started && allowed())
        start();
}

void AsyncValue::reset()
{
    const bool wasRunning = m_running;
    // An outcome still on its way belongs to what is being forgotten.
    ++m_generation;
    m_started = false;
    m_running = false;
    m_value = QVariant();
    m_hasValue = false;
    m_error.reset();
    if (wasRunning) {
        // Must be in place before settled is emitted, since awaitSettled looks at m_exception when
        // it resumes.
        m_exception = std::make_exception_ptr(AppError(QStringLiteral("操作已取消")));
        emit settled();
    }
    m_exception = nullptr;
    emit changed();
}

QCoro::Task<QVariant> AsyncValue::refresh()
{
    start();
    return awaitSettled();
}

QCoro::Task<QVariant> AsyncValue::get()
{
    watch();
    return awaitSettled();
}

QCoro::Task<QVariant> AsyncValue::awaitSettled()
{
    // A computation that finished without suspending has already emitted settled, so waiting for
    // the signal then could hang.
    if (m_running)
        co_await qCoro(this, &AsyncValue::settled);
    if (m_exception)
        std::rethrow_exception(m_exception);
    QVariant value = m_value;
    co_return value;
}

void AsyncValue::start()
{
    m_started = true;
    const bool wasRunning = m_running;
    m_running = true;
    // A newer computation supersedes an older one still running: only the newest outcome is kept.
    ++m_generation;
    // Only a rerun changes what readers see here, as reloading turns true; during a first run
    // loading is true already.
    if (!wasRunning && (m_hasValue || m_error))
        emit changed();
    run(m_generation);
}

QCoro::Task<> AsyncValue::run(quint64 generation)
{
    const std::shared_ptr<bool> alive = m_alive;
    QVariant value;
    std::exception_ptr failure;
    QString message;
    try {
        value = co_await m_compute();
    } catch (const std::exception &error) {
        failure = std::current_exception();
        message = errorMessage(error);
    }
    // The flag comes first because m_generation is gone once the object is. If refresh is called
    // twice, runs 1 and 2 overlap and run 1 is dropped whenever it ends; both callers wait for the
    // outcome of run 2.
    if (!*alive || generation != m_generation)
        co_return;
    m_running = false;
    if (failure) {
        m_error = message;
        m_exception = failure;
        // A failed rerun also discards the earlier value, so hasValue and hasError are not true
        // together.
        m_value = QVariant();
        m_hasValue = false;
    } else {
        m_value = value;
        m_hasValue = true;
        m_error.reset();
        m_exception = nullptr;
    }
    emit changed();
    emit settled();
}
