#pragma once

#include <deque>
#include <functional>
#include <utility>

#include <QList>
#include <QString>
#include <QStringList>

#include "app/dialogs.h"

// Answers every dialog from a queue, and records what was asked. An empty queue answers as a
// cancelled dialog would, so a test never waits.
class ScriptedDialogs : public quirebind::Dialogs
{
public:
    std::deque<QStringList> file_answers;
    std::deque<QString> folder_answers;
    std::deque<QString> save_answers;
    // When set, the next dialog runs this (which throws) instead of answering; with
    // `failure_on` set ("warning", "save_file", ...), the next dialog of that kind.
    std::function<void()> failure;
    QString failure_on;

    // "open_files Word files *.docx", "choose_folder", "warning Empty|Add at least 2 files.", ...
    QStringList calls;
    // The folder each file or folder dialog was to open in ("" for the platform's choice), in the
    // order asked.
    QStringList start_folders;
    // Every save dialog's settings, in the order asked.
    QList<quirebind::SaveOptions> save_requests;

    QStringList open_files(const quirebind::FileFilter& filter,
                           const QString& start_folder) override
    {
        start_folders.append(start_folder);
        ask("open_files " + filter.label + " " + filter.pattern);
        return next(file_answers);
    }
    QString choose_folder(const QString& start_folder) override
    {
        start_folders.append(start_folder);
        ask("choose_folder");
        return next(folder_answers);
    }
    QString save_file(const quirebind::SaveOptions& options) override
    {
        save_requests.append(options);
        ask(QString("save_file %1|%2|%3|%4|%5")
                .arg(options.default_extension, options.filter.label, options.filter.pattern,
                     options.initial_name, options.confirm_overwrite ? "confirm" : "replace"));
        return next(save_answers);
    }
    void warning(const QString& title, const QString& text) override
    {
        ask("warning " + title + "|" + text);
    }
    void information(const QString& title, const QString& text) override
    {
        ask("information " + title + "|" + text);
    }
    void error(const QString& title, const QString& text) override
    {
        ask("error " + title + "|" + text);
    }

private:
    void ask(const QString& call)
    {
        calls.append(call);
        if (failure && (failure_on.isEmpty() || call.section(' ', 0, 0) == failure_on)) {
            std::exchange(failure, nullptr)();
        }
    }

    template <class T> static T next(std::deque<T>& answers)
    {
        if (answers.empty()) {
            return T();
        }
        T answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};
