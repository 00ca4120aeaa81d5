#pragma once

#include <chrono>

#include <QString>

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
};

} // namespace quirebind
