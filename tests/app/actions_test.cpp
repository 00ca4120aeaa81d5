#include <memory>
#include <stdexcept>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include "captured_stderr.h"
#include "test_window.h"

namespace {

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

private:
    void fill(const QStringList& entries) { window->app.file_list->addItems(entries); }

    std::unique_ptr<TestWindow> window;
};

void ActionsTest::add_files_data()
{
    QTest::addColumn<QList<QStringList>>("batches");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one batch in natural order")
        << QList<QStringList>{{"/d/file10.docx", "/d/file2.docx", "/d/File1.docx", "/d/file1.docx"}}
        << QStringList{"/d/File1.docx", "/d/file1.docx", "/d/file2.docx", "/d/file10.docx"};
    QTest::newRow("batches stay in arrival order")
        << QList<QStringList>{{"/d/a2.docx", "/d/a10.docx"}, {"/d/a1.docx"}}
        << QStringList{"/d/a2.docx", "/d/a10.docx", "/d/a1.docx"};
    QTest::newRow("same files twice")
        << QList<QStringList>{{"/d/x.docx", "/d/y.docx"}, {"/d/y.docx", "/d/x.docx"}}
        << QStringList{"/d/x.docx", "/d/y.docx", "/d/x.docx", "/d/y.docx"};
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
    QTest::newRow("folder as the chooser gives it") << "<dir>" << documents;
    QTest::newRow("folder ending in a separator") << "<dir>/" << documents;
    QTest::newRow("folder without documents") << "<dir>/old.docx" << QStringList{};
    QTest::newRow("cancelled") << "" << QStringList{};
}

void ActionsTest::add_folder()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, added);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char* name :
         {"b10.docx", "b9.docx", "REPORT.DOCX", "~$b.docx", "._b.docx", "c.txt"}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dir.path()).mkdir("old.docx"));

    fill({"/x/z.docx"});
    window->dialogs.folder_answers.push_back(answer.replace("<dir>", dir.path()));
    QTest::mouseClick(window->button("btn_add_folder"), Qt::LeftButton);

    QCOMPARE(window->entries(),
             QStringList{"/x/z.docx"} + added.replaceInStrings("<dir>", dir.path()));
    QCOMPARE(window->dialogs.calls, QStringList{"choose_folder"});
}

void ActionsTest::moves_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("expected_selected");

    const QStringList abc = {"a", "b", "c"};
    QTest::newRow("nothing selected, up") << abc << -1 << 1 << QStringList{"up"} << abc << -1;
    QTest::newRow("nothing selected, down") << abc << -1 << 1 << QStringList{"down"} << abc << -1;
    QTest::newRow("top does not move up") << abc << 0 << -1 << QStringList{"up"} << abc << 0;
    QTest::newRow("bottom does not move down") << abc << 2 << -1 << QStringList{"down"} << abc << 2;
    QTest::newRow("single entry stays")
        << QStringList{"a"} << 0 << 0 << QStringList{"up", "down"} << QStringList{"a"} << 0;
    QTest::newRow("up one") << abc << 2 << 2 << QStringList{"up"} << QStringList{"a", "c", "b"}
                            << 1;
    QTest::newRow("down one") << abc << 0 << 2 << QStringList{"down"} << QStringList{"b", "a", "c"}
                              << 1;
    QTest::newRow("down to the bottom")
        << QStringList{"a", "b", "c", "d"} << 0 << 0 << QStringList(4, "down")
        << QStringList{"b", "c", "d", "a"} << 3;
    QTest::newRow("up to the top") << QStringList{"a", "b", "c", "d"} << 3 << 1
                                   << QStringList(4, "up") << QStringList{"d", "a", "b", "c"} << 0;
    QTest::newRow("identical entries move one at a time")
        << QStringList{"a", "x", "x"} << 2 << -1 << QStringList{"up", "up"}
        << QStringList{"x", "a", "x"} << 0;

    QStringList many;
    for (int i = 0; i < 60; ++i) {
        many.append(QString("/d/%1.docx").arg(i));
    }
    QStringList moved = many;
    moved.swapItemsAt(5, 6);
    QTest::newRow("entry out of view") << many << 5 << 50 << QStringList{"down"} << moved << 6;
}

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
    QApplication::setActiveWindow(&window->root);
    list->setFocus();
    fill(entries);
    QItemSelectionModel* selection = list->selectionModel();
    selection->setCurrentIndex(list->model()->index(current, 0), QItemSelectionModel::NoUpdate);
    if (selected >= 0) {
        selection->select(list->model()->index(selected, 0), QItemSelectionModel::ClearAndSelect);
    }
    list->scrollToBottom();
    const int scrolled = list->verticalScrollBar()->value();
    QCOMPARE(list->currentRow(), current);
    QVERIFY(list->hasFocus());

    CapturedStderr reports;
    for (const QString& press : presses) {
        window->press(press == "up" ? "btn_move_up" : "btn_move_down");
    }

    QCOMPARE(window->entries(), expected);
    QCOMPARE(window->selected_rows(),
             expected_selected < 0 ? QList<int>{} : QList<int>{expected_selected});
    QCOMPARE(list->currentRow(), current);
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
    QTest::newRow("report kept on one line")
        << Failure::dialog_throws_two_lines << "btn_add_folder"
        << "quirebind: ADD FOLDER failed: first line second line";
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
    fill({"/x/b.docx", "/x/a.docx"});
    window->app.file_list->item(1)->setSelected(true);

    {
        CapturedStderr reports;
        QTest::mouseClick(window->button(qPrintable(button)), Qt::LeftButton);
        QCOMPARE(reports.str(), report.replace("<dir>", dir.path()) + "\n");
    }

    // The action ended where it failed; the window and its list carry on as they were.
    QVERIFY(window->root.isVisible());
    QCOMPARE(window->entries(), (QStringList{"/x/b.docx", "/x/a.docx"}));
    QCOMPARE(window->selected_rows(), QList<int>{1});
    window->dialogs.file_answers.push_back({"/x/c.docx"});
    QTest::mouseClick(window->button("btn_add_files"), Qt::LeftButton);
    window->press("btn_move_up");
    QCOMPARE(window->entries(), (QStringList{"/x/a.docx", "/x/b.docx", "/x/c.docx"}));
}

QTEST_MAIN(ActionsTest)
#include "actions_test.moc"
