#include <memory>

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QScrollBar>
#include <QtTest>

#include "test_window.h"

namespace {

// The part of `widget` that lies in the rendered window image `shot`.
QImage part_of(const QImage& shot, QWidget* root, const QWidget* widget)
{
    return shot.copy(QRect(widget->mapTo(root, QPoint(0, 0)), widget->size()));
}

bool contains_colour(const QImage& image, QColor colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        window = std::make_unique<TestWindow>();
        window->root.show();
    }
    void cleanup() { window.reset(); }

    void starts_empty_and_ready();
    void widgets_data();
    void widgets();
    void rendered_colours_data();
    void rendered_colours();
    void header_text_is_white_on_label_background();
    void placement_data();
    void placement();
    void enlarging_data();
    void enlarging();
    void list_box();

private:
    QWidget* widget(const QString& name) const { return window->root.findChild<QWidget*>(name); }

    std::unique_ptr<TestWindow> window;
};

void WindowTest::starts_empty_and_ready()
{
    QWidget& root = window->root;
    QVERIFY(root.isWindow());
    QCOMPARE(root.windowTitle(), QString("Quirebind"));
    QCOMPARE(root.size(), QSize(600, 550));
    QCOMPARE(root.minimumSize(), QSize(0, 0));
    QCOMPARE(root.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QCOMPARE(root.palette().color(QPalette::Window), QColor("#1e1e1e"));
    QVERIFY(root.findChildren<QMenuBar*>().isEmpty());

    QCOMPARE(window->app.root, &root);
    QCOMPARE(window->app.listbox_bg, QString("#2d2d2d"));
    QCOMPARE(window->app.listbox_fg, QString("#ffffff"));
    QCOMPARE(window->app.file_list->count(), 0);
    QVERIFY(window->selected_rows().isEmpty());
    QCOMPARE(window->app.btn_merge, window->button("btn_merge"));
    const auto buttons = root.findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 6);
    for (const QPushButton* button : buttons) {
        QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
    }
}

void WindowTest::widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");

    // Point sizes at two pixels per point: Georgia 16, Arial 10, Arial 9.
    QTest::newRow("header") << "header"
                            << "DOCX RE-ASSEMBLY TOOL"
                            << "Georgia" << 32 << true;
    QTest::newRow("list box") << "file_list"
                              << ""
                              << "Arial" << 20 << false;
    QTest::newRow("add files") << "btn_add_files"
                               << "ADD FILES"
                               << "Arial" << 18 << true;
    QTest::newRow("add folder") << "btn_add_folder"
                                << "ADD FOLDER"
                                << "Arial" << 18 << true;
    QTest::newRow("move up") << "btn_move_up"
                             << "MOVE UP \u2191"
                             << "Arial" << 18 << true;
    QTest::newRow("move down") << "btn_move_down"
                               << "MOVE DOWN \u2193"
                               << "Arial" << 18 << true;
    QTest::newRow("clear all") << "btn_clear"
                               << "CLEAR ALL"
                               << "Arial" << 18 << true;
    QTest::newRow("merge") << "btn_merge"
                           << "MERGE INTO MASTER DOCUMENT"
                           << "Arial" << 20 << true;
}

void WindowTest::widgets()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, family);
    QFETCH(int, pixels);
    QFETCH(bool, bold);

    QWidget* w = widget(name);
    QVERIFY(w);
    if (const auto* label = qobject_cast<QLabel*>(w)) {
        QCOMPARE(label->text(), text);
    } else if (const auto* button = qobject_cast<QAbstractButton*>(w)) {
        QCOMPARE(button->text(), text);
    }
    QCOMPARE(w->font().family(), family);
    QCOMPARE(w->font().pixelSize(), pixels);
    QCOMPARE(w->font().bold(), bold);
}

void WindowTest::rendered_colours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QColor>("colour");

    // Negative coordinates count from the right or bottom edge.
    QTest::newRow("main frame padding") << "main_frame" << QPoint(5, 5) << QColor("#1e1e1e");
    QTest::newRow("header background") << "header" << QPoint(1, 1) << QColor("#1e1e1e");
    QTest::newRow("button row between gaps") << "add_frame" << QPoint(0, 5) << QColor("#1e1e1e");
    QTest::newRow("list box background") << "file_list" << QPoint(-5, -5) << QColor("#2d2d2d");
    QTest::newRow("merge button") << "btn_merge" << QPoint(3, 3) << QColor("#28a745");
    QTest::newRow("merge button, flat edge") << "btn_merge" << QPoint(-1, -1) << QColor("#28a745");
}

void WindowTest::rendered_colours()
{
    QFETCH(QString, name);
    QFETCH(QPoint, at);
    QFETCH(QColor, colour);

    const QImage shot = window->root.grab().toImage();
    const QImage part = part_of(shot, &window->root, widget(name));
    const QPoint point(at.x() < 0 ? part.width() + at.x() : at.x(),
                       at.y() < 0 ? part.height() + at.y() : at.y());
    QCOMPARE(part.pixelColor(point), colour);
}

void WindowTest::header_text_is_white_on_label_background()
{
    // The header's own style sets white text; its background comes from the plain label style.
    const QImage header = part_of(window->root.grab().toImage(), &window->root, widget("header"));
    QVERIFY(contains_colour(header, QColor("#ffffff")));
    QCOMPARE(header.pixelColor(0, 0), QColor("#1e1e1e"));
}

void WindowTest::placement_data()
{
    QTest::addColumn<QString>("upper");
    QTest::addColumn<QString>("lower");
    QTest::addColumn<int>("gap");

    // Padding 20 of the main frame plus the gaps above and below each widget, which add up.
    QTest::newRow("frame top to header") << ""
                                         << "header" << 20 + 10;
    QTest::newRow("header to list") << "header"
                                    << "file_list" << 10 + 5;
    QTest::newRow("list to add row") << "file_list"
                                     << "add_frame" << 5 + 5;
    QTest::newRow("add row to control row") << "add_frame"
                                            << "ctrl_frame" << 5 + 5;
    QTest::newRow("control row to merge") << "ctrl_frame"
                                          << "btn_merge" << 5 + 15;
    QTest::newRow("merge to frame bottom") << "btn_merge"
                                           << "" << 15 + 20;
}

void WindowTest::placement()
{
    QFETCH(QString, upper);
    QFETCH(QString, lower);
    QFETCH(int, gap);

    const QWidget* frame = widget("main_frame");
    QCOMPARE(frame->geometry(), window->root.rect());
    const int top = upper.isEmpty() ? 0 : widget(upper)->geometry().bottom() + 1;
    const int bottom = lower.isEmpty() ? frame->height() : widget(lower)->geometry().top();
    QCOMPARE(bottom - top, gap);

    // Full width inside the padding, except the header, which is centred at its natural width.
    for (const QString& name : {upper, lower}) {
        if (name.isEmpty()) {
            continue;
        }
        const QRect box = widget(name)->geometry();
        if (name == "header") {
            QCOMPARE(box.size(), widget(name)->sizeHint());
            QCOMPARE(box.left() + box.width() / 2, frame->width() / 2);
        } else {
            QCOMPARE(box.left(), 20);
            QCOMPARE(box.width(), frame->width() - 40);
        }
    }
}

void WindowTest::enlarging_data()
{
    QTest::addColumn<QSize>("size");

    QTest::newRow("wider and taller") << QSize(900, 800);
    QTest::newRow("uneven extra width") << QSize(701, 550);
    QTest::newRow("taller only") << QSize(600, 900);
}

void WindowTest::enlarging()
{
    QFETCH(QSize, size);

    const char* rows[] = {"add_frame", "ctrl_frame"};
    const char* fixed_height[] = {"header", "add_frame", "ctrl_frame", "btn_merge"};
    const char* full_width[] = {"file_list", "add_frame", "ctrl_frame", "btn_merge"};
    QMap<QString, QRect> before;
    for (QWidget* w : window->root.findChildren<QWidget*>()) {
        before[w->objectName()] = w->geometry();
    }

    window->root.resize(size);
    QCOMPARE(window->root.size(), size);
    const int extra_width = size.width() - 600;
    const int extra_height = size.height() - 550;

    QCOMPARE(widget("file_list")->height(), before["file_list"].height() + extra_height);
    for (const char* name : fixed_height) {
        QCOMPARE(widget(name)->height(), before[name].height());
    }
    for (const char* name : full_width) {
        QCOMPARE(widget(name)->width(), before[name].width() + extra_width);
    }

    for (const char* row_name : rows) {
        const QWidget* row = widget(row_name);
        const auto buttons = row->findChildren<QPushButton*>();
        const int n = static_cast<int>(buttons.size());
        int spare = row->width();
        for (const QPushButton* button : buttons) {
            spare -= button->sizeHint().width() + 2 + 2;
        }
        int x = 0;
        int shared = 0;
        int grown = 0;
        for (const QPushButton* button : buttons) {
            const QString what = QString("%1 in %2").arg(button->objectName(), row_name);
            // Natural width plus an equal share (to the pixel) of the spare width ...
            const int share = button->width() - button->sizeHint().width();
            QVERIFY2(qAbs(share * n - spare) < n, qPrintable(what));
            // ... so on widening every button grows by the same amount.
            const int growth = button->width() - before[button->objectName()].width();
            QVERIFY2(qAbs(growth * n - extra_width) < n, qPrintable(what));
            QCOMPARE(button->x(), x + 2);
            x = button->geometry().right() + 1 + 2;
            shared += share;
            grown += growth;
        }
        QCOMPARE(shared, spare);
        QCOMPARE(grown, extra_width);
        QCOMPARE(x, row->width());
    }
}

void WindowTest::list_box()
{
    QListWidget* list = window->app.file_list;
    QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    list->addItems({"/d/a.docx", "/d/b.docx", "/d/c.docx"});
    // A control-click adds to the selection in most modes; here it replaces it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualItemRect(list->item(2)).center());
    QCOMPARE(window->selected_rows(), QList<int>{2});

    const QRect selected = list->visualItemRect(list->item(2));
    const QImage unfocused = list->grab().toImage();
    QCOMPARE(unfocused.pixelColor(list->viewport()->mapTo(list, selected.topRight()) +
                                  QPoint(-3, selected.height() / 2)),
             QColor("#007aff"));

    // Focus changes nothing on the border: there is no focus ring.
    window->root.activateWindow();
    QApplication::setActiveWindow(&window->root);
    list->setFocus();
    QVERIFY(list->hasFocus());
    const QImage focused = list->grab().toImage();
    for (const QPoint at : {QPoint(0, 0), QPoint(0, list->height() / 2),
                            QPoint(list->width() - 1, list->height() - 1), QPoint(1, 1)}) {
        QCOMPARE(focused.pixelColor(at), unfocused.pixelColor(at));
    }
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
