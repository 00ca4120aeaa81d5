#include "app/geometry_report.h"

#include <QEvent>
#include <QFile>
#include <QListWidget>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <iostream>
#include <utility>

namespace quirebind {

namespace {

// How many of the list's first rows are reported.
constexpr int reported_rows = 10;

// A widget the window names itself (Qt names some of the parts it makes "qt_...").
bool is_ours(const QWidget* widget)
{
    return !widget->objectName().isEmpty() && !widget->objectName().startsWith("qt_");
}

// Writes the report once per turn of the event loop, however many widgets moved in it.
class GeometryReport : public QObject
{
public:
    GeometryReport(QWidget* root, QListWidget* list, QString path)
        : QObject(root), root(root), list(list), path(std::move(path))
    {
        root->installEventFilter(this);
        list->viewport()->installEventFilter(this);
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            if (is_ours(widget)) {
                widget->installEventFilter(this);
            }
        }
        QAbstractItemModel* model = list->model();
        connect(model, &QAbstractItemModel::rowsInserted, this, &GeometryReport::schedule);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &GeometryReport::schedule);
        connect(model, &QAbstractItemModel::modelReset, this, &GeometryReport::schedule);
        schedule();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show) {
            schedule();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void schedule()
    {
        if (!pending) {
            pending = true;
            QTimer::singleShot(0, this, &GeometryReport::write);
        }
    }

    static QString line(const QString& name, const QRect& r)
    {
        return QString("%1 %2 %3 %4 %5\n")
            .arg(name)
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height());
    }

    void write()
    {
        pending = false;
        QString text = QString("window %1 %2\n").arg(root->width()).arg(root->height());
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            if (is_ours(widget) && widget->isVisible()) {
                text += line(widget->objectName(),
                             QRect(widget->mapTo(root, QPoint(0, 0)), widget->size()));
            }
        }
        QWidget* inside = list->viewport();
        for (int i = 0; i < list->count() && i < reported_rows; ++i) {
            const QRect row = list->visualItemRect(list->item(i));
            text += line(QString("row%1").arg(i),
                         QRect(inside->mapTo(root, row.topLeft()), row.size()));
        }
        // Replaced whole, so a reader never sees half of it.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
            // Once: the window goes on, and whoever asked for the report learns why it is missing.
            if (!failed) {
                failed = true;
                std::cerr << "quirebind: cannot write the geometry report '"
                          << QFile::encodeName(path).toStdString()
                          << "': " << file.errorString().toStdString() << std::endl;
            }
        }
    }

    QWidget* root;
    QListWidget* list;
    QString path;
    bool pending = false;
    bool failed = false;
};

} // namespace

void report_geometry_if_asked(QWidget* root, QListWidget* list)
{
    const QString path = qEnvironmentVariable("QUIREBIND_GEOMETRY_FILE");
    if (!path.isEmpty()) {
        new GeometryReport(root, list, path);
    }
}

} // namespace quirebind
