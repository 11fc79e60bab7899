// Runs a coroutine to completion in a nested event loop and hands back its result or rethrows its
// error. QCoro::waitFor cannot be used for tasks that may throw: it never returns for them.
#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>

namespace testing {

template <typename T> T wait(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    auto run = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                result = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto runner = run();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// The error of type E that the task ends with; none when it succeeds.
template <typename E, typename T> std::optional<E> failureOf(QCoro::Task<T> task)
{
    try {
        wait(std::move(task));
    } catch (const E &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace testing
