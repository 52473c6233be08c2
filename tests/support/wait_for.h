#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTimer>
#include <exception>
#include <optional>
#include <type_traits>

namespace zandivo::test {
namespace detail {

template <typename T>
QCoro::Task<std::optional<T>> captured(QCoro::Task<T> task, std::exception_ptr& failure) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return std::nullopt;
}

inline QCoro::Task<bool> captured(QCoro::Task<> task, std::exception_ptr& failure) {
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return true;
}

} // namespace detail

// Runs the event loop until `task` ends and returns its result, or rethrows its failure.
// (QCoro::waitFor never returns from a task that fails.)
template <typename T> T waitFor(QCoro::Task<T>&& task) {
    std::exception_ptr failure;
    auto result = QCoro::waitFor(detail::captured(std::move(task), failure));
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Runs the application's event loop until something ends it, as the program's main does (the
// container's shutdown ends it), and returns its exit code: -1 when nothing has within 30 s, so
// that a shutdown that never ends the loop fails the test.
inline int runUntilTheEventLoopEnds() {
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    giveUp.start(30000);
    return QCoreApplication::exec();
}

} // namespace zandivo::test
