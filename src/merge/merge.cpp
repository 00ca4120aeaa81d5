#include "merge/merge.h"

#include "error.h"
#include "merge/carry/document_carrier.h"
#include "merge/carry/embedded_fonts.h"
#include "merge/output/document_settings.h"
#include "merge/output/even_headers.h"
#include "merge/output/kept_sections.h"
#include "merge/output/main_part_assembler.h"
#include "merge/output/output_document.h"
#include "merge/package/atomic_file.h"
#include "merge/package/package.h"
#include "merge/package/package_writer.h"

#include <new>
#include <optional>

namespace quirebind {

namespace {

std::unique_ptr<Package> open_entry(const MergeSettings& settings, std::size_t index,
                                    const std::string& path, bool master)
{
    if (settings.open) {
        return settings.open(index, path, master);
    }
    (void)master;
    return Package::open(path, settings.limits);
}

// Templates and macro-enabled documents become plain documents: the output is a .docx, and
// Word refuses a .docx whose main part says otherwise or that carries macros.
void make_plain_document(PackageWriter& output)
{
    const Package& master = output.master();
    if (master.kind() == Package::Kind::document) {
        return;
    }
    const std::string main = master.main_part();
    const Relationships& rels = master.relationships(main);
    std::vector<std::string> dropped_ids;
    for (const auto& rel : rels.all()) {
        if (rel.type != reltype::vba_project && rel.type != reltype::attached_toolbars) {
            continue;
        }
        dropped_ids.push_back(rel.id);
        const std::string part = master.target_part(main, rel);
        if (part.empty()) {
            continue;
        }
        // The macro project's own relationships (its data part) go with it.
        for (const auto& inner : master.relationships(part).all()) {
            const std::string inner_part = master.target_part(part, inner);
            if (!inner_part.empty()) {
                output.remove(inner_part);
                output.content_types().remove_override(inner_part);
            }
        }
        output.remove(rels_part_name(part));
        output.remove(part);
        output.content_types().remove_override(part);
    }
    output.content_types().remove_defaults_of_type("application/vnd.ms-office.vbaProject");
    output.content_types().set(main, ctype::document);
    if (!dropped_ids.empty()) {
        output.relationships(main).remove(dropped_ids);
    }
}

} // namespace

namespace {

// The merge proper: every input is read before `begin_output` is called and the output handed
// to the sink it returns, piece by piece. `reading` names the input being read, for a message
// about memory running out ("" once all are read).
void merge_into(const std::vector<std::string>& paths, const MergeSettings& settings,
                const std::function<OutputSink()>& begin_output, std::string& reading)
{
    if (paths.size() < 2) {
        throw Error("Add at least 2 files.");
    }
    const std::size_t count = paths.size();
    if (settings.progress) {
        settings.progress(0, count);
    }
    reading = paths[0];
    std::unique_ptr<Package> master = open_entry(settings, 0, paths[0], true);
    PackageWriter output(*master);
    OutputDocument out(*master, output, settings.compression_level);
    std::optional<KeptSections> kept_sections;
    bool master_even_as_default = false;
    if (settings.options.keep_sections) {
        kept_sections.emplace(out);
        // Even and odd headers are a setting of the whole document: a chapter that uses them
        // turns them on, and the master's sections, written first, must know it.
        if (!kept_sections->even_and_odd() && any_uses_even_and_odd(count, [&](std::size_t i) {
                reading = paths[i];
                return open_entry(settings, i, paths[i], false);
            })) {
            kept_sections->use_even_and_odd();
            turn_on_setting(out, "evenAndOddHeaders");
            master_even_as_default = true;
        }
        reading = paths[0];
    }
    MainPartAssembler assembler(*master, settings.compression_level,
                                [&out, master_even_as_default](xmlNode* subtree) {
                                    if (master_even_as_default) {
                                        even_as_default_in_block(subtree);
                                    }
                                    out.scan_master_content(subtree);
                                    return true;
                                });
    assembler.set_options(
        {settings.options.page_breaks, settings.options.keep_sections, settings.copy_through});
    // Each document was laid out under its own compatibility mode; the output has one, the
    // master's. Kept source formatting says where a chapter's differs.
    const bool note_modes = settings.options.keep_source_formatting && settings.warn;
    const std::string master_mode = note_modes ? compatibility_mode(*master) : std::string();
    std::size_t moved = 0;
    for (std::size_t i = 1; i < count; ++i) {
        if (settings.progress) {
            settings.progress(i, count);
        }
        // Each later document is released before the next one is opened.
        reading = paths[i];
        std::unique_ptr<Package> later = open_entry(settings, i, paths[i], false);
        if (note_modes) {
            const std::string mode = compatibility_mode(*later);
            if (mode != master_mode) {
                settings.warn(compatibility_note(paths[i], mode, master_mode));
            }
        }
        DocumentCarrier carrier(out, *later);
        if (kept_sections) {
            carrier.keep_sections(*kept_sections);
        }
        if (settings.options.keep_source_formatting) {
            carrier.keep_source_formatting();
        }
        moved += assembler.append(*later, &carrier);
        carrier.finish();
        carry_embedded_fonts(out, *later);
    }
    reading.clear();
    if (settings.options.update_fields) {
        // A table of contents, page numbers and cross-references are stale once chapters are
        // joined; the word processor brings them up to date when it opens the output.
        turn_on_setting(out, "updateFields");
    }
    out.finish();
    if (moved > 0) {
        output.put_compressed(master->main_part(), assembler.finish());
    }
    make_plain_document(output);
    output.write(settings.compression_level, begin_output);
}

// What the user reads when an allocation fails, wherever it failed (libxml2's included).
std::string out_of_memory(const std::string& reading, const std::string& writing)
{
    std::string message = "there is not enough memory to merge these documents";
    if (!reading.empty()) {
        message += " (it ran out while reading " + quoted(reading) + ")";
    } else if (!writing.empty()) {
        message += " (it ran out while writing " + quoted(writing) + ")";
    }
    return message;
}

} // namespace

void merge_to_stream(const std::vector<std::string>& paths, const MergeSettings& settings,
                     const std::function<void(const char* data, std::size_t size)>& write)
{
    std::string reading;
    try {
        merge_into(
            paths, settings, [&write]() -> OutputSink { return write; }, reading);
    } catch (const std::bad_alloc&) {
        throw Error(out_of_memory(reading, ""));
    }
}

std::string merge_to_memory(const std::vector<std::string>& paths, const MergeSettings& settings)
{
    std::string bytes;
    merge_to_stream(paths, settings,
                    [&bytes](const char* data, std::size_t size) { bytes.append(data, size); });
    return bytes;
}

void merge_documents(const std::vector<std::string>& paths, const std::string& save_path,
                     const MergeSettings& settings)
{
    std::unique_ptr<AtomicFile> file;
    std::string reading;
    try {
        merge_into(
            paths, settings,
            [&]() -> OutputSink {
                file = std::make_unique<AtomicFile>(save_path);
                return [&file](const char* data, std::size_t size) { file->write(data, size); };
            },
            reading);
        file->commit();
    } catch (const std::bad_alloc&) {
        const std::string left = file ? file->discard() : std::string();
        throw Error(out_of_memory(reading, save_path) + left);
    } catch (const Error& e) {
        // A temporary file that cannot be removed (an append-only folder) is named, so that the
        // user can remove it.
        const std::string left = file ? file->discard() : std::string();
        if (left.empty()) {
            throw;
        }
        throw Error(e.what() + left);
    }
}

} // namespace quirebind
