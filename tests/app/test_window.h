#pragma once

#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include "app/reassembly_app.h"
#include "scripted_dialogs.h"

// One window as the program builds it, with scripted dialogs.
struct TestWindow
{
    QWidget root;
    ScriptedDialogs dialogs;
    quirebind::ReassemblyApp app{&root, dialogs};

    QPushButton* button(const char* object_name)
    {
        return root.findChild<QPushButton*>(object_name);
    }

    // Presses the button as a click would, through its binding, without moving the focus.
    void press(const char* object_name) { button(object_name)->click(); }

    QStringList entries() const
    {
        QStringList texts;
        for (int i = 0; i < app.file_list->count(); ++i) {
            texts.append(app.file_list->item(i)->text());
        }
        return texts;
    }

    QList<int> selected_rows() const
    {
        QList<int> rows;
        for (const QModelIndex& index : app.file_list->selectionModel()->selectedIndexes()) {
            rows.append(index.row());
        }
        return rows;
    }
};
