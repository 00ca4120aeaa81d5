#pragma once

#include "app/dialogs.h"

class QFileDialog;
class QWidget;

namespace quirebind {

// Sets `dialog` up to ask where to save, with every setting of `options`.
void setup_save_dialog(QFileDialog& dialog, const SaveOptions& options);

// The platform's file dialogs and message boxes, each modal to `parent`.
class NativeDialogs : public Dialogs
{
public:
    explicit NativeDialogs(QWidget* parent);

    QStringList open_files(const FileFilter& filter, const QString& start_folder) override;
    QString choose_folder(const QString& start_folder) override;
    QString save_file(const SaveOptions& options) override;

    void warning(const QString& title, const QString& text) override;
    void information(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;

private:
    QWidget* parent;
};

} // namespace quirebind
