// A value the application loads from somewhere slow: loading on first use, then a value or a failure that
// stays until it is invalidated or refreshed. During a reload the previous outcome stays visible and
// `reloading` says that a new one is on its way.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

class AsyncValue : public QObject {
    Q_OBJECT
    // Every property starts the first computation when nobody has asked for the value yet.
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool reloading READ reloading NOTIFY changed)
    Q_PROPERTY(bool hasValue READ hasValue NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QVariant value READ value NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    using Compute = std::function<QCoro::Task<QVariant>()>;

    explicit AsyncValue(Compute compute, QObject *parent = nullptr);
    ~AsyncValue() override;

    // True until the first outcome arrives.
    bool loading() const;
    // True while a computation runs after an earlier outcome.
    bool reloading() const;
    bool hasValue() const;
    bool hasError() const;
    QVariant value() const;
    QString error() const;

    // Starts the first computation if none has run yet; what a watcher does when it first looks.
    Q_INVOKABLE void watch();
    // Recomputes at once, unless nobody has read the value yet: then there is nothing to keep fresh.
    Q_INVOKABLE void invalidate();
    // Forgets the outcome as if nothing had been computed (a computation still running is dropped and
    // its waiters fail); the next look computes it anew. For a value that belonged to another user.
    void reset();
    // While this says no, looking at the value or invalidating it computes nothing (the value stays
    // "loading"): a value only the signed-in user can have is not asked for while signed out. Explicit
    // refresh() and get() still compute.
    void setGate(std::function<bool()> allowed) { m_allowed = std::move(allowed); }
    // Recomputes and waits for the outcome: the new value, or the failure rethrown. Calls made while a
    // computation runs wait for that computation.
    QCoro::Task<QVariant> refresh();
    // The current outcome, computing it first when nobody has asked yet or a computation runs.
    QCoro::Task<QVariant> get();

signals:
    void changed();
    void settled();

private:
    void start();
    void watchLater();
    QCoro::Task<> run(quint64 generation);
    QCoro::Task<QVariant> awaitSettled();

    bool allowed() const { return !m_allowed || m_allowed(); }

    Compute m_compute;
    std::function<bool()> m_allowed;
    bool m_started = false;
    bool m_running = false;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QVariant m_value;
    std::optional<QString> m_error;
    std::exception_ptr m_exception;
    bool m_hasValue = false;
};
