#pragma once

#include <QString>
#include <QStringList>

namespace quirebind {

// One file-type choice of a file dialog, such as "Word files" with "*.docx".
struct FileFilter
{
    QString label;
    QString pattern;
};

struct SaveOptions
{
    // Added to a name typed without one, for instance ".docx".
    QString default_extension;
    FileFilter filter;
    QString initial_name;
    bool confirm_overwrite = true;
};

// Every modal dialog the window shows. The program uses the platform's own dialogs; tests put a
// scripted stand-in here so that nothing waits for a person.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // The files picked, several at once; empty when cancelled. The dialog opens in
    // `start_folder`, or where the platform chooses when that is empty.
    virtual QStringList open_files(const FileFilter& filter, const QString& start_folder) = 0;
    // The folder picked; empty when cancelled. The dialog opens as open_files does.
    virtual QString choose_folder(const QString& start_folder) = 0;
    // The path to write; empty when cancelled.
    virtual QString save_file(const SaveOptions& options) = 0;

    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void information(const QString& title, const QString& text) = 0;
    virtual void error(const QString& title, const QString& text) = 0;
};

} // namespace quirebind
