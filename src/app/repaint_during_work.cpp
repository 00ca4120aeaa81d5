#include "app/repaint_during_work.h"

#include <utility>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QWidget>

namespace quirebind {

namespace {

// Turns away the window's close events. Where the platform counts a close request as user
// input it stays queued anyway; elsewhere it would close the window in the middle of the work.
class CloseRefusal : public QObject
{
public:
    explicit CloseRefusal(QWidget* window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Close) {
            return false;
        }
        event->ignore();
        return true;
    }
};

} // namespace

RepaintDuringWork::RepaintDuringWork(QWidget* window, Clock::duration interval,
                                     std::function<Clock::time_point()> now)
    : interval(interval), now(std::move(now)), last(this->now()),
      close_refusal(std::make_unique<CloseRefusal>(window))
{
}

// The filter's destruction removes it from the window.
RepaintDuringWork::~RepaintDuringWork() = default;

void RepaintDuringWork::poll()
{
    const Clock::time_point at = now();
    if (at - last < interval) {
        return;
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Counted from the end, so that a slow repaint does not leave the work no time between two.
    last = now();
}

} // namespace quirebind
