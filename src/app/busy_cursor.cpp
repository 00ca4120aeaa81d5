/*
 * Keeps one override cursor in step with two counters, and wraps dialogs so that the cursor and
 * the window behind them stay right. Scope and Pause objects change a counter when they begin and
 * end, then call update(), which touches the cursor only if the outcome differs from what is
 * shown. DialogsBesideBusyWork sends its dialog calls through shown(), which pauses the cursor and
 * repaints afterwards if work is still going on.
 */
#include "app/busy_cursor.h"

#include <QGuiApplication>
#include <QWidget>

namespace quirebind {

BusyCursor::~BusyCursor()
{
    // Zero scopes make busy false whatever pauses holds, so update() takes down a cursor still
    // shown.
    scopes = 0;
    update();
}

void BusyCursor::update()
{
    const bool busy = scopes > 0 && pauses == 0;
    // Qt stacks override cursors, so each set needs one restore. A nested Scope takes scopes from
    // 1 to 2, busy stays true, and nothing more is pushed.
    if (busy == shown) {
        return;
    }
    if (busy) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QGuiApplication::restoreOverrideCursor();
    }
    shown = busy;
}

BusyCursor::Scope::Scope(BusyCursor& busy) : busy(busy)
{
    ++busy.scopes;
    busy.update();
}

BusyCursor::Scope::~Scope()
{
    --busy.scopes;
    busy.update();
}

BusyCursor::Pause::Pause(BusyCursor& busy) : busy(busy)
{
    ++busy.pauses;
    busy.update();
}

BusyCursor::Pause::~Pause()
{
    --busy.pauses;
    busy.update();
}

DialogsBesideBusyWork::DialogsBesideBusyWork(Dialogs& dialogs, BusyCursor& busy, QWidget* window)
    : dialogs(dialogs), busy(busy), window(window)
{
}

template <class Show> auto DialogsBesideBusyWork::shown(Show show)
{
    struct RepaintIfBusy
    {
        BusyCursor& busy;
        QWidget* window;
        ~RepaintIfBusy()
        {
            try {
                if (busy.working() && window->isVisible()) {
                    window->repaint();
                }
            } catch (...) {
                // NOTE: only running out of memory gets here; the next paint event redraws.
            }
        }
    };
    // Declared first, so that it runs last: once the pause is over and the cursor busy again.
    const RepaintIfBusy repaint{busy, window};
    const BusyCursor::Pause pause(busy);
    return show();
}

QStringList DialogsBesideBusyWork::open_files(const FileFilter& filter, const QString& start_folder)
{
    return shown([&] { return dialogs.open_files(filter, start_folder); });
}

QString DialogsBesideBusyWork::choose_folder(const QString& start_folder)
{
    return shown([&] { return dialogs.choose_folder(start_folder); });
}

QString DialogsBesideBusyWork::save_file(const SaveOptions& options)
{
    return shown([&] { return dialogs.save_file(options); });
}

void DialogsBesideBusyWork::warning(const QString& title, const QString& text)
{
    shown([&] { dialogs.warning(title, text); });
}

void DialogsBesideBusyWork::information(const QString& title, const QString& text)
{
    shown([&] { dialogs.information(title, text); });
}

void DialogsBesideBusyWork::error(const QString& title, const QString& text)
{
    shown([&] { dialogs.error(title, text); });
}

} // namespace quirebind
