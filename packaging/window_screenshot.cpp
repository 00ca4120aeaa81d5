// The window as software centres show it: built as the program builds it, with the given
// entries in its list and one selected, then saved as the display shows it. take-screenshot.sh
// runs it on a virtual X server.
// usage: window_screenshot OUT.png SELECTED_ROW ENTRY...
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <QWindow>

#include <cstdio>

#include <QListWidget>

#include "app/native_dialogs.h"
#include "app/reassembly_app.h"

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: window_screenshot OUT.png SELECTED_ROW ENTRY...\n");
        return 2;
    }
    QApplication application(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    const int selected = QString::fromLocal8Bit(argv[2]).toInt();
    QStringList entries;
    for (int i = 3; i < argc; ++i) {
        entries.append(QString::fromLocal8Bit(argv[i]));
    }

    QWidget root;
    quirebind::NativeDialogs dialogs(&root);
    quirebind::ReassemblyApp app(&root, dialogs);
    app.file_list->addItems(entries);
    app.file_list->setCurrentRow(selected);
    root.show();
    root.activateWindow();

    // Shown, painted, and given the time the server needs to have every pixel.
    QElapsedTimer waited;
    waited.start();
    while (!(root.windowHandle() && root.windowHandle()->isExposed()) && waited.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    while (waited.elapsed() < 1500) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const QPixmap shot = root.screen()->grabWindow(root.winId());
    if (shot.isNull() || !shot.save(out, "PNG")) {
        std::fprintf(stderr, "window_screenshot: cannot save '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
