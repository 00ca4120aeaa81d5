// The add and move actions of the window's file list.
#include <algorithm>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// The positions of `paths` in natural order.
std::vector<std::size_t> natural_positions(const QStringList& paths)
{
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        texts.push_back(path.toStdString());
    }
    return natural_order(texts);
}

// The documents of `folder` as ADD FOLDER lists them. Throws Error when it cannot be read.
QStringList documents_of(const QString& folder)
{
    QStringList documents;
    for (const std::string& path : folder_documents(QFile::encodeName(folder).toStdString())) {
        documents.append(QFile::decodeName(QByteArray::fromStdString(path)));
    }
    return documents;
}

} // namespace

void ReassemblyApp::add_files()
{
    const QStringList paths = dialogs.open_files({"Word files", "*.docx"}, last_folder);
    if (paths.isEmpty()) {
        return;
    }
    for (const std::size_t i : natural_positions(paths)) {
        file_list->addItem(paths.at(static_cast<qsizetype>(i)));
    }
    last_folder = QFileInfo(paths.constFirst()).absolutePath();
}

void ReassemblyApp::add_folder()
{
    const QString folder = dialogs.choose_folder(last_folder);
    if (folder.isEmpty()) {
        return;
    }
    // Scanned first, so a folder that cannot be read adds nothing.
    file_list->addItems(documents_of(folder));
    last_folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

void ReassemblyApp::add_dropped(const QStringList& paths)
{
    // Gathered first, so a drop with a folder that cannot be read adds nothing.
    QStringList added;
    for (const std::size_t i : natural_positions(paths)) {
        const QString& path = paths.at(static_cast<qsizetype>(i));
        if (QFileInfo(path).isDir()) {
            added.append(documents_of(path));
        } else {
            added.append(path);
        }
    }
    file_list->addItems(added);
}

void ReassemblyApp::remove_selected()
{
    const int i = first_selected(file_list);
    if (i < 0) {
        return;
    }
    delete file_list->takeItem(i);
    if (file_list->count() > 0) {
        file_list->setCurrentRow(std::min(i, file_list->count() - 1),
                                 QItemSelectionModel::ClearAndSelect);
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
