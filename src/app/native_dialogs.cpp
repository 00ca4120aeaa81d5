/*
 * Shows the platform's file pickers and message boxes, each call returning only once the user has
 * closed the dialog. Opening files and choosing a folder go through Qt's static functions, which
 * give an empty result on cancel. Saving builds its own dialog, which setup_save_dialog fills in
 * before it is shown.
 */
#include "app/native_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace quirebind {

namespace {

// Qt's filter text: "Word files (*.docx)".
QString name_filter(const FileFilter& filter) { return filter.label + " (" + filter.pattern + ")"; }

} // namespace

NativeDialogs::NativeDialogs(QWidget* parent) : parent(parent) {}

QStringList NativeDialogs::open_files(const FileFilter& filter, const QString& start_folder)
{
    return QFileDialog::getOpenFileNames(parent, QString(), start_folder, name_filter(filter));
}

QString NativeDialogs::choose_folder(const QString& start_folder)
{
    return QFileDialog::getExistingDirectory(parent, QString(), start_folder);
}

void setup_save_dialog(QFileDialog& dialog, const SaveOptions& options)
{
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QString suffix = options.default_extension;
    // ".docx" and "docx" both end up as the suffix "docx", which Qt appends to a typed name that
    // has no extension.
    if (suffix.startsWith('.')) {
        suffix.remove(0, 1);
    }
    dialog.setDefaultSuffix(suffix);
    dialog.setNameFilter(name_filter(options.filter));
    dialog.selectFile(options.initial_name);
    // Qt's option is the negative one, so the flag is inverted: confirm_overwrite true leaves Qt's
    // question on.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !options.confirm_overwrite);
}

QString NativeDialogs::save_file(const SaveOptions& options)
{
    // The static getSaveFileName cannot take a default suffix, so the dialog is set up here.
    QFileDialog dialog(parent);
    setup_save_dialog(dialog, options);
    // Cancelling gives a null string, so callers test for an empty path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return QString();
    }
    return dialog.selectedFiles().constFirst();
}

void NativeDialogs::warning(const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text);
}

void NativeDialogs::information(const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text);
}

void NativeDialogs::error(const QString& title, const QString& text)
{
    QMessageBox::critical(parent, title, text);
}

} // namespace quirebind
