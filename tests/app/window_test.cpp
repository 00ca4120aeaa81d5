/*
 * Checks the tool's main window from the outside: fonts, colours, layout, focus, list drawing and
 * the optional geometry report, with scripted dialogs in place of real ones. QtTest drives it, and
 * a slot with a matching _data slot runs once per row of that table. A fresh TestWindow is built
 * and shown before each run and destroyed after it, so a test starts from an empty list in a 600
 * by 550 window. Widgets are found by object name, which ties the tests to the names the program
 * gives them. Drawing is judged by grabbing a widget into an image and comparing exact pixels, so
 * the tests depend on the fonts and style in use. Tests that need keyboard focus first make the
 * window active.
 */
#include <memory>

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include "app/geometry_report.h"
#include "captured_stderr.h"
#include "test_window.h"

namespace {

// The part of `widget` that lies in the rendered window image `shot`.
QImage part_of(const QImage& shot, QWidget* root, const QWidget* widget)
{
    // mapTo() turns the widget's own top left corner into window coordinates, which are then used
    // directly as image pixels. That match holds at a device pixel ratio of 1.
    return shot.copy(QRect(widget->mapTo(root, QPoint(0, 0)), widget->size()));
}

// Looks for an exact match and stops at the first one. Smoothed glyph edges are blends and do not
// count, so searching for a text colour needs at least one pixel that a letter covers completely.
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

// QtTest finds the private slots by name and runs the tests in the order they are declared here.
// It pairs a test with its table by the _data suffix alone, so the two need not stand next to each
// other.
class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Called again for each table row, not only for each test, so list entries, focus and
        // window size never carry over from one row to the next.
        window = std::make_unique<TestWindow>();
        window->root.show();
    }
    // Destroying the window here also runs its members' destructors in reverse order: the app goes
    // first, then the dialogs and the root widget that it was given.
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
    void focus_policies_data();
    void focus_policies();
    void keys_after_a_click_data();
    void keys_after_a_click();
    void clicked_button_shows_focus_ring();
    void whole_paths_clipped_at_the_edge();
    void list_border_data();
    void list_border();
    void selection_is_flat_data();
    void current_entry_data();
    void current_entry();
    void merge_button_stays_flat_data();
    void merge_button_stays_flat();
    void selection_is_flat();
    void geometry_report_data();
    void geometry_report();
    void geometry_report_unwritable();

private:
    // Searches the whole tree below the root and yields null when no widget has the name. Most
    // callers use the result directly, so a renamed widget has to be renamed in the tables too.
    QWidget* widget(const QString& name) const { return window->root.findChild<QWidget*>(name); }

    // Set only between init() and cleanup(), so it must not be used while a _data slot fills its
    // table.
    std::unique_ptr<TestWindow> window;
};

void WindowTest::starts_empty_and_ready()
{
    QWidget& root = window->root;
    QVERIFY(root.isWindow());
    QCOMPARE(root.windowTitle(), QString("Quirebind"));
    QCOMPARE(root.size(), QSize(600, 550));
    // A minimum of zero and a maximum of QWIDGETSIZE_MAX are what a QWidget has when no limit was
    // set, so the user may resize the window freely.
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
    // The same six buttons have rows in widgets_data(). A new button changes this count and needs
    // a row there as well.
    QCOMPARE(buttons.size(), 6);
    for (const QPushButton* button : buttons) {
        QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
    }
}

void WindowTest::widgets_data()
{
    // Columns are declared before the rows, and the values streamed into a row must follow the
    // column order and types. QFETCH later reads them back by column name.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");

    // Point sizes at two pixels per point: Georgia 16, Arial 10, Arial 9.
    QTest::newRow("header") << "header"
                            << "DOCX RE-ASSEMBLY TOOL"
                            << "Georgia" << 32 << true;
    // The empty text is a placeholder: the list is neither a label nor a button, so widgets()
    // compares only its font.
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
    // A failed check returns from the test function, which keeps the lines below from using a null
    // pointer.
    QVERIFY(w);
    if (const auto* label = qobject_cast<QLabel*>(w)) {
        QCOMPARE(label->text(), text);
    } else if (const auto* button = qobject_cast<QAbstractButton*>(w)) {
        QCOMPARE(button->text(), text);
    }
    QCOMPARE(w->font().family(), family);
    // pixelSize() is -1 for a font that was set in points, so this also requires the size to have
    // been given in pixels.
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
    // The buttons in a row start 2 pixels in from its left edge, as enlarging() checks, so column
    // 0 shows the row itself and not a button.
    QTest::newRow("button row between gaps") << "add_frame" << QPoint(0, 5) << QColor("#1e1e1e");
    // Five pixels in from the corner is well clear of the 1-pixel border, which list_border()
    // covers.
    QTest::newRow("list box background") << "file_list" << QPoint(-5, -5) << QColor("#2d2d2d");
    QTest::newRow("merge button") << "btn_merge" << QPoint(3, 3) << QColor("#28a745");
    QTest::newRow("merge button, flat edge") << "btn_merge" << QPoint(-1, -1) << QColor("#28a745");
}

void WindowTest::rendered_colours()
{
    QFETCH(QString, name);
    QFETCH(QPoint, at);
    QFETCH(QColor, colour);

    // The whole window is drawn and the widget's part cut out of it, so a background that comes
    // from a parent behind the widget is judged as the user sees it.
    const QImage shot = window->root.grab().toImage();
    const QImage part = part_of(shot, &window->root, widget(name));
    // In the 600-pixel window the merge button is 560 wide, so an x of -1 becomes 559, its last
    // column. Zero and above are taken as they are.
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
    // An empty name stands for the edge of the main frame: its top as the upper neighbour, its
    // bottom as the lower one.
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
    // geometry() is relative to the parent widget. The distances below therefore take the named
    // widgets to be direct children of the main frame, and the frame to fill the window.
    QCOMPARE(frame->geometry(), window->root.rect());
    // QRect::bottom() is the last row inside the box, hence the 1 added. A header with its top at
    // 30 and a height of 40 has its bottom at 69 and ends at 70; a list starting at 85 then leaves
    // the expected gap of 15.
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
            // 20 pixels of padding on either side, so 560 in a window 600 wide.
            QCOMPARE(box.width(), frame->width() - 40);
        }
    }
}

void WindowTest::enlarging_data()
{
    QTest::addColumn<QSize>("size");

    QTest::newRow("wider and taller") << QSize(900, 800);
    // The 101 extra pixels divide evenly neither among the two buttons of the add row nor among
    // the three of the control row, so some buttons must grow by one pixel more than others.
    QTest::newRow("uneven extra width") << QSize(701, 550);
    // No extra width at all: the growth check below then accepts nothing but zero.
    QTest::newRow("taller only") << QSize(600, 900);
}

void WindowTest::enlarging()
{
    QFETCH(QSize, size);

    const char* rows[] = {"add_frame", "ctrl_frame"};
    const char* fixed_height[] = {"header", "add_frame", "ctrl_frame", "btn_merge"};
    const char* full_width[] = {"file_list", "add_frame", "ctrl_frame", "btn_merge"};
    // Geometry before the resize, by object name. Widgets without a name would overwrite each
    // other under the empty key, but only named ones are looked up.
    QMap<QString, QRect> before;
    for (QWidget* w : window->root.findChildren<QWidget*>()) {
        before[w->objectName()] = w->geometry();
    }

    window->root.resize(size);
    QCOMPARE(window->root.size(), size);
    // The starting size is the one starts_empty_and_ready() checks. If the window opens at another
    // size, these two lines must change with it.
    const int extra_width = size.width() - 600;
    const int extra_height = size.height() - 550;

    // The list takes all the extra height; the loop after this holds the other parts to the height
    // they had.
    QCOMPARE(widget("file_list")->height(), before["file_list"].height() + extra_height);
    for (const char* name : fixed_height) {
        QCOMPARE(widget(name)->height(), before[name].height());
    }
    for (const char* name : full_width) {
        QCOMPARE(widget(name)->width(), before[name].width() + extra_width);
    }

    for (const char* row_name : rows) {
        const QWidget* row = widget(row_name);
        // The walk below adds up positions from left to right, so it relies on findChildren()
        // returning the buttons in the order they stand in the row.
        const auto buttons = row->findChildren<QPushButton*>();
        const int n = static_cast<int>(buttons.size());
        // What is left of the row once each button has its natural width and a 2-pixel margin on
        // both sides. A row of 560 with natural widths of 100 and 120 leaves 560 - 104 - 124 =
        // 332, or 166 for each button.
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
            // Multiplying by n avoids a rounded division and allows less than one pixel of
            // deviation. With 100 spare pixels and three buttons, shares of 33 and 34 pass (99 and
            // 102), while 32 and 35 fail (96 and 105).
            QVERIFY2(qAbs(share * n - spare) < n, qPrintable(what));
            // ... so on widening every button grows by the same amount.
            const int growth = button->width() - before[button->objectName()].width();
            // The same tolerance for the growth: 101 extra pixels over three buttons allow 33 or
            // 34 each, over two buttons 50 or 51.
            QVERIFY2(qAbs(growth * n - extra_width) < n, qPrintable(what));
            // Here x is where the previous button's right margin ended, so neighbouring buttons
            // stand 2 + 2 pixels apart.
            QCOMPARE(button->x(), x + 2);
            x = button->geometry().right() + 1 + 2;
            shared += share;
            grown += growth;
        }
        // The checks per button each forgive part of a pixel. These exact sums make sure that no
        // pixel is lost or handed out twice, and that the last margin ends at the row's right
        // edge.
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

    // visualItemRect() is in viewport coordinates, while the image shows the whole list with its
    // border. That is why the point is mapped from the viewport to the list before a pixel is
    // read.
    const QRect selected = list->visualItemRect(list->item(2));
    const QImage unfocused = list->grab().toImage();
    QCOMPARE(unfocused.pixelColor(list->viewport()->mapTo(list, selected.topRight()) +
                                  QPoint(-3, selected.height() / 2)),
             QColor("#007aff"));

    // Focus changes nothing on the border: there is no focus ring.
    window->root.activateWindow();
    // hasFocus() is true only in the active window, so setFocus() alone would not be enough for
    // the check below.
    QApplication::setActiveWindow(&window->root);
    list->setFocus();
    QVERIFY(list->hasFocus());
    const QImage focused = list->grab().toImage();
    // Two opposite corners and the middle of the left side lie on the border itself; (1, 1) lies
    // just inside it, where a thicker ring would show.
    for (const QPoint at : {QPoint(0, 0), QPoint(0, list->height() / 2),
                            QPoint(list->width() - 1, list->height() - 1), QPoint(1, 1)}) {
        QCOMPARE(focused.pixelColor(at), unfocused.pixelColor(at));
    }
}

void WindowTest::focus_policies_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Qt::FocusPolicy>("policy");

    // Tab reaches everything; a click focuses the list and the themed buttons, as in the theme,
    // but not the plain merge button.
    QTest::newRow("list box") << "file_list" << Qt::StrongFocus;
    for (const char* name :
         {"btn_add_files", "btn_add_folder", "btn_move_up", "btn_move_down", "btn_clear"}) {
        QTest::newRow(name) << name << Qt::StrongFocus;
    }
    QTest::newRow("merge") << "btn_merge" << Qt::TabFocus;
}

void WindowTest::focus_policies()
{
    QFETCH(QString, name);
    QFETCH(Qt::FocusPolicy, policy);

    QCOMPARE(widget(name)->focusPolicy(), policy);
}

void WindowTest::keys_after_a_click_data()
{
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("focus");

    // The list starts as a, b, c with a selected; clicking MOVE DOWN makes it b, a, c.
    const QStringList moved_once{"/d/b.docx", "/d/a.docx", "/d/c.docx"};
    // The selection moves along with the entry, so a second MOVE DOWN takes a from the middle to
    // the end.
    const QStringList moved_twice{"/d/b.docx", "/d/c.docx", "/d/a.docx"};
    QTest::newRow("a click alone")
        << "btn_move_down" << QList<int>{} << moved_once << "btn_move_down";
    // The closing Space reveals where the focus is. Had the arrow key moved it to CLEAR ALL, Space
    // would empty the list instead of moving a once more.
    QTest::newRow("Down does nothing, Space fires the clicked button")
        << "btn_move_down" << QList<int>{Qt::Key_Down, Qt::Key_Space} << moved_twice
        << "btn_move_down";
    for (const auto& [name, key] :
         {std::pair{"Up does nothing", Qt::Key_Up}, std::pair{"Left does nothing", Qt::Key_Left},
          std::pair{"Right does nothing", Qt::Key_Right}}) {
        QTest::newRow(name) << "btn_move_down" << QList<int>{key, Qt::Key_Space} << moved_twice
                            << "btn_move_down";
    }
    // CLEAR ALL comes after MOVE DOWN in the tab order, so Space empties the list.
    QTest::newRow("Tab moves on, Space fires the next button")
        << "btn_move_down" << QList<int>{Qt::Key_Tab, Qt::Key_Space} << QStringList{}
        << "btn_clear";
    // The click gives b, a, c with a still selected. Space on MOVE UP then restores the starting
    // order.
    QTest::newRow("Shift+Tab moves back")
        << "btn_move_down" << QList<int>{Qt::Key_Backtab, Qt::Key_Space}
        << QStringList{"/d/a.docx", "/d/b.docx", "/d/c.docx"} << "btn_move_up";
    // The click on CLEAR ALL has already emptied the list, and Tab changes only the focus.
    QTest::newRow("Tab from the last themed button reaches the merge button")
        << "btn_clear" << QList<int>{Qt::Key_Tab} << QStringList{} << "btn_merge";
    // With the save dialog cancelled, the merge changes nothing, and the focus stays put.
    QTest::newRow("clicking merge leaves the focus where it was")
        << "btn_merge" << QList<int>{} << QStringList{"/d/a.docx", "/d/b.docx", "/d/c.docx"}
        << "file_list";
}

void WindowTest::keys_after_a_click()
{
    QFETCH(QString, clicked);
    QFETCH(QList<int>, keys);
    QFETCH(QStringList, entries);
    QFETCH(QString, focus);

    QListWidget* list = window->app.file_list;
    list->addItems({"/d/a.docx", "/d/b.docx", "/d/c.docx"});
    QApplication::setActiveWindow(&window->root);
    QVERIFY(QTest::qWaitForWindowActive(&window->root));
    // Selects entry a for the move buttons and puts the focus on the list, which is where the
    // merge row expects it to remain.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    QVERIFY(list->hasFocus());

    QTest::mouseClick(window->button(qPrintable(clicked)), Qt::LeftButton);
    for (const int key : keys) {
        // The focus widget is looked up anew for each key, because a Tab earlier in the sequence
        // may have moved the focus.
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
    }
    QCOMPARE(window->entries(), entries);
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);
}

void WindowTest::clicked_button_shows_focus_ring()
{
    QApplication::setActiveWindow(&window->root);
    QVERIFY(QTest::qWaitForWindowActive(&window->root));
    QPushButton* up = window->button("btn_move_up");
    // Drawn before the button has the focus, as the picture the later two are measured against.
    const QImage before = up->grab().toImage();
    QTest::mouseClick(up, Qt::LeftButton);
    QVERIFY(up->hasFocus());
    const QImage clicked = up->grab().toImage();
    // The same as when the keyboard brings the focus there.
    QTest::keyClick(up, Qt::Key_Tab);
    // Tab went from the button to the next widget, so Shift+Tab is sent to whichever widget now
    // has the focus and leads back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QVERIFY(up->hasFocus());
    const QImage tabbed = up->grab().toImage();
    // Needed beside the equality below: a button that never drew a ring would look the same in
    // both later pictures and pass.
    QVERIFY(clicked != before);
    QCOMPARE(clicked, tabbed);
}

void WindowTest::whole_paths_clipped_at_the_edge()
{
    QListWidget* list = window->app.file_list;
    // Tall letters all the way: clipped, the text reaches the right edge at its full height; an
    // ellipsis there would be three dots on the baseline.
    list->addItem("/d/" + QString(300, 'M') + ".docx");
    const QImage shot = list->grab().toImage();
    const QRect line(list->viewport()->mapTo(list, list->visualItemRect(list->item(0)).topLeft()),
                     list->visualItemRect(list->item(0)).size());
    const QRect viewport(list->viewport()->mapTo(list, QPoint(0, 0)), list->viewport()->size());
    // The entry's rectangle may reach past the visible area, so the nearer of the two right edges
    // is where the text is cut off.
    const int right = std::min(line.right(), viewport.right());
    const QFontMetrics metrics(list->font());
    // Between the top of the capitals and the baseline, in the last few columns.
    const int baseline = line.top() + (line.height() - metrics.height()) / 2 + metrics.ascent();
    int text_pixels = 0;
    // The band stops short of the baseline so that an ellipsis cannot count. With a baseline at 20
    // and capitals 14 high, it covers rows 8 to 16.
    for (int y = baseline - metrics.capHeight() + 2; y < baseline - 3; ++y) {
        for (int x = right - 8; x <= right; ++x) {
            // The comparison adds 1 for each pixel that is not plain list background, smoothed
            // glyph edges included.
            text_pixels += shot.pixelColor(x, y) != QColor("#2d2d2d");
        }
    }
    QVERIFY2(text_pixels > 10, qPrintable(QString::number(text_pixels)));
    // Only the drawing is clipped: the entry itself still holds the whole path.
    QCOMPARE(list->item(0)->text(), "/d/" + QString(300, 'M') + ".docx");
}

void WindowTest::list_border_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QColor>("colour");

    // Negative coordinates count from the right or bottom edge. A sunken 1-pixel border in the
    // list's own shades: dark above and on the left, light below and on the right.
    QTest::newRow("top") << QPoint(100, 0) << QColor("#1b1b1b");
    QTest::newRow("left") << QPoint(0, 100) << QColor("#1b1b1b");
    QTest::newRow("bottom") << QPoint(100, -1) << QColor("#969696");
    QTest::newRow("right") << QPoint(-1, 100) << QColor("#969696");
    // One pixel in from the corner is already list background, which limits the border to a single
    // pixel. The row after this does the same for the opposite corner.
    QTest::newRow("inside, top left") << QPoint(1, 1) << QColor("#2d2d2d");
    QTest::newRow("inside, bottom right") << QPoint(-2, -2) << QColor("#2d2d2d");
}

void WindowTest::list_border()
{
    QFETCH(QPoint, at);
    QFETCH(QColor, colour);

    const QImage shot = window->app.file_list->grab().toImage();
    const QPoint point(at.x() < 0 ? shot.width() + at.x() : at.x(),
                       at.y() < 0 ? shot.height() + at.y() : at.y());
    // Comparing names leaves out the alpha channel and shows readable #rrggbb values when the
    // check fails.
    QCOMPARE(shot.pixelColor(point).name(), colour.name());
    // Every border line shows against the window around the list, too.
    QVERIFY(shot.pixelColor(point) != window->root.palette().color(QPalette::Window));
}

void WindowTest::selection_is_flat_data()
{
    QTest::addColumn<bool>("focused");

    QTest::newRow("list with the focus") << true;
    QTest::newRow("focus on a button") << false;
}

void WindowTest::selection_is_flat()
{
    QFETCH(bool, focused);

    QListWidget* list = window->app.file_list;
    list->addItems({"/d/a.docx", "/d/b.docx", "/d/c.docx"});
    QApplication::setActiveWindow(&window->root);
    QVERIFY(QTest::qWaitForWindowActive(&window->root));
    // The middle entry is chosen so that there is an unselected line both above and below it to
    // compare with.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    QCOMPARE(window->selected_rows(), QList<int>{1});
    if (!focused) {
        // The focus is set directly because a click on CLEAR ALL would empty the list.
        window->button("btn_clear")->setFocus(Qt::TabFocusReason);
    }
    QCOMPARE(list->hasFocus(), focused);

    // Every pixel of the selected line right of its text, top to bottom, edges included.
    const QImage shot = list->grab().toImage();
    const QRect line(list->viewport()->mapTo(list, list->visualItemRect(list->item(1)).topLeft()),
                     list->visualItemRect(list->item(1)).size());
    // Without this, an empty rectangle would let the loop below pass without looking at a single
    // pixel.
    QVERIFY(line.height() > 4);
    for (int y = line.top(); y <= line.bottom(); ++y) {
        // One column well inside and the two outermost ones, so a frame or a rounded end on the
        // selection would show. The entries are short enough to leave these columns free of text.
        for (const int x : {line.right() - 40, line.right() - 1, line.right()}) {
            QCOMPARE(shot.pixelColor(x, y).name(), QString("#007aff"));
        }
    }
    // The lines around it are not selected.
    QCOMPARE(shot.pixelColor(line.right() - 1, line.top() - 1), QColor("#2d2d2d"));
    QCOMPARE(shot.pixelColor(line.right() - 1, line.bottom() + 1), QColor("#2d2d2d"));
}

void WindowTest::current_entry_data()
{
    QTest::addColumn<bool>("focused");

    QTest::newRow("list with the focus") << true;
    QTest::newRow("focus on a button") << false;
}

void WindowTest::current_entry()
{
    QFETCH(bool, focused);

    // After MOVE DOWN the selection has moved on and the keyboard's current entry has not: it is
    // underlined while the list has the focus, and nothing makes it look selected.
    QListWidget* list = window->app.file_list;
    list->addItems({"/d/aaaa.docx", "/d/bbbb.docx", "/d/cccc.docx"});
    QApplication::setActiveWindow(&window->root);
    QVERIFY(QTest::qWaitForWindowActive(&window->root));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    // press() leaves the focus alone, so the two cases below decide themselves where it goes.
    window->press("btn_move_down");
    QCOMPARE(window->selected_rows(), QList<int>{1});
    // The situation under test: entry 0 is current but not selected. Should the current entry ever
    // follow the selection, the pixel checks below would look at the wrong line.
    QCOMPARE(list->currentRow(), 0);
    if (focused) {
        list->setFocus(Qt::TabFocusReason);
    } else {
        window->button("btn_clear")->setFocus(Qt::TabFocusReason);
    }
    QCOMPARE(list->hasFocus(), focused);

    const QImage shot = list->grab().toImage();
    const QRect line(list->viewport()->mapTo(list, list->visualItemRect(list->item(0)).topLeft()),
                     list->visualItemRect(list->item(0)).size());
    const QFontMetrics metrics(list->font());
    const int text_width = metrics.horizontalAdvance(list->item(0)->text());
    // No pixel of the line is blue, and right of the text it is all list background.
    for (int y = line.top(); y <= line.bottom(); ++y) {
        for (int x = line.left(); x <= line.right(); ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            // The selection's #007aff has 255 more blue than red, while background, white text and
            // the greys between them have about equal amounts. A limit of 30 still allows for
            // slight tints.
            QVERIFY2(pixel.blue() - pixel.red() < 30, qPrintable(pixel.name()));
        }
        // Twenty pixels past the end of the text. Testing it on each row also shows that the
        // underline does not run on across the line.
        QCOMPARE(shot.pixelColor(line.left() + text_width + 20, y), QColor("#2d2d2d"));
    }
    // The underline: a row below the baseline that is text-coloured under most of the text.
    int best_row = 0;
    // Finds the row with the most pure white pixels. A row through the letters is broken up by the
    // gaps between them, whereas an underline is nearly unbroken.
    for (int y = line.top(); y <= line.bottom(); ++y) {
        int white = 0;
        for (int x = line.left(); x <= line.left() + text_width; ++x) {
            white += shot.pixelColor(x, y) == QColor(Qt::white);
        }
        best_row = std::max(best_row, white);
    }
    if (focused) {
        // The two limits lie far apart so that font differences do not matter: for a text 150
        // pixels wide, an underline needs more than 120 white pixels, and without the focus the
        // best row must stay below 75.
        QVERIFY2(best_row > text_width * 8 / 10, qPrintable(QString::number(best_row)));
    } else {
        QVERIFY2(best_row < text_width / 2, qPrintable(QString::number(best_row)));
    }
}

void WindowTest::merge_button_stays_flat_data()
{
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("down");

    QTest::newRow("idle") << false << false;
    QTest::newRow("reached with Tab") << true << false;
    QTest::newRow("held down by Space") << true << true;
}

void WindowTest::merge_button_stays_flat()
{
    QFETCH(bool, focused);
    QFETCH(bool, down);

    QPushButton* merge = window->app.btn_merge;
    QApplication::setActiveWindow(&window->root);
    QVERIFY(QTest::qWaitForWindowActive(&window->root));
    // Does nothing in the idle case. The limit of ten turns a button that Tab never reaches into a
    // failed check below instead of an endless loop.
    for (int tabs = 0; focused && !merge->hasFocus() && tabs < 10; ++tabs) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(merge->hasFocus(), focused);
    // Only the pressed look is wanted. setDown() does not emit clicked(), so no merge starts, and
    // the button is released again once the picture is taken.
    merge->setDown(down);
    const QImage shot = merge->grab().toImage();
    merge->setDown(false);
    const QColor green("#28a745");
    // Flat: the same green from edge to edge, but for a thin ring at the edge while it has the
    // focus and the white text in the middle.
    const int ring = focused ? 2 : 0;
    int ring_pixels = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            // Distance to the nearest edge, 0 for the outermost pixels. In a button 560 wide, x =
            // 2 and x = 557 are both 2 away from a side.
            const int from_edge = std::min({x, y, shot.width() - 1 - x, shot.height() - 1 - y});
            // Pixels in this inner area are not judged at all, since the text and its smoothed
            // edges are drawn there.
            const bool in_text_band =
                x > 40 && x < shot.width() - 40 && y > 8 && y < shot.height() - 8;
            const QColor pixel = shot.pixelColor(x, y);
            if (in_text_band || pixel == green) {
                continue;
            }
            // The ring's dots are white, blended with the green where they are smoothed.
            const bool ring_dot = pixel.red() >= green.red() && pixel.green() >= green.green() &&
                                  pixel.blue() >= green.blue();
            // A blend of white and the green is at least as bright as the green in each channel;
            // halfway it is about #94d3a2. A darker pixel, such as a shadow, fails even inside the
            // ring.
            QVERIFY2(from_edge < ring && ring_dot,
                     qPrintable(QString("%1 at %2,%3").arg(pixel.name()).arg(x).arg(y)));
            ++ring_pixels;
        }
    }
    // Catches a missing ring, which the loop alone would accept as a plain green button.
    QCOMPARE(ring_pixels > 0, focused);
}

void WindowTest::geometry_report_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("rows");

    // The size equals the opening size, so the later resize() changes nothing and the report has
    // to come without it.
    QTest::newRow("as the window opens, empty") << QSize(600, 550) << 0 << 0;
    QTest::newRow("larger, with a few entries") << QSize(780, 720) << 3 << 3;
    // With 25 entries in the list, the report is expected to hold only the first ten rows.
    QTest::newRow("smaller, with more entries than are reported") << QSize(450, 400) << 25 << 10;
}

void WindowTest::geometry_report()
{
    QFETCH(QSize, size);
    QFETCH(int, entries);
    QFETCH(int, rows);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("geometry");
    QListWidget* list = window->app.file_list;
    // The variable is set only around this call, so the windows of later tests are not asked for a
    // report.
    qputenv("QUIREBIND_GEOMETRY_FILE", QFile::encodeName(path));
    quirebind::report_geometry_if_asked(&window->root, list);
    qunsetenv("QUIREBIND_GEOMETRY_FILE");
    // Entries are added after the report was asked for, so the file has to catch up with the list
    // as well as with the window size.
    for (int i = 0; i < entries; ++i) {
        list->addItem(QString("/d/%1.docx").arg(i));
    }
    window->root.resize(size);

    // The report follows the window: wait for the one at the new size.
    const QString heading = QString("window %1 %2").arg(size.width()).arg(size.height());
    // Kept outside the lambda so that the content of the last, successful read remains for the
    // comparisons below.
    QStringList lines;
    // Runs the lambda again and again, with events processed in between, until it returns true or
    // the time is up. A file that does not exist yet or is incomplete just means another try.
    QTRY_VERIFY([&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        // The heading alone is not enough, as a report at the right size may still lack the
        // entries. The test for an empty list comes first because constFirst() needs an element.
        return !lines.isEmpty() && lines.constFirst() == heading &&
               lines.filter(QRegularExpression("^row")).size() == rows;
    }());

    QStringList expected{heading};
    // The format of a report line: name, x, y, width and height, separated by spaces, with
    // positions relative to the window.
    const auto line = [](const QString& name, const QRect& r) {
        return QString("%1 %2 %3 %4 %5").arg(name).arg(r.x()).arg(r.y()).arg(r.width()).arg(
            r.height());
    };
    for (const char* name : {"main_frame", "header", "file_list", "add_frame", "btn_add_files",
                             "btn_add_folder", "ctrl_frame", "btn_move_up", "btn_move_down",
                             "btn_clear", "btn_merge"}) {
        const QWidget* w = widget(name);
        QVERIFY2(w, name);
        expected.append(line(name, QRect(w->mapTo(&window->root, QPoint(0, 0)), w->size())));
    }
    for (int i = 0; i < rows; ++i) {
        const QRect row = list->visualItemRect(list->item(i));
        expected.append(line(QString("row%1").arg(i),
                             QRect(list->viewport()->mapTo(&window->root, row.topLeft()),
                                   row.size())));
    }
    // Drops the heading and the row lines, leaving the widgets. With 10 rows the file has 1 + 11 +
    // 10 = 22 lines, and 11 are taken from index 1. Both sides are sorted because the order of the
    // widgets does not matter.
    QStringList sorted = lines.mid(1, lines.size() - 1 - rows);
    sorted.sort();
    QStringList expected_sorted = expected.mid(1, expected.size() - 1 - rows);
    expected_sorted.sort();
    QCOMPARE(sorted, expected_sorted);
    // The rows, by contrast, must come last and in list order. With no rows, both sides are empty.
    QCOMPARE(lines.mid(lines.size() - rows), expected.mid(expected.size() - rows));
}

void WindowTest::geometry_report_unwritable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The directory "gone" is never created, so opening the file fails with the system's "No such
    // file or directory".
    const QString path = dir.filePath("gone/geometry");
    CapturedStderr reports;
    qputenv("QUIREBIND_GEOMETRY_FILE", QFile::encodeName(path));
    quirebind::report_geometry_if_asked(&window->root, window->app.file_list);
    qunsetenv("QUIREBIND_GEOMETRY_FILE");
    // Said once, however often the window changes; the window goes on.
    QTRY_VERIFY(!reports.str().isEmpty());
    // Two changes of size, each with time for events to be handled, give the report two more
    // occasions to be written and to fail.
    window->root.resize(700, 600);
    QTest::qWait(50);
    window->root.resize(650, 580);
    QTest::qWait(50);
    // The whole captured text is compared, so a second copy of the message would fail here.
    QCOMPARE(reports.str(), "quirebind: cannot write the geometry report '" + path +
                                "': No such file or directory\n");
    QVERIFY(window->root.isVisible());
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because a class with Q_OBJECT is declared in this source file rather than in a header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
