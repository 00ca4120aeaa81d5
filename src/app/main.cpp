#include <QApplication>
#include <QWidget>

#include "app/native_dialogs.h"
#include "app/reassembly_app.h"

int main(int, char** argv)
{
    // The program takes no arguments, so Qt is not shown any of them either.
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    QWidget root;
    quirebind::NativeDialogs dialogs(&root);
    quirebind::ReassemblyApp app(&root, dialogs);
    root.show();
    return QApplication::exec();
}
