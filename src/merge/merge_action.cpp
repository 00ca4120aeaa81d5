// The window's merge action: the checks, the save dialog, the merge and the closing message.
#include <exception>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QListWidget>

#include "app/dialogs.h"
#include "app/reassembly_app.h"
#include "app/repaint_during_work.h"

#include <quirebind/merge.h>

namespace quirebind {

namespace {

// Paths reach the core in the file system's encoding, as the folder scan reads them.
std::string native_path(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The inverse of native_path, so that a path quoted in a message reads as the list shows it.
QString message_text(const char* message) { return QFile::decodeName(QByteArray(message)); }

} // namespace

void ReassemblyApp::merge_files()
{
    const int count = file_list->count();
    if (count < 2) {
        dialogs.warning("Empty", "Add at least 2 files.");
        return;
    }

    const QString save_path = dialogs.save_file({.default_extension = ".docx",
                                                 .filter = {"Word files", "*.docx"},
                                                 .initial_name = "Merged.docx",
                                                 .confirm_overwrite = true});
    if (save_path.isEmpty()) {
        return;
    }

    // From here on every failure, the closing message's included, ends in the error box.
    QString failure;
    try {
        std::vector<MergeDocument> documents;
        documents.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            MergeDocument document;
            document.path = native_path(file_list->item(i)->text());
            documents.push_back(std::move(document));
        }
        {
            // The window stays painted and answers the window manager between documents, and
            // takes no input until the closing box.
            RepaintDuringWork repaint(root, repaint_interval);
            Settings settings;
            settings.on_progress([&repaint](std::size_t, std::size_t) { repaint.poll(); });
            // The save dialog has asked the user to confirm replacing the chosen file, which
            // may be one of the list's: the merge reads it whole before it is replaced.
            settings.set("replace-input", true);
            merge(documents, native_path(save_path), settings);
        }
        dialogs.information("Done", "Document assembled successfully!");
        return;
    } catch (const std::exception& e) {
        failure = message_text(e.what());
    } catch (...) {
        failure = "unknown failure";
    }
    // Shown outside the handlers, so that a failing error box goes to the action's guard.
    dialogs.error("Error", "Something went wrong: " + failure);
}

} // namespace quirebind
