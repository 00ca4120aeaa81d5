#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace quirebind {

// Keeps a window painted while an action works on the event loop's thread, and keeps it
// answering the window manager, which would otherwise offer to force-quit it. Each call of
// poll() handles the pending events other than user input, at most once per interval: paint
// requests, resizes, exposures and the window manager's ping. User input stays queued, so the
// window takes none while the work runs (it reaches the window after the action, where the
// action's closing box, being modal, turns it away), and a request to close the window is
// refused while this object lives.
class RepaintDuringWork
{
public:
    using Clock = std::chrono::steady_clock;

    RepaintDuringWork(QWidget* window, Clock::duration interval,
                      std::function<Clock::time_point()> now = &Clock::now);
    ~RepaintDuringWork();
    RepaintDuringWork(const RepaintDuringWork&) = delete;
    RepaintDuringWork& operator=(const RepaintDuringWork&) = delete;

    // Called often from the work (its progress hook); cheap between intervals.
    void poll();

private:
    Clock::duration interval;
    std::function<Clock::time_point()> now;
    Clock::time_point last;
    std::unique_ptr<QObject> close_refusal;
};

} // namespace quirebind
