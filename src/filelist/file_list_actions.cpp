// The add and move actions of the window's file list.
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QItemSelectionModel>
#include <QListWidget>

#include "app/dialogs.h"
#include "app/reassembly_app.h"

#include <quirebind/folder.h>

namespace quirebind {

namespace {

// The first selected position, or -1 with nothing selected.
int first_selected(const QListWidget* list)
{
    int first = -1;
    for (const QModelIndex& index : list->selectionModel()->selectedIndexes()) {
        if (first < 0 || index.row() < first) {
            first = index.row();
        }
    }
    return first;
}

// Moving an entry one place is exchanging the texts of two neighbouring lines. The items stay
// where they are, so the current item (the keyboard cursor) and the scroll position do not
// change, as they would with takeItem and insertItem. Only the selection follows the entry.
void move_entry(QListWidget* list, int from, int to)
{
    QListWidgetItem* moving = list->item(from);
    QListWidgetItem* other = list->item(to);
    const QString text = moving->text();
    moving->setText(other->text());
    other->setText(text);
    list->selectionModel()->select(list->model()->index(to, 0),
                                   QItemSelectionModel::ClearAndSelect);
}

} // namespace

void ReassemblyApp::add_files()
{
    const QStringList paths = dialogs.open_files({"Word files", "*.docx"});
    if (paths.isEmpty()) {
        return;
    }
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        texts.push_back(path.toStdString());
    }
    for (const std::size_t i : natural_order(texts)) {
        file_list->addItem(paths.at(static_cast<qsizetype>(i)));
    }
}

void ReassemblyApp::add_folder()
{
    const QString folder = dialogs.choose_folder();
    if (folder.isEmpty()) {
        return;
    }
    // Scanned first, so a folder that cannot be read adds nothing.
    const std::vector<std::string> paths =
        folder_documents(QFile::encodeName(folder).toStdString());
    for (const std::string& path : paths) {
        file_list->addItem(QFile::decodeName(QByteArray::fromStdString(path)));
    }
}

void ReassemblyApp::move_up()
{
    const int i = first_selected(file_list);
    if (i <= 0) {
        return;
    }
    move_entry(file_list, i, i - 1);
}

void ReassemblyApp::move_down()
{
    const int i = first_selected(file_list);
    if (i < 0 || i == file_list->count() - 1) {
        return;
    }
    move_entry(file_list, i, i + 1);
}

} // namespace quirebind
