/*
 * Drives the window's file list through mouse clicks, button presses, keys and synthetic drag
 * events, then checks the entries, the selection, the dialog log and standard error. Each test
 * takes its rows from the function of the same name ending in _data, and init builds a new window
 * for every row, so no row inherits list contents or dialog answers. Answers are queued in
 * window->dialogs before the click that uses them. Tests that touch the disk build a temporary
 * folder first and put its path in place of "<dir>" or in front of the row's names.
 */
#include <memory>
#include <stdexcept>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "captured_stderr.h"
#include "test_window.h"

namespace {

// How a row makes its action fail; failing_action turns each value into a folder answer or a
// throwing dialog. The int case is a throw that no handler for std::exception catches.
enum class Failure { missing_folder, dialog_throws, dialog_throws_two_lines, dialog_throws_int };

} // namespace

class ActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        window = std::make_unique<TestWindow>();
        window->root.show();
    }
    // QtTest calls this after a failed row as well, so the window is gone before the next init
    // builds another.
    void cleanup() { window.reset(); }

    void add_files_data();
    void add_files();
    void add_folder_data();
    void add_folder();
    void moves_data();
    void moves();
    void clear_all_data();
    void clear_all();
    void failing_action_data();
    void failing_action();
    void delete_key_data();
    void delete_key();
    void drop_data();
    void drop();
    void drop_refused_data();
    void drop_refused();
    void dialogs_open_where_last_used_data();
    void dialogs_open_where_last_used();

private:
    // Puts entries straight into the list widget: no dialog is involved, so the dialog log stays
    // empty, and the entries keep the order given.
    void fill(const QStringList& entries) { window->app.file_list->addItems(entries); }

    std::unique_ptr<TestWindow> window;
};

void ActionsTest::add_files_data()
{
    QTest::addColumn<QList<QStringList>>("batches");
    QTest::addColumn<QStringList>("expected");

    // Numbers in names compare by value, so file2 comes before file10; plain byte order would give
    // file10 before file2. File1 and file1 sort as neighbours.
    QTest::newRow("one batch in natural order")
        << QList<QStringList>{{"/d/file10.docx", "/d/file2.docx", "/d/File1.docx", "/d/file1.docx"}}
        << QStringList{"/d/File1.docx", "/d/file1.docx", "/d/file2.docx", "/d/file10.docx"};
    // Sorting stays within one batch: a1 would come first overall, but it arrived second and is
    // appended after a10.
    QTest::newRow("batches stay in arrival order")
        << QList<QStringList>{{"/d/a2.docx", "/d/a10.docx"}, {"/d/a1.docx"}}
        << QStringList{"/d/a2.docx", "/d/a10.docx", "/d/a1.docx"};
    // Files already listed are added again, and the second batch is sorted like the first: y, x
    // goes in and x, y comes out.
    QTest::newRow("same files twice")
        << QList<QStringList>{{"/d/x.docx", "/d/y.docx"}, {"/d/y.docx", "/d/x.docx"}}
        << QStringList{"/d/x.docx", "/d/y.docx", "/d/x.docx", "/d/y.docx"};
    // This is one empty batch, not an absence of batches: the button is still clicked once and the
    // chooser answers with no files.
    QTest::newRow("cancelled adds nothing") << QList<QStringList>{{}} << QStringList{};
    QTest::newRow("cancelled between batches")
        << QList<QStringList>{{"/d/b.docx"}, {}, {"/d/a.docx"}}
        << QStringList{"/d/b.docx", "/d/a.docx"};
}

void ActionsTest::add_files()
{
    QFETCH(QList<QStringList>, batches);
    QFETCH(QStringList, expected);

    QStringList asked;
    // Each answer is queued right before its click, and the expected log grows by one call per
    // click, cancelled ones included.
    for (const QStringList& batch : batches) {
        window->dialogs.file_answers.push_back(batch);
        QTest::mouseClick(window->button("btn_add_files"), Qt::LeftButton);
        asked.append("open_files Word files *.docx");
    }
    QCOMPARE(window->entries(), expected);
    QCOMPARE(window->dialogs.calls, asked);
}

void ActionsTest::add_folder_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("added");

    // "<dir>" stands for the test's folder.
    const QStringList documents = {"<dir>/._b.docx", "<dir>/b9.docx", "<dir>/b10.docx",
                                   "<dir>/old.docx"};
    // The expected order puts b9 before b10. The entry old.docx is a folder made by the test,
    // which is listed because of its name.
    QTest::newRow("folder as the chooser gives it") << "<dir>" << documents;
    // The separator at the end must not be doubled in the entries: "<dir>/" gives "<dir>/b9.docx",
    // the same as "<dir>" does.
    QTest::newRow("folder ending in a separator") << "<dir>/" << documents;
    // The folder old.docx exists but is empty, so this is a successful reading with nothing to
    // add, not a failure.
    QTest::newRow("folder without documents") << "<dir>/old.docx" << QStringList{};
    QTest::newRow("cancelled") << "" << QStringList{};
}

void ActionsTest::add_folder()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, added);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Of these, b10, b9 and ._b.docx are expected in the list. The upper-case suffix, the "~$"
    // prefix and the .txt file keep the other three out; a leading dot does not.
    for (const char* name :
         {"b10.docx", "b9.docx", "REPORT.DOCX", "~$b.docx", "._b.docx", "c.txt"}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dir.path()).mkdir("old.docx"));

    // An entry is there beforehand, to show that a folder's documents are appended and that a
    // cancelled chooser leaves the list alone.
    fill({"/x/z.docx"});
    // QString::replace edits in place and returns the string itself; the cancelled row's empty
    // answer has no marker and stays empty.
    window->dialogs.folder_answers.push_back(answer.replace("<dir>", dir.path()));
    QTest::mouseClick(window->button("btn_add_folder"), Qt::LeftButton);

    QCOMPARE(window->entries(),
             QStringList{"/x/z.docx"} + added.replaceInStrings("<dir>", dir.path()));
    // Even the cancelled row expects exactly one chooser, and no other dialog for an empty folder.
    QCOMPARE(window->dialogs.calls, QStringList{"choose_folder"});
}

void ActionsTest::moves_data()
{
    QTest::addColumn<QStringList>("entries");
    // The selected row is what the buttons move, while the current row is the keyboard's position;
    // -1 means none for either. The rows set them apart to show that a move goes by the selection.
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("expected_selected");

    const QStringList abc = {"a", "b", "c"};
    // Row 1 is current but not selected, so a move that went by the current row would reorder the
    // list here.
    QTest::newRow("nothing selected, up") << abc << -1 << 1 << QStringList{"up"} << abc << -1;
    QTest::newRow("nothing selected, down") << abc << -1 << 1 << QStringList{"down"} << abc << -1;
    QTest::newRow("top does not move up") << abc << 0 << -1 << QStringList{"up"} << abc << 0;
    QTest::newRow("bottom does not move down") << abc << 2 << -1 << QStringList{"down"} << abc << 2;
    QTest::newRow("single entry stays")
        << QStringList{"a"} << 0 << 0 << QStringList{"up", "down"} << QStringList{"a"} << 0;
    // The entry "c" goes from row 2 to row 1, and the selection goes with it.
    QTest::newRow("up one") << abc << 2 << 2 << QStringList{"up"} << QStringList{"a", "c", "b"}
                            << 1;
    QTest::newRow("down one") << abc << 0 << 2 << QStringList{"down"} << QStringList{"b", "a", "c"}
                              << 1;
    // Three presses bring "a" from row 0 to row 3; the fourth finds it at the bottom and must
    // change nothing.
    QTest::newRow("down to the bottom")
        << QStringList{"a", "b", "c", "d"} << 0 << 0 << QStringList(4, "down")
        << QStringList{"b", "c", "d", "a"} << 3;
    QTest::newRow("up to the top") << QStringList{"a", "b", "c", "d"} << 3 << 1
                                   << QStringList(4, "up") << QStringList{"d", "a", "b", "c"} << 0;
    // The first press swaps the two "x" entries, which shows only in the selection going from 2 to
    // 1; the second gives x, a, x with row 0 selected. Looking an entry up by its text would pick
    // the wrong one.
    QTest::newRow("identical entries move one at a time")
        << QStringList{"a", "x", "x"} << 2 << -1 << QStringList{"up", "up"}
        << QStringList{"x", "a", "x"} << 0;

    // Sixty entries make the list long enough to scroll, so that row 5 is out of view once the
    // list is at its bottom.
    QStringList many;
    for (int i = 0; i < 60; ++i) {
        many.append(QString("/d/%1.docx").arg(i));
    }
    QStringList moved = many;
    moved.swapItemsAt(5, 6);
    QTest::newRow("entry out of view") << many << 5 << 50 << QStringList{"down"} << moved << 6;
}

// Besides the new order and selection, this checks what a move must leave alone: the current row,
// the scroll position and the keyboard focus. In the row "up one" the selection goes from 2 to 1
// while the current row stays 2.
void ActionsTest::moves()
{
    QFETCH(QStringList, entries);
    QFETCH(int, selected);
    QFETCH(int, current);
    QFETCH(QStringList, presses);
    QFETCH(QStringList, expected);
    QFETCH(int, expected_selected);

    QListWidget* list = window->app.file_list;
    window->root.activateWindow();
    // A widget reports hasFocus only in the active window, so the window is activated before the
    // list takes the focus.
    QApplication::setActiveWindow(&window->root);
    list->setFocus();
    fill(entries);
    QItemSelectionModel* selection = list->selectionModel();
    // NoUpdate places the current row without selecting it. For -1 the model returns an invalid
    // index, which leaves the list without a current row.
    selection->setCurrentIndex(list->model()->index(current, 0), QItemSelectionModel::NoUpdate);
    if (selected >= 0) {
        // Selecting through the selection model leaves the current row where it was just put;
        // setCurrentRow would move both.
        selection->select(list->model()->index(selected, 0), QItemSelectionModel::ClearAndSelect);
    }
    // Scrolling comes after the selection and the current row are set, so the position noted next
    // is the one the presses start from.
    list->scrollToBottom();
    const int scrolled = list->verticalScrollBar()->value();
    // Checks the starting state, so that a failure further down points at the presses and not at
    // the set-up.
    QCOMPARE(list->currentRow(), current);
    QVERIFY(list->hasFocus());

    // Created after the set-up, so it holds only what the presses write, which must be nothing.
    CapturedStderr reports;
    for (const QString& press : presses) {
        window->press(press == "up" ? "btn_move_up" : "btn_move_down");
    }

    QCOMPARE(window->entries(), expected);
    QCOMPARE(window->selected_rows(),
             expected_selected < 0 ? QList<int>{} : QList<int>{expected_selected});
    QCOMPARE(list->currentRow(), current);
    // A moved entry is not scrolled into view: in the row "entry out of view" the list stays at
    // its bottom while row 5 becomes row 6.
    QCOMPARE(list->verticalScrollBar()->value(), scrolled);
    QVERIFY(list->hasFocus());
    QCOMPARE(reports.str(), QString());
    QVERIFY(window->dialogs.calls.isEmpty());
}

void ActionsTest::clear_all_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("selected");

    QTest::newRow("empty list") << QStringList{} << -1;
    QTest::newRow("with a selection") << QStringList{"a", "b", "c"} << 1;
    QTest::newRow("repeated entries") << QStringList{"a", "a"} << -1;
}

// Clearing asks for no confirmation, whether or not something is selected, and is harmless on a
// list that is already empty.
void ActionsTest::clear_all()
{
    QFETCH(QStringList, entries);
    QFETCH(int, selected);

    fill(entries);
    if (selected >= 0) {
        window->app.file_list->item(selected)->setSelected(true);
    }
    QTest::mouseClick(window->button("btn_clear"), Qt::LeftButton);

    QCOMPARE(window->app.file_list->count(), 0);
    QVERIFY(window->selected_rows().isEmpty());
    QVERIFY(window->dialogs.calls.isEmpty());
}

void ActionsTest::failing_action_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("report");

    // "<dir>" stands for the test's folder.
    QTest::newRow("unreadable folder") << Failure::missing_folder << "btn_add_folder"
                                       << "quirebind: ADD FOLDER failed: cannot read folder "
                                          "'<dir>/gone': no such file or directory";
    QTest::newRow("failing dialog") << Failure::dialog_throws << "btn_add_files"
                                    << "quirebind: ADD FILES failed: dialog broke";
    // The line break inside the exception's text comes out as a space, so one failure stays one
    // line on standard error.
    QTest::newRow("report kept on one line")
        << Failure::dialog_throws_two_lines << "btn_add_folder"
        << "quirebind: ADD FOLDER failed: first line second line";
    // A thrown int carries no message, so the report ends in a fixed text instead.
    QTest::newRow("not an exception class") << Failure::dialog_throws_int << "btn_add_files"
                                            << "quirebind: ADD FILES failed: unknown failure";
}

void ActionsTest::failing_action()
{
    QFETCH(Failure, failure);
    QFETCH(QString, button);
    QFETCH(QString, report);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    switch (failure) {
    case Failure::missing_folder:
        // The chooser returns a folder that was never created, so the failure comes from reading
        // it and not from the dialog.
        window->dialogs.folder_answers.push_back(dir.filePath("gone"));
        break;
    case Failure::dialog_throws:
        window->dialogs.failure = [] { throw std::runtime_error("dialog broke"); };
        break;
    case Failure::dialog_throws_two_lines:
        window->dialogs.failure = [] { throw std::runtime_error("first line\nsecond line"); };
        break;
    case Failure::dialog_throws_int:
        window->dialogs.failure = [] { throw 42; };
        break;
    }
    // The names are out of order and the second is selected, so that a sorted, emptied or
    // deselected list would show in the checks after the failure.
    fill({"/x/b.docx", "/x/a.docx"});
    window->app.file_list->item(1)->setSelected(true);

    {
        // The scope ends the capture before the later actions, so standard error has its own
        // buffer back by then.
        CapturedStderr reports;
        QTest::mouseClick(window->button(qPrintable(button)), Qt::LeftButton);
        QCOMPARE(reports.str(), report.replace("<dir>", dir.path()) + "\n");
    }

    // The action ended where it failed; the window and its list carry on as they were.
    QVERIFY(window->root.isVisible());
    QCOMPARE(window->entries(), (QStringList{"/x/b.docx", "/x/a.docx"}));
    QCOMPARE(window->selected_rows(), QList<int>{1});
    // The same window must still work. This click may open the dialog that threw before, so the
    // failure has to strike only once.
    window->dialogs.file_answers.push_back({"/x/c.docx"});
    QTest::mouseClick(window->button("btn_add_files"), Qt::LeftButton);
    // Row 1, "a", is still selected after the failure, so the press turns b, a, c into a, b, c;
    // this also proves that the selection survived in working order.
    window->press("btn_move_up");
    QCOMPARE(window->entries(), (QStringList{"/x/a.docx", "/x/b.docx", "/x/c.docx"}));
}

void ActionsTest::delete_key_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("expected_selected");

    const QStringList abcd = {"/d/a.docx", "/d/b.docx", "/d/c.docx", "/d/d.docx"};
    const QList<int> del{Qt::Key_Delete};
    // The selection stays at the same row number: with "b" gone from row 1, "c" moves up into it
    // and is selected.
    QTest::newRow("Delete, the next entry selected")
        << abcd << 1 << "file_list" << del << QStringList{"/d/a.docx", "/d/c.docx", "/d/d.docx"}
        << 1;
    QTest::newRow("Backspace as Delete")
        << abcd << 0 << "file_list" << QList<int>{Qt::Key_Backspace}
        << QStringList{"/d/b.docx", "/d/c.docx", "/d/d.docx"} << 0;
    // Row 3 no longer exists after the removal, so the selection falls back to the new last row,
    // 2.
    QTest::newRow("the last entry, the new last one selected")
        << abcd << 3 << "file_list" << del << QStringList{"/d/a.docx", "/d/b.docx", "/d/c.docx"}
        << 2;
    // Starting at row 1 the presses remove "b", "c" and "d", as each successor moves up into row
    // 1; then only "a" is left and row 0 is selected.
    QTest::newRow("three presses walk down the list")
        << abcd << 1 << "file_list" << QList<int>{Qt::Key_Delete, Qt::Key_Delete, Qt::Key_Delete}
        << QStringList{"/d/a.docx"} << 0;
    QTest::newRow("the only entry, nothing left to select")
        << QStringList{"/d/a.docx"} << 0 << "file_list" << del << QStringList{} << -1;
    QTest::newRow("nothing selected, nothing removed")
        << abcd << -1 << "file_list" << del << abcd << -1;
    QTest::newRow("empty list") << QStringList{} << -1 << "file_list" << del << QStringList{} << -1;
    // The key must work while a button has the focus, so handling it in the list widget alone
    // would not be enough.
    QTest::newRow("with a button focused after its click")
        << abcd << 2 << "btn_add_files" << del << QStringList{"/d/a.docx", "/d/b.docx", "/d/d.docx"}
        << 2;
    // The removal goes by row: one "x" stays, and "y" moves up into row 1, where it is selected.
    QTest::newRow("one of identical entries")
        << QStringList{"/d/x.docx", "/d/x.docx", "/d/y.docx"} << 1 << "file_list" << del
        << QStringList{"/d/x.docx", "/d/y.docx"} << 1;
    QTest::newRow("other keys remove nothing")
        << abcd << 1 << "file_list" << QList<int>{Qt::Key_Escape, Qt::Key_Space, Qt::Key_X} << abcd
        << 1;
}

void ActionsTest::delete_key()
{
    QFETCH(QStringList, entries);
    QFETCH(int, selected);
    QFETCH(QString, focus);
    QFETCH(QList<int>, keys);
    QFETCH(QStringList, expected);
    QFETCH(int, expected_selected);

    QListWidget* list = window->app.file_list;
    QApplication::setActiveWindow(&window->root);
    // Activation takes effect through the event loop; without the wait, the focus set below might
    // not hold yet.
    QVERIFY(QTest::qWaitForWindowActive(&window->root));
    fill(entries);
    if (selected >= 0) {
        // Sets the current row and the selection together, unlike moves, which keeps the two apart
        // on purpose.
        list->setCurrentRow(selected, QItemSelectionModel::ClearAndSelect);
    }
    // The focus column holds a widget's object name, so one lookup serves the list and the buttons
    // alike.
    QWidget* focused = window->root.findChild<QWidget*>(focus);
    focused->setFocus();
    QVERIFY(focused->hasFocus());

    CapturedStderr reports;
    for (const int key : keys) {
        // The keys go to the focused widget, as typed keys would; each is handled before the next,
        // so later presses act on the shortened list.
        QTest::keyClick(focused, static_cast<Qt::Key>(key));
    }

    QCOMPARE(window->entries(), expected);
    QCOMPARE(window->selected_rows(),
             expected_selected < 0 ? QList<int>{} : QList<int>{expected_selected});
    if (expected_selected >= 0) {
        // The keyboard's current entry follows, so the next press removes the selected one.
        QCOMPARE(list->currentRow(), expected_selected);
    }
    // Removing an entry must not take the focus away, or a further press would go to another
    // widget.
    QVERIFY(focused->hasFocus());
    QCOMPARE(reports.str(), QString());
    QVERIFY(window->dialogs.calls.isEmpty());
}

namespace {

// The test folder for drops: documents, other files, and a folder of chapters.
void make_drop_folder(const QString& root)
{
    QDir dir(root);
    // mkpath creates "chapters" on the way, which the files below need; old.docx is a folder whose
    // name looks like a document's.
    dir.mkpath("chapters/old.docx");
    dir.mkpath("empty");
    // From "chapters" the rows expect only ch2.docx and ch10.docx of these files, besides the
    // folder old.docx; "~$ch2.docx", list.txt and CH1.DOCX are there to be left out.
    for (const char* name :
         {"front.docx", "notes.txt", "b10.docx", "b9.docx", "chapters/ch10.docx",
          "chapters/ch2.docx", "chapters/~$ch2.docx", "chapters/list.txt", "chapters/CH1.DOCX"}) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
    }
}

// A drop of `urls` on the list's inside, as a file manager makes it: enter, move, drop.
// Returns whether the list took the drag at each step ("enter move drop", or "-" for a step
// refused).
QString drop_on(QListWidget* list, const QList<QUrl>& urls)
{
    // The events keep a pointer to this data, so it has to live until the last one has been
    // delivered.
    QMimeData data;
    data.setUrls(urls);
    // Drag events of a scroll area arrive at its viewport, so the position is in the viewport's
    // coordinates and the events are sent there.
    const QPoint at = list->viewport()->rect().center();
    // Three actions are offered, so the list has to settle on copy by itself; a move would tell
    // the source that it may remove its files.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns after the event is handled, so its accepted state can be read from the
    // local object afterwards.
    QApplication::sendEvent(list->viewport(), &enter);
    QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    // Enter and move events derive from QDropEvent, so one check serves all three. A step counts
    // as taken only if it is accepted and its action is copy.
    const auto step = [](const QDropEvent& e, const char* name) {
        return e.isAccepted() && e.dropAction() == Qt::CopyAction ? QString(name) : QString("-");
    };
    return step(enter, "enter") + " " + step(move, "move") + " " + step(drop, "drop");
}

} // namespace

void ActionsTest::drop_data()
{
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("added");

    // Paths are under the test's folder.
    QTest::newRow("files in natural order, other kinds too, as ADD FILES takes them")
        << QStringList{"b10.docx", "notes.txt", "b9.docx"}
        << QStringList{"b9.docx", "b10.docx", "notes.txt"};
    QTest::newRow("a folder's documents, as ADD FOLDER adds them")
        << QStringList{"chapters"}
        << QStringList{"chapters/ch2.docx", "chapters/ch10.docx", "chapters/old.docx"};
    QTest::newRow("a folder with a trailing separator")
        << QStringList{"chapters/"}
        << QStringList{"chapters/ch2.docx", "chapters/ch10.docx", "chapters/old.docx"};
    // The dropped names are sorted first, as b9, chapters, front; the folder's documents then take
    // the folder's place, between the two files.
    QTest::newRow("files and a folder together, in natural order of what was dropped")
        << QStringList{"front.docx", "chapters", "b9.docx"}
        << QStringList{"b9.docx", "chapters/ch2.docx", "chapters/ch10.docx", "chapters/old.docx",
                       "front.docx"};
    // The list cannot refuse this one during the drag: all three steps are accepted, and the drop
    // then adds no entry.
    QTest::newRow("a folder without documents adds nothing")
        << QStringList{"empty"} << QStringList{};
}

void ActionsTest::drop()
{
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, added);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    make_drop_folder(dir.path());
    QList<QUrl> urls;
    for (const QString& name : dropped) {
        // A trailing separator in the row's name survives into the URL, so the list receives
        // "chapters/" as it stands.
        urls.append(QUrl::fromLocalFile(dir.filePath(name)));
    }
    fill({"/x/z.docx"});

    CapturedStderr reports;
    QCOMPARE(drop_on(window->app.file_list, urls), QString("enter move drop"));

    QStringList expected{"/x/z.docx"};
    for (const QString& name : added) {
        expected.append(dir.filePath(name));
    }
    QCOMPARE(window->entries(), expected);
    QCOMPARE(reports.str(), QString());
    QVERIFY(window->dialogs.calls.isEmpty());
}

void ActionsTest::drop_refused_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("report");

    // A URL that is no local file is refused from the enter step on, so nothing is reported: no
    // drop was ever taken.
    QTest::newRow("a web address") << QList<QUrl>{QUrl("https://example.org/a.docx")} << "- - -"
                                   << "";
    QTest::newRow("nothing") << QList<QUrl>{} << "- - -"
                             << "";
    // "<dir>" stands for the test's folder.
    QTest::newRow("an unreadable folder among files adds nothing")
        << QList<QUrl>{QUrl::fromLocalFile("<dir>/b9.docx"), QUrl::fromLocalFile("<dir>/locked")}
        << "enter move drop"
        << "quirebind: DROP failed: cannot read folder '<dir>/locked': permission denied\n";
}

void ActionsTest::drop_refused()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, steps);
    QFETCH(QString, report);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    make_drop_folder(dir.path());
    QVERIFY(QDir(dir.path()).mkdir("locked"));
    QFile locked(dir.filePath("locked"));
    // Only the write permission is left, so listing the folder fails although it exists.
    QVERIFY(locked.setPermissions(QFileDevice::WriteOwner));
    // The superuser can read the folder whatever its permissions say. Only the row that expects
    // the failure is skipped; the others do not depend on it.
    if (report.contains("locked") && QDir(dir.filePath("locked")).isReadable()) {
        QSKIP("a folder without read permission is readable here (running as root)");
    }
    for (QUrl& url : urls) {
        if (url.isLocalFile()) {
            // The marker is replaced in the decoded path, as a URL may hold "<" and ">" in encoded
            // form. Web addresses pass through untouched.
            url = QUrl::fromLocalFile(url.toLocalFile().replace("<dir>", dir.path()));
        }
    }
    fill({"/x/z.docx"});

    {
        CapturedStderr reports;
        QCOMPARE(drop_on(window->app.file_list, urls), steps);
        QCOMPARE(reports.str(), report.replace("<dir>", dir.path()));
    }
    // The permissions are given back before the temporary folder goes out of scope, so that its
    // removal can enter this folder.
    QVERIFY(locked.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner));
    // A drop is all or nothing: b9.docx is readable and sorts before the locked folder, yet it is
    // not added either.
    QCOMPARE(window->entries(), QStringList{"/x/z.docx"});
}

void ActionsTest::dialogs_open_where_last_used_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("start_folders");

    // Each step is "files PATH...", "folder PATH" or "cancel files|folder", PATH under the test's
    // folder "<dir>"; a chooser answers it, and the start folder each chooser was given is
    // recorded.
    QTest::newRow("the first opens where the platform chooses")
        << QStringList{"files <dir>/b9.docx"} << QStringList{""};
    // Chosen files leave their containing folder as the next start: ch2 and ch10 give
    // "<dir>/chapters", then b9 gives "<dir>". The last step's own effect is not seen, as no
    // chooser follows it.
    QTest::newRow("files, then files again from their folder")
        << QStringList{"files <dir>/chapters/ch2.docx <dir>/chapters/ch10.docx",
                       "files <dir>/b9.docx", "files <dir>/front.docx"}
        << QStringList{"", "<dir>/chapters", "<dir>"};
    // A chosen folder is itself the next start, and the file and folder choosers share one
    // remembered place.
    QTest::newRow("a folder, then files from inside it")
        << QStringList{"folder <dir>/chapters", "files <dir>/b9.docx", "folder <dir>/empty",
                       "folder <dir>/chapters/"}
        << QStringList{"", "<dir>/chapters", "<dir>", "<dir>/empty"};
    // The trailing separator is dropped from the remembered folder: "<dir>/chapters/" comes back
    // as "<dir>/chapters".
    QTest::newRow("after folder, the next folder chooser opens there")
        << QStringList{"folder <dir>/chapters/", "folder <dir>/chapters"}
        << QStringList{"", "<dir>/chapters"};
    QTest::newRow("a cancelled chooser changes nothing")
        << QStringList{"files <dir>/chapters/ch2.docx", "cancel folder", "cancel files",
                       "folder <dir>/empty"}
        << QStringList{"", "<dir>/chapters", "<dir>/chapters", "<dir>/chapters"};
    // The step with "gone" opens in "empty" and then fails, so the chooser after it opens in
    // "empty" again.
    QTest::newRow("a folder that cannot be read is not kept")
        << QStringList{"folder <dir>/empty", "folder <dir>/gone", "files <dir>/b9.docx"}
        << QStringList{"", "<dir>/empty", "<dir>/empty"};
}

void ActionsTest::dialogs_open_where_last_used()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, start_folders);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    make_drop_folder(dir.path());
    // Keeps the expected report about the unreadable folder out of the test's output; its text is
    // checked in failing_action.
    CapturedStderr reports;
    // Each step is a copy, because replace below edits it in place.
    for (QString step : steps) {
        // Splitting at blanks requires that the temporary folder's path has none, or a path would
        // fall apart into several words.
        const QStringList words = step.replace("<dir>", dir.path()).split(' ');
        // A cancel step queues no answer, and the chooser with nothing queued has to act as
        // cancelled.
        if (words[0] == "files") {
            window->dialogs.file_answers.push_back(words.mid(1));
        } else if (words[0] == "folder") {
            window->dialogs.folder_answers.push_back(words[1]);
        }
        // The kind is the first word, or the second after "cancel"; value(1) gives an empty string
        // when there is no second word.
        const bool files = words[0] == "files" || words.value(1) == "files";
        QTest::mouseClick(window->button(files ? "btn_add_files" : "btn_add_folder"),
                          Qt::LeftButton);
    }
    QCOMPARE(window->dialogs.start_folders, start_folders.replaceInStrings("<dir>", dir.path()));
}

// Supplies main with a QApplication. The .moc include below is needed because the Q_OBJECT class
// is defined in a source file and not in a header.
QTEST_MAIN(ActionsTest)
#include "actions_test.moc"
