#pragma once

#include "app/dialogs.h"

class QWidget;

namespace quirebind {

// The wait cursor over the application while an action works on the event loop's thread. No
// event is handled until the action ends, so the window takes no input in the meantime; the
// cursor says so, where a long merge would otherwise look like a hung window.
class BusyCursor
{
public:
    BusyCursor() = default;
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

    // Whether a scope lives, paused or not.
    bool working() const { return scopes > 0; }

    // While one lives, the cursor is busy (unless paused). Scopes may nest.
    class Scope
    {
    public:
        explicit Scope(BusyCursor& busy);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        BusyCursor& busy;
    };

    // While one lives, the cursor is the normal one even inside a scope: a dialog the action
    // opens handles input, and the cursor over it should say so.
    class Pause
    {
    public:
        explicit Pause(BusyCursor& busy);
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        BusyCursor& busy;
    };

private:
    void update();

    int scopes = 0;
    int pauses = 0;
    bool shown = false;
};

// The window's dialogs, each shown with the normal cursor. After a dialog has closed in the middle
// of a busy action, `window` is painted again at once: until the action ends no event is
// handled, and the part the dialog covered would keep its pixels.
class DialogsBesideBusyWork : public Dialogs
{
public:
    DialogsBesideBusyWork(Dialogs& dialogs, BusyCursor& busy, QWidget* window);

    QStringList open_files(const FileFilter& filter, const QString& start_folder) override;
    QString choose_folder(const QString& start_folder) override;
    QString save_file(const SaveOptions& options) override;
    void warning(const QString& title, const QString& text) override;
    void information(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;

private:
    template <class Show> auto shown(Show show);

    Dialogs& dialogs;
    BusyCursor& busy;
    QWidget* window;
};

} // namespace quirebind
