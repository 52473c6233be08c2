#pragma once

#include <QCoro/QCoroTask>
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

} // namespace zandivo::test
