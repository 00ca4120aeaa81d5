#pragma once

#include <chrono>

#include <QString>
#include <QStringList>

#include "app/busy_cursor.h"

class QListWidget;
class QPushButton;
class QWidget;

namespace quirebind {

class Dialogs;

// The one window: a list of documents, the buttons that fill and reorder it, and the merge
// button. The list box is the only place the listed paths are kept.
class ReassemblyApp
{
public:
    // `root` is the top-level window, owned by the caller, which must outlive this object.
    ReassemblyApp(QWidget* root, Dialogs& dialogs);

    void setup_styles();
    void init_ui();

    void add_files();
    void add_folder();
    // Adds what was dropped on the list: a file as ADD FILES adds it, a folder's documents as
    // ADD FOLDER adds them, all of it in natural order of the dropped paths.
    void add_dropped(const QStringList& paths);
    // Removes the selected entry and selects the one that takes its place, or the new last one.
    void remove_selected();
    void move_up();
    void move_down();
    void merge_files();

    QWidget* root;
    QString listbox_bg;
    QString listbox_fg;
    QListWidget* file_list = nullptr;
    QPushButton* btn_merge = nullptr;
    // How often a merge lets the window repaint and answer the window manager: often enough
    // to look alive, seldom enough to cost the merge nothing. Tests set 0 (at every document).
    std::chrono::milliseconds repaint_interval{100};

private:
    BusyCursor busy;
    DialogsBesideBusyWork dialogs_beside_busy_work;
    // The dialogs the actions show: the ones given, with the normal cursor during busy work.
    Dialogs& dialogs;
    // Where ADD FILES and ADD FOLDER last found what they added, for the next of them to open
    // in; kept for this run only.
    QString last_folder;
};

} // namespace quirebind
