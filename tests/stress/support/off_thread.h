// Runs a blocking call on a helper thread, as the use-case runner calls the
// actions, while this thread keeps serving its event loop (queued signals of
// the actions arrive here meanwhile).
#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <future>

template <typename F>
auto RunOffThread(F&& f) -> decltype(f())
{
    auto fut = std::async(std::launch::async, std::forward<F>(f));
    while (fut.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        fut.wait_for(std::chrono::milliseconds(2));
    }
    return fut.get();
}
