/*
 * Presses the merge button on small documents written to a temporary folder and checks the dialog
 * log, standard error, the list and the file at the target. init writes the documents and opens a
 * new window for each row; save answers are queued before the press, which returns only when the
 * whole action is over. What happens in between is watched from inside: by hooks in libxml2's
 * allocator, by event filters for paint events, and by the callback that the dialogs run. These
 * watchers tell a running merge by the wait cursor.
 */
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <atomic>
#include <thread>

#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QtTest>

#include <libxml/xmlmemory.h>

#include "app/native_dialogs.h"
#include "app/repaint_during_work.h"
#include "captured_stderr.h"
#include "docx_builder.h"
#include "merge/xml/xml.h"
#include "test_window.h"

namespace test = quirebind::test;

namespace {

// Entries the dialog log is expected to hold, compared as whole strings, so a changed title, file
// filter, suggested name or message makes the tests fail.
const QString save_call = "save_file .docx|Word files|*.docx|Merged.docx|confirm";
const QString warning_call = "warning Empty|Add at least 2 files.";
const QString done_call = "information Done|Document assembled successfully!";
// This is no document, so finding exactly these bytes afterwards shows that the target was not
// written.
const std::string earlier_content = "the user's earlier file";

// Gives a path in the platform's file name encoding, as the std::string functions take it; names
// such as März.docx depend on it.
std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// What the tests throw from a dialog.
enum class Thrown { runtime_error, not_an_exception_class };

// Which cursor shows while a merge is under way. libxml2's allocator is a hook that runs on this
// thread in the middle of a merge, as every document's XML is parsed through it: while one of
// these lives, each allocation on the main thread notes whether the wait cursor is up.
class CursorDuringMerge
{
public:
    CursorDuringMerge()
    {
        // Set up first: the merge's own set-up chooses libxml2's allocator once.
        quirebind::init_xml();
        // Keeps the functions in use now, so that the hooks can pass each call on and the
        // destructor can put them back. Memory allocated before, during or after the watch thus
        // comes from the same allocator.
        xmlMemGet(&plain_free, &plain_malloc, &plain_realloc, &plain_strdup);
        // Set before the hooks go in, because note compares against it at the first allocation.
        main_thread = std::this_thread::get_id();
        // The counters are static and still hold the previous row's numbers.
        busy = 0;
        normal = 0;
        // Only malloc and realloc are counted, which is enough to see a merge parsing; free and
        // strdup stay as they were.
        xmlMemSetup(plain_free, noting_malloc, noting_realloc, plain_strdup);
    }
    ~CursorDuringMerge() { xmlMemSetup(plain_free, plain_malloc, plain_realloc, plain_strdup); }
    CursorDuringMerge(const CursorDuringMerge&) = delete;
    CursorDuringMerge& operator=(const CursorDuringMerge&) = delete;

    // Static because libxml2's hooks are plain functions with no pointer to an object, so only one
    // watch may live at a time. The counts can still be read after the watch has ended.
    static inline std::atomic<int> busy = 0;
    static inline std::atomic<int> normal = 0;

private:
    static void note()
    {
        // The override cursor belongs to the GUI thread, so allocations made on other threads are
        // left out and not read against it.
        if (std::this_thread::get_id() != main_thread) {
            return;
        }
        // Without an override cursor this is null, which counts as the normal cursor.
        const QCursor* cursor = QGuiApplication::overrideCursor();
        ++(cursor && cursor->shape() == Qt::WaitCursor ? busy : normal);
    }
    static void* noting_malloc(size_t size)
    {
        note();
        return plain_malloc(size);
    }
    static void* noting_realloc(void* block, size_t size)
    {
        note();
        return plain_realloc(block, size);
    }

    static inline xmlFreeFunc plain_free = nullptr;
    static inline xmlMallocFunc plain_malloc = nullptr;
    static inline xmlReallocFunc plain_realloc = nullptr;
    static inline xmlStrdupFunc plain_strdup = nullptr;
    static inline std::thread::id main_thread;
};

// Counts the paint events `widget` gets while the wait cursor is up.
class BusyPaints : public QObject
{
public:
    // The widget must outlive this object, whose destructor takes the filter off it again.
    explicit BusyPaints(QWidget* widget) : widget(widget) { widget->installEventFilter(this); }
    ~BusyPaints() override { widget->removeEventFilter(this); }
    BusyPaints(const BusyPaints&) = delete;
    BusyPaints& operator=(const BusyPaints&) = delete;

    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        if (watched == widget && event->type() == QEvent::Paint && cursor &&
            cursor->shape() == Qt::WaitCursor) {
            ++count;
        }
        // False passes the event on, so the widget still paints itself; counting changes nothing.
        return false;
    }

private:
    QWidget* widget;
};

} // namespace

// Thrown is a column type of failing_dialogs, so Qt's meta-type system has to know it; the macro
// must stand outside any namespace.
Q_DECLARE_METATYPE(Thrown)

class MergeActionTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void merge_data();
    void merge();
    void failing_dialogs_data();
    void failing_dialogs();
    void save_dialog_settings();
    void busy_cursor_data();
    void busy_cursor();
    void repaints_during_merge();
    void repaint_interval();

private:
    QString in_dir(const QString& name) const { return dir_path + "/" + name; }
    QStringList in_dir(const QStringList& names) const;
    // Entries go into the list as full paths in the test's folder, whether or not such a file
    // exists, which lets rows name missing documents.
    void fill(const QStringList& names) { window->app.file_list->addItems(in_dir(names)); }

    std::unique_ptr<test::TempDir> dir;
    QString dir_path;
    std::unique_ptr<TestWindow> window;
};

QStringList MergeActionTest::in_dir(const QStringList& names) const
{
    QStringList paths;
    for (const QString& name : names) {
        paths.append(in_dir(name));
    }
    return paths;
}

void MergeActionTest::init()
{
    dir = std::make_unique<test::TempDir>();
    // The inverse of native: the folder's bytes are decoded, so that names can be joined to it and
    // compared as QString.
    dir_path = QFile::decodeName(QByteArray::fromStdString(dir->path()));
    using test::DocxBuilder;
    // The two documents carry different section properties, 100 and 200, so a body summary shows
    // whose closing section the output kept.
    DocxBuilder()
        .body(DocxBuilder::paragraph("A1") + DocxBuilder::paragraph("A2") +
              DocxBuilder::section_properties("100"))
        .write(dir->file("a.docx"));
    DocxBuilder()
        .body(DocxBuilder::paragraph("B1") + DocxBuilder::section_properties("200"))
        .write(dir->file("b.docx"));
    // Has no section properties at all, so a merge with it as master shows that none are taken
    // from a later document.
    DocxBuilder().body(DocxBuilder::paragraph("M")).write(native(in_dir("März.docx")));
    // Has a document's name but is no ZIP package, for the row where opening fails on the
    // contents.
    test::write_file(dir->file("text.docx"), "just some text");

    window = std::make_unique<TestWindow>();
    window->root.show();
}

void MergeActionTest::cleanup()
{
    // The window goes first, while the folder its entries point to still exists.
    window.reset();
    dir.reset();
}

void MergeActionTest::merge_data()
{
    QTest::addColumn<QStringList>("entries");
    // The save dialog's answer, in the test's folder; "" cancels.
    QTest::addColumn<QString>("save");
    // A file of the user's is at the target before the merge.
    QTest::addColumn<bool>("earlier");
    // "<dir>" stands for the test's folder.
    QTest::addColumn<QStringList>("calls");
    // The body of the document at the target afterwards; empty: the target is as it was.
    QTest::addColumn<QStringList>("body");

    const QString failed = "error Error|Something went wrong: ";
    const QStringList ab = {"a.docx", "b.docx"};

    // Fewer than two entries end in the warning before a save dialog is opened, so no target is
    // ever chosen.
    QTest::newRow("no entries") << QStringList{} << "out.docx" << false << QStringList{warning_call}
                                << QStringList{};
    QTest::newRow("one entry") << QStringList{"a.docx"} << "out.docx" << true
                               << QStringList{warning_call} << QStringList{};
    // After a cancelled save neither a message nor an error follows, and the file that was there
    // stays.
    QTest::newRow("cancelled save") << ab << "" << true << QStringList{save_call} << QStringList{};
    // Paragraphs come in list order and the first document's section properties close the body:
    // 100 stays, and the 200 of b.docx is dropped.
    QTest::newRow("two documents") << ab << "out.docx" << false << QStringList{save_call, done_call}
                                   << QStringList{"p:A1", "p:A2", "p:B1", "sectPr:100"};
    // With b.docx first the closing section is 200, and its paragraph appears twice because it is
    // listed twice.
    QTest::newRow("list order, a repeated entry, a file replaced")
        << QStringList{"b.docx", "a.docx", "b.docx"} << "out.docx" << true
        << QStringList{save_call, done_call}
        << QStringList{"p:B1", "p:A1", "p:A2", "p:B1", "sectPr:200"};
    // The target is also an input, so the result can only be right if a.docx is read before it is
    // replaced.
    QTest::newRow("saved over the master")
        << ab << "a.docx" << false << QStringList{save_call, done_call}
        << QStringList{"p:A1", "p:A2", "p:B1", "sectPr:100"};
    QTest::newRow("names outside ASCII")
        << QStringList{"März.docx", "a.docx"} << "Ergebnis für März.docx" << false
        << QStringList{save_call, done_call} << QStringList{"p:M", "p:A1", "p:A2"};
    QTest::newRow("missing master")
        << QStringList{"missing.docx", "a.docx"} << "out.docx" << true
        << QStringList{save_call,
                       failed + "cannot open '<dir>/missing.docx': the file does not exist"}
        << QStringList{};
    // Two good documents come before the bad one, and still nothing of them reaches the target:
    // the earlier file is unchanged.
    QTest::newRow("text file named .docx, last of three")
        << QStringList{"a.docx", "b.docx", "text.docx"} << "out.docx" << true
        << QStringList{save_call, failed + "cannot open '<dir>/text.docx': it is not a Word "
                                           "document (not a ZIP package)"}
        << QStringList{};
    QTest::newRow("missing entry named outside ASCII")
        << QStringList{"a.docx", "Über.docx"} << "out.docx" << false
        << QStringList{save_call, failed + "cannot open '<dir>/Über.docx': the file does not exist"}
        << QStringList{};
    // The folder is not created on the way; the message names both the file and the folder that is
    // absent.
    QTest::newRow("target folder missing")
        << ab << "no such folder/out.docx" << false
        << QStringList{save_call, failed + "cannot write '<dir>/no such folder/out.docx': the "
                                           "folder '<dir>/no such folder' does not exist"}
        << QStringList{};
}

void MergeActionTest::merge()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, save);
    QFETCH(bool, earlier);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, body);

    // In the cancelled row no target is chosen, so out.docx is the place where a wrongly written
    // file would be noticed.
    const std::string target = native(in_dir(save.isEmpty() ? "out.docx" : save));
    if (earlier) {
        test::write_file(target, earlier_content);
    }
    fill(entries);
    // The last entry selected, to see that the merge leaves the selection alone too.
    const QList<int> selected =
        entries.isEmpty() ? QList<int>{} : QList<int>{int(entries.size()) - 1};
    for (const int row : selected) {
        window->app.file_list->item(row)->setSelected(true);
    }
    // Queued for every row, even where the warning means it is never asked for; the expected calls
    // tell whether the dialog was opened.
    window->dialogs.save_answers.push_back(save.isEmpty() ? save : in_dir(save));

    CapturedStderr reports;
    window->press("btn_merge");

    QCOMPARE(window->dialogs.calls, calls.replaceInStrings("<dir>", dir_path));
    // Failures are told in the error box here, so standard error stays empty even in the failing
    // rows.
    QCOMPARE(reports.str(), QString());
    QCOMPARE(window->entries(), in_dir(entries));
    QCOMPARE(window->selected_rows(), selected);
    // Three outcomes: a merged body at the target, the earlier file byte for byte, or no file at
    // all.
    if (!body.isEmpty()) {
        QStringList summary;
        for (const std::string& line : test::body_summary(test::read_file(target))) {
            summary.append(QString::fromStdString(line));
        }
        QCOMPARE(summary, body);
    } else if (earlier) {
        QCOMPARE(test::read_file(target), earlier_content);
    } else {
        QVERIFY(!std::filesystem::exists(target));
    }
}

void MergeActionTest::failing_dialogs_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<Thrown>("thrown");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("report");
    // The merge was written to the target.
    QTest::addColumn<bool>("written");

    const QStringList ab = {"a.docx", "b.docx"};
    // Standard error gets the report when the box that should have told the user broke itself.
    const QString failed_report = "quirebind: MERGE INTO MASTER DOCUMENT failed: box broke\n";

    QTest::newRow("warning box") << QStringList{"a.docx"} << "warning" << Thrown::runtime_error
                                 << QStringList{warning_call} << failed_report << false;
    QTest::newRow("save dialog") << ab << "save_file" << Thrown::runtime_error
                                 << QStringList{save_call} << failed_report << false;
    // The merge is complete before the closing message, so the output stays although the box
    // fails. The error box then works and tells the failure, which leaves standard error empty.
    QTest::newRow("closing message")
        << ab << "information" << Thrown::runtime_error
        << QStringList{save_call, done_call, "error Error|Something went wrong: box broke"} << ""
        << true;
    QTest::newRow("closing message, not an exception class")
        << ab << "information" << Thrown::not_an_exception_class
        << QStringList{save_call, done_call, "error Error|Something went wrong: unknown failure"}
        << "" << true;
    // The report names the box's own failure, "box broke"; the failure of the merge is seen only
    // in the logged call.
    QTest::newRow("error box") << QStringList{"a.docx", "missing.docx"} << "error"
                               << Thrown::runtime_error
                               << QStringList{save_call,
                                              "error Error|Something went wrong: cannot open "
                                              "'<dir>/missing.docx': the file does not exist"}
                               << failed_report << false;
}

void MergeActionTest::failing_dialogs()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, failing);
    QFETCH(Thrown, thrown);
    QFETCH(QStringList, calls);
    QFETCH(QString, report);
    QFETCH(bool, written);

    fill(entries);
    window->dialogs.save_answers.push_back(in_dir("out.docx"));
    // Limits the failure to one kind of dialog, so the others in the same action still answer.
    window->dialogs.failure_on = failing;
    if (thrown == Thrown::runtime_error) {
        window->dialogs.failure = [] { throw std::runtime_error("box broke"); };
    } else {
        window->dialogs.failure = [] { throw 42; };
    }

    CapturedStderr reports;
    window->press("btn_merge");

    QCOMPARE(window->dialogs.calls, calls.replaceInStrings("<dir>", dir_path));
    QCOMPARE(reports.str(), report);
    QCOMPARE(window->entries(), in_dir(entries));
    QCOMPARE(std::filesystem::exists(dir->file("out.docx")), written);
}

void MergeActionTest::save_dialog_settings()
{
    // No save answer is queued: the action stops at the save dialog, whose request is all this
    // test needs.
    fill({"a.docx", "b.docx"});
    window->press("btn_merge");
    QCOMPARE(window->dialogs.save_requests.size(), 1);

    // The platform dialog set up with what the action asked for, never shown.
    QFileDialog dialog;
    quirebind::setup_save_dialog(dialog, window->dialogs.save_requests.constFirst());
    QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(dialog.fileMode(), QFileDialog::AnyFile);
    // Qt keeps the default suffix without its dot, although the request in the dialog log reads
    // ".docx".
    QCOMPARE(dialog.defaultSuffix(), QString("docx"));
    QCOMPARE(dialog.nameFilters(), QStringList{"Word files (*.docx)"});
    // One file is preselected, which is how the suggested name reaches the dialog's name field.
    QCOMPARE(dialog.selectedFiles().size(), 1);
    QCOMPARE(QFileInfo(dialog.selectedFiles().constFirst()).fileName(), QString("Merged.docx"));
    QVERIFY(!dialog.testOption(QFileDialog::DontConfirmOverwrite));
    QVERIFY(!dialog.isVisible());
}

void MergeActionTest::busy_cursor_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("closing_box");
    QTest::addColumn<bool>("box_fails");

    QTest::newRow("merged") << QStringList{"a.docx", "b.docx"} << "information" << false;
    // Two documents are read well before the broken third, so the merge is well under way when it
    // fails.
    QTest::newRow("failed in a later document")
        << QStringList{"a.docx", "b.docx", "broken.docx"} << "error" << false;
    QTest::newRow("failed, and then the error box too")
        << QStringList{"a.docx", "broken.docx"} << "error" << true;
}

void MergeActionTest::busy_cursor()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, closing_box);
    QFETCH(bool, box_fails);

    using test::DocxBuilder;
    // Its body breaks off in the middle of a paragraph.
    DocxBuilder().body(DocxBuilder::paragraph("C1") + "<w:p><w:r>").write(dir->file("broken.docx"));
    fill(entries);
    window->dialogs.save_answers.push_back(in_dir("out.docx"));
    bool box_seen = false;
    // Stays null if the box never opens, which would look like the normal cursor; box_seen rules
    // that out. The pointer is only compared with null later, never followed.
    const QCursor* cursor_at_box = nullptr;
    window->dialogs.failure_on = closing_box;
    // The dialogs' failure callback serves as a probe: it runs when the closing box opens, notes
    // the cursor, and throws only in the row that asks for it.
    window->dialogs.failure = [&] {
        box_seen = true;
        cursor_at_box = QGuiApplication::overrideCursor();
        if (box_fails) {
            throw std::runtime_error("box broke");
        }
    };

    // A window that is not yet exposed gets no paint events, so the count below would have nothing
    // to see.
    QVERIFY(QTest::qWaitForWindowExposed(&window->root));
    CapturedStderr reports;
    const BusyPaints paints(&window->root);
    {
        // Lives only for the press, so that no XML work outside the action is counted as done
        // under the normal cursor.
        const CursorDuringMerge watch;
        window->press("btn_merge");
    }
    // No event is handled until the action ends, so the window is painted again at once where
    // the save dialog was.
    QVERIFY(paints.count > 0);
    // Exactly two dialogs, the save dialog and the closing box; a failing error box is not
    // followed by another.
    QCOMPARE(window->dialogs.calls.size(), 2);
    QVERIFY(window->dialogs.calls.at(1).startsWith(closing_box + " "));
    // Busy throughout the merge, success or failure ...
    QVERIFY(CursorDuringMerge::busy > 0);
    QCOMPARE(CursorDuringMerge::normal.load(), 0);
    // ... but the normal cursor over the box that ends it, and after the action.
    QVERIFY(box_seen);
    QCOMPARE(cursor_at_box, nullptr);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    // Standard error is used only when the error box itself failed.
    QCOMPARE(reports.str().isEmpty(), !box_fails);
}

// A window manager resizes the window and asks it to close in the middle of a long merge: the
// merge lets the window repaint at its new size, keeps it open, and ends as before.
void MergeActionTest::repaints_during_merge()
{
    // Every document lets events through, so that four documents show it.
    window->app.repaint_interval = std::chrono::milliseconds(0);
    fill({"a.docx", "b.docx", "a.docx", "b.docx"});
    window->dialogs.save_answers.push_back(in_dir("out.docx"));
    QVERIFY(QTest::qWaitForWindowExposed(&window->root));
    const QSize larger = window->root.size() + QSize(40, 30);

    // Under way: the save dialog has answered and the closing box is still to come.
    const auto merging = [this] {
        // The wait cursor alone would not do, nor the log alone: together they exclude the time
        // before the save dialog answers and the time once a closing box opens.
        const QCursor* cursor = QGuiApplication::overrideCursor();
        return window->dialogs.calls == QStringList{save_call} && cursor &&
               cursor->shape() == Qt::WaitCursor;
    };
    // The window manager's part, queued before the press: only events handled during the merge
    // can run it.
    bool resized_during_merge = false;
    // Starts as true, so the check below fails if the queued call never ran or the window accepted
    // the close.
    bool closed = true;
    // The queued call runs in the window's thread as soon as events are handled, and the press
    // below does not wait for it.
    QMetaObject::invokeMethod(
        &window->root,
        [&] {
            resized_during_merge = merging();
            window->root.resize(larger);
            closed = window->root.close();
        },
        Qt::QueuedConnection);
    int paints_at_new_size = 0;
    struct PaintWatch : QObject
    {
        std::function<void()> on_paint;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                on_paint();
            }
            return false;
        }
    } watch;
    // Counts only paints at the new size while the merge runs, so a paint before the resize or
    // after the end does not pass for one.
    watch.on_paint = [&] {
        if (merging() && window->root.size() == larger) {
            ++paints_at_new_size;
        }
    };
    window->root.installEventFilter(&watch);

    window->press("btn_merge");
    // Taken off right after the press, because the callback refers to locals and later paints are
    // of no interest.
    window->root.removeEventFilter(&watch);

    QVERIFY(resized_during_merge);
    QVERIFY(paints_at_new_size > 0);
    QVERIFY(!closed);
    QVERIFY(window->root.isVisible());
    QCOMPARE(window->dialogs.calls, (QStringList{save_call, done_call}));
    // Four entries give four runs of paragraphs in list order, closed by the section of the first;
    // handling events in between has neither dropped nor repeated a document.
    QCOMPARE(test::body_summary(test::read_file(dir->file("out.docx"))),
             (std::vector<std::string>{"p:A1", "p:A2", "p:B1", "p:A1", "p:A2", "p:B1", "sectPr:100"}));
    // Once the merge is over, the window closes again.
    QVERIFY(window->root.close());
}

// Events are let through at most once per interval, counted from the last time.
void MergeActionTest::repaint_interval()
{
    using Clock = quirebind::RepaintDuringWork::Clock;
    Clock::time_point now{};
    // The clock is a function that returns the test's own variable, so time passes only when the
    // test sets it and no waiting is needed.
    quirebind::RepaintDuringWork repaint(&window->root, std::chrono::milliseconds(100),
                                         [&now] { return now; });
    int handled = 0;
    const auto post = [&] {
        QMetaObject::invokeMethod(&window->root, [&handled] { ++handled; }, Qt::QueuedConnection);
    };
    // (time of the poll in ms, whether it lets events through); a call is queued before each.
    const std::pair<int, bool> polls[] = {{0, false},   {99, false},  {100, true},
                                          {150, false}, {199, false}, {200, true}};
    // The calls queued at 0 and 99 wait until 100, when all three run. The polls at 150 and 199
    // are less than 100 ms after that, so their calls run at 200 and bring the count to six. A
    // full interval of exactly 100 ms is enough.
    int queued = 0;
    for (const auto& [at, lets_through] : polls) {
        post();
        ++queued;
        // Taken before the poll, as a poll that lets nothing through must leave the count exactly
        // here.
        const int before = handled;
        now = Clock::time_point(std::chrono::milliseconds(at));
        repaint.poll();
        QCOMPARE(handled, lets_through ? queued : before);
    }
}

QTEST_MAIN(MergeActionTest)
#include "merge_action_test.moc"
