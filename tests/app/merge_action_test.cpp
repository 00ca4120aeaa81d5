#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QtTest>

#include "app/native_dialogs.h"
#include "captured_stderr.h"
#include "docx_builder.h"
#include "test_window.h"

namespace test = quirebind::test;

namespace {

const QString save_call = "save_file .docx|Word files|*.docx|Merged.docx|confirm";
const QString warning_call = "warning Empty|Add at least 2 files.";
const QString done_call = "information Done|Document assembled successfully!";
const std::string earlier_content = "the user's earlier file";

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// What the tests throw from a dialog.
enum class Thrown { runtime_error, not_an_exception_class };

} // namespace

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

private:
    QString in_dir(const QString& name) const { return dir_path + "/" + name; }
    QStringList in_dir(const QStringList& names) const;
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
    dir_path = QFile::decodeName(QByteArray::fromStdString(dir->path()));
    using test::DocxBuilder;
    DocxBuilder()
        .body(DocxBuilder::paragraph("A1") + DocxBuilder::paragraph("A2") +
              DocxBuilder::section_properties("100"))
        .write(dir->file("a.docx"));
    DocxBuilder()
        .body(DocxBuilder::paragraph("B1") + DocxBuilder::section_properties("200"))
        .write(dir->file("b.docx"));
    DocxBuilder().body(DocxBuilder::paragraph("M")).write(native(in_dir("März.docx")));
    test::write_file(dir->file("text.docx"), "just some text");

    window = std::make_unique<TestWindow>();
    window->root.show();
}

void MergeActionTest::cleanup()
{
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

    QTest::newRow("no entries") << QStringList{} << "out.docx" << false << QStringList{warning_call}
                                << QStringList{};
    QTest::newRow("one entry") << QStringList{"a.docx"} << "out.docx" << true
                               << QStringList{warning_call} << QStringList{};
    QTest::newRow("cancelled save") << ab << "" << true << QStringList{save_call} << QStringList{};
    QTest::newRow("two documents") << ab << "out.docx" << false << QStringList{save_call, done_call}
                                   << QStringList{"p:A1", "p:A2", "p:B1", "sectPr:100"};
    QTest::newRow("list order, a repeated entry, a file replaced")
        << QStringList{"b.docx", "a.docx", "b.docx"} << "out.docx" << true
        << QStringList{save_call, done_call}
        << QStringList{"p:B1", "p:A1", "p:A2", "p:B1", "sectPr:200"};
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
    QTest::newRow("text file named .docx, last of three")
        << QStringList{"a.docx", "b.docx", "text.docx"} << "out.docx" << true
        << QStringList{save_call, failed + "cannot open '<dir>/text.docx': it is not a Word "
                                           "document (not a ZIP package)"}
        << QStringList{};
    QTest::newRow("missing entry named outside ASCII")
        << QStringList{"a.docx", "Über.docx"} << "out.docx" << false
        << QStringList{save_call, failed + "cannot open '<dir>/Über.docx': the file does not exist"}
        << QStringList{};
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
    window->dialogs.save_answers.push_back(save.isEmpty() ? save : in_dir(save));

    CapturedStderr reports;
    window->press("btn_merge");

    QCOMPARE(window->dialogs.calls, calls.replaceInStrings("<dir>", dir_path));
    QCOMPARE(reports.str(), QString());
    QCOMPARE(window->entries(), in_dir(entries));
    QCOMPARE(window->selected_rows(), selected);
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
    const QString failed_report = "quirebind: MERGE INTO MASTER DOCUMENT failed: box broke\n";

    QTest::newRow("warning box") << QStringList{"a.docx"} << "warning" << Thrown::runtime_error
                                 << QStringList{warning_call} << failed_report << false;
    QTest::newRow("save dialog") << ab << "save_file" << Thrown::runtime_error
                                 << QStringList{save_call} << failed_report << false;
    QTest::newRow("closing message")
        << ab << "information" << Thrown::runtime_error
        << QStringList{save_call, done_call, "error Error|Something went wrong: box broke"} << ""
        << true;
    QTest::newRow("closing message, not an exception class")
        << ab << "information" << Thrown::not_an_exception_class
        << QStringList{save_call, done_call, "error Error|Something went wrong: unknown failure"}
        << "" << true;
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
    fill({"a.docx", "b.docx"});
    window->press("btn_merge");
    QCOMPARE(window->dialogs.save_requests.size(), 1);

    // The platform dialog set up with what the action asked for, never shown.
    QFileDialog dialog;
    quirebind::setup_save_dialog(dialog, window->dialogs.save_requests.constFirst());
    QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(dialog.fileMode(), QFileDialog::AnyFile);
    QCOMPARE(dialog.defaultSuffix(), QString("docx"));
    QCOMPARE(dialog.nameFilters(), QStringList{"Word files (*.docx)"});
    QCOMPARE(dialog.selectedFiles().size(), 1);
    QCOMPARE(QFileInfo(dialog.selectedFiles().constFirst()).fileName(), QString("Merged.docx"));
    QVERIFY(!dialog.testOption(QFileDialog::DontConfirmOverwrite));
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(MergeActionTest)
#include "merge_action_test.moc"
