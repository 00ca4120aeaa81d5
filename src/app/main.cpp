#include <QApplication>
#include <QWidget>

#include "app/native_dialogs.h"
#include "app/reassembly_app.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget root;
    quirebind::NativeDialogs dialogs(&root);
    quirebind::ReassemblyApp app(&root, dialogs);
    root.show();
    return QApplication::exec();
}
