#include <QApplication>
#include <QIcon>
#include <QWidget>

#include <csignal>

#include "app/geometry_report.h"
#include "app/native_dialogs.h"
#include "app/reassembly_app.h"

int main(int, char** argv)
{
    // Past a file-size limit, writing fails with EFBIG and the merge shows its error box; left
    // alone, the signal would end the program halfway through the write.
    std::signal(SIGXFSZ, SIG_IGN);
    // The program takes no arguments, so Qt is not shown any of them either.
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    // Ties the window to the installed desktop entry and icon (task bars, docks, Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quirebind.Quirebind"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("org.quirebind.Quirebind"),
                         QIcon(QStringLiteral(":/icons/org.quirebind.Quirebind.png"))));
    QWidget root;
    quirebind::NativeDialogs dialogs(&root);
    quirebind::ReassemblyApp app(&root, dialogs);
    quirebind::report_geometry_if_asked(&root, app.file_list);
    root.show();
    return QApplication::exec();
}
