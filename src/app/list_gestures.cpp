#include "app/list_gestures.h"

#include <utility>

#include <QDropEvent>
#include <QKeySequence>
#include <QListWidget>
#include <QMimeData>
#include <QShortcut>
#include <QUrl>

namespace quirebind {

QStringList dropped_paths(const QMimeData* data)
{
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
            paths.append(url.toLocalFile());
        }
    }
    return paths;
}

ListGestures::ListGestures(QListWidget* list, std::function<void()> remove,
                           std::function<void(const QStringList&)> add)
    : QObject(list), add(std::move(add))
{
    // Anywhere in the window: no widget of it takes these keys for typing, and after a click on
    // a button the selection is still the one the key is meant for.
    for (const Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace}) {
        auto* shortcut = new QShortcut(QKeySequence(key), list);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, list, remove);
    }
    // Drops land on the viewport, the list's inside; the list itself takes no drags of its own
    // entries.
    list->viewport()->setAcceptDrops(true);
    list->viewport()->installEventFilter(this);
}

bool ListGestures::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        if (dropped_paths(drag->mimeData()).isEmpty()) {
            drag->ignore();
        } else {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        }
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = dropped_paths(drop->mimeData());
        if (paths.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        add(paths);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace quirebind
