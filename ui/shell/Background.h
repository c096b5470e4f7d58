#pragma once
// The one way window code runs engine work: the work runs on the thread pool, its result (or failure)
// comes back on the UI thread, and nothing comes back once the context object is gone or the token was
// cancelled (a page render that another render replaced).
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwick {

template <class T>
void RunInBackground(QObject* context, std::function<T()> work, std::function<void(T)> done,
                     std::function<void(std::exception_ptr)> failed, std::stop_token token = {}) {
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([guard, token, work = std::move(work), done = std::move(done),
                                          failed = std::move(failed)]() mutable {
        auto result = std::make_shared<std::optional<T>>();
        std::exception_ptr failure;
        if (!token.stop_requested()) {
            try {
                result->emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // The answer is posted to the application object, which lives as long as the event loop; the
        // context is only looked at on the UI thread, where it can be deleted.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, token, result, failure, done = std::move(done), failed = std::move(failed)] {
                if (!guard || token.stop_requested()) return;
                if (failure) {
                    if (failed) failed(failure);
                } else if (done && result->has_value()) {
                    done(std::move(**result));
                }
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tarnwick
