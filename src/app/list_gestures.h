#pragma once

#include <functional>

#include <QObject>
#include <QStringList>

class QEvent;
class QMimeData;
class QListWidget;

namespace quirebind {

// The list's gestures beyond the buttons: Delete or Backspace removes the selected entry, and
// files and folders dropped from a file manager are added. Owned by the list.
class ListGestures : public QObject
{
public:
    ListGestures(QListWidget* list, std::function<void()> remove,
                 std::function<void(const QStringList&)> add);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QStringList&)> add;
};

// The local files and folders a drop carries, in the order given; other addresses are left out.
QStringList dropped_paths(const QMimeData* data);

} // namespace quirebind
