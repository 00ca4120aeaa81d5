#include "merge/merge.h"

#include "quoted.h"
#include "merge/carry/document_carrier.h"
#include "merge/carry/embedded_fonts.h"
#include "merge/output/document_settings.h"
#include "merge/output/even_headers.h"
#include "merge/output/kept_sections.h"
#include "merge/output/macros_left_out.h"
#include "merge/output/main_part_assembler.h"
#include "merge/output/output_document.h"
#include "merge/output/slots.h"
#include "merge/output_guard.h"
#include "merge/package/atomic_file.h"
#include "merge/package/package.h"
#include "merge/package/package_writer.h"
#include "settings/values.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>

namespace quirebind {

namespace {

std::unique_ptr<Package> open_entry(const MergeSettings& settings, std::size_t index,
                                    const MergeDocument& document, bool master)
{
    if (settings.open) {
        return settings.open(index, document.path, master);
    }
    (void)master;
    if (document.data.data() != nullptr) {
        return Package::open_view(document.data, document.path, settings.limits);
    }
    return Package::open(document.path, settings.limits);
}

} // namespace

namespace {

// Where the later documents go: `order` lists them (by index into the list) slot by slot, in
// the master's order of its slots, then those that are appended; `stops` are the master's body
// children the slots are, and `in_slot` how many documents go into each.
struct Placement
{
    std::vector<std::size_t> order;
    std::vector<std::size_t> stops;
    std::vector<std::size_t> in_slot;
    // The master's content was looked at by the slot search.
    bool scanned = false;
};

Placement place_documents(const std::vector<MergeDocument>& documents, const Package& master,
                          OutputDocument& out, const MergeSettings& settings)
{
    Placement placement;
    std::vector<std::size_t> appended;
    std::vector<std::string> named; // slots named, in list order, once each
    for (std::size_t i = 1; i < documents.size(); ++i) {
        const std::string& into = *documents[i].settings.values().into;
        if (into.empty()) {
            appended.push_back(i);
        } else if (std::find(named.begin(), named.end(), into) == named.end()) {
            named.push_back(into);
        }
    }
    // A slot only an empty folder was to fill is asked for too: it is told as unused.
    const bool slot_of_empty_folder =
        std::any_of(settings.empty_folders.begin(), settings.empty_folders.end(),
                    [](const EmptyFolder& folder) { return !folder.into.empty(); });
    if (named.empty() && !slot_of_empty_folder) {
        placement.order = std::move(appended);
        return placement;
    }
    placement.scanned = true;
    const MasterSlots slots =
        find_slots(master, [&out](xmlNode* child) { out.scan_master_content(child); });
    for (const std::string& name : named) {
        const std::string shown = "{{" + name + "}}";
        for (const auto& other : slots.elsewhere) {
            if (other.name == name) {
                throw Error("cannot put a document into the slot " + shown + " of " +
                            master.name() + ": it is in " + other.where +
                            ", and only a paragraph of the body can be replaced");
            }
        }
        const auto count = std::count_if(slots.body.begin(), slots.body.end(),
                                         [&](const auto& place) { return place.name == name; });
        if (count == 0) {
            throw Error(missing_slot_message(master, slots, name));
        }
        if (count > 1) {
            throw Error("cannot put a document into the slot " + shown + ": " + master.name() +
                        " has it " + std::to_string(count) + " times");
        }
    }
    for (const auto& place : slots.body) {
        if (std::find(named.begin(), named.end(), place.name) == named.end()) {
            if (settings.notice) {
                settings.notice("the slot {{" + place.name + "}} of " + master.name() +
                                " is left as it is: no document goes into it");
            }
            continue;
        }
        placement.stops.push_back(place.index);
        std::size_t n = 0;
        for (std::size_t i = 1; i < documents.size(); ++i) {
            if (*documents[i].settings.values().into == place.name) {
                placement.order.push_back(i);
                ++n;
            }
        }
        placement.in_slot.push_back(n);
    }
    placement.order.insert(placement.order.end(), appended.begin(), appended.end());
    return placement;
}

// What the assembler is to do where a later document begins.
MainPartAssembler::Boundary boundary_of(const detail::DocumentValues& document)
{
    MainPartAssembler::Boundary b;
    const bool odd_or_even =
        document.start == SectionStart::odd_page || document.start == SectionStart::even_page;
    b.keep_sections = document.keep_sections;
    // Another number format needs a section of its own as a restart does.
    b.section_break = document.keep_sections || odd_or_even || document.restarts_page_numbers() ||
                      !document.page_number_format->empty();
    // A new page is a page break before the first block, unless a section break is made anyway
    // (then it is that section's start); kept sections keep their own starts.
    b.page_break =
        document.start == SectionStart::new_page && (document.keep_sections || !b.section_break);
    b.first.set_type = odd_or_even || (b.section_break && !document.keep_sections);
    b.first.start = document.start;
    b.first.restart_numbers = document.restarts_page_numbers();
    b.first.first_number = document.first_page_number;
    b.first.number_format = *document.page_number_format;
    return b;
}

// Kept sections for the whole merge, made when any later document keeps its own. Even and odd
// headers are a setting of the whole document: a document kept with its sections that uses them
// turns them on, and the master's sections, written first, must know it (true: they show their
// default header and footer on even pages too).
bool prepare_kept_sections(const std::vector<MergeDocument>& documents,
                           const MergeSettings& settings, OutputDocument& out,
                           std::optional<KeptSections>& kept_sections, std::string& reading)
{
    if (std::none_of(documents.begin() + 1, documents.end(),
                     [](const MergeDocument& d) { return *d.settings.values().keep_sections; })) {
        return false;
    }
    kept_sections.emplace(out);
    const bool turned_on = !kept_sections->even_and_odd() &&
                           any_uses_even_and_odd(documents.size(), [&](std::size_t i) {
                               if (!documents[i].settings.values().keep_sections) {
                                   return std::unique_ptr<Package>();
                               }
                               reading = documents[i].path;
                               return open_entry(settings, i, documents[i], false);
                           });
    reading = documents[0].path;
    if (turned_on) {
        kept_sections->use_even_and_odd();
        turn_on_setting(out, "evenAndOddHeaders");
    }
    return turned_on;
}

// The merge proper: every input is read before `begin_output` is called and the output handed
// to the sink it returns, piece by piece. `reading` names the input being read, for a message
// about memory running out ("" once all are read). `spare_folder` takes the output's waiting
// pieces where the system's temporary folder cannot ("" for none).
void merge_into(const std::vector<MergeDocument>& documents, const MergeSettings& settings,
                const std::string& spare_folder, const std::function<OutputSink()>& begin_output,
                std::string& reading)
{
    if (documents.size() < 2) {
        throw Error("Add at least 2 files.");
    }
    const std::size_t count = documents.size();
    if (settings.notice) {
        for (const EmptyFolder& folder : settings.empty_folders) {
            settings.notice("the folder " + quoted(folder.path) +
                            " holds no .docx documents: it adds nothing to the merge");
        }
    }
    if (settings.progress) {
        settings.progress(0, count);
    }
    reading = documents[0].path;
    std::unique_ptr<Package> master = open_entry(settings, 0, documents[0], true);
    const auto tell_macros = [&settings](const Package& package, bool any) {
        if (settings.notice && any) {
            settings.notice("the macros of " + package.name() +
                            " are left out: the output is a plain document (.docx)");
        }
    };
    // Templates and macro-enabled documents become plain documents: the output is a .docx, and
    // Word refuses a .docx whose main part says otherwise or that carries macros.
    const MacrosLeftOut master_macros(*master);
    tell_macros(*master, master_macros.any());
    PackageWriter output(*master);
    output.set_spare_folder(spare_folder);
    OutputDocument out(*master, output, settings.compression_level);
    const Placement placement = place_documents(documents, *master, out, settings);
    const bool slots = !placement.stops.empty();
    const bool scanned = placement.scanned;
    std::optional<KeptSections> kept_sections;
    const bool master_even_as_default =
        prepare_kept_sections(documents, settings, out, kept_sections, reading);
    // The master's own content is looked at once: by the slot search when there are slots.
    MainPartAssembler assembler(
        *master, settings.compression_level,
        [&out, scanned, master_even_as_default, &master_macros](xmlNode* subtree) {
            master_macros.strip_main(subtree);
            if (master_even_as_default) {
                even_as_default_in_block(subtree);
            }
            if (!scanned) {
                out.scan_master_content(subtree);
            }
            return true;
        },
        placement.stops, spare_folder);
    assembler.set_copy_through(settings.copy_through);
    // Each document was laid out under its own compatibility mode; the output has one, the
    // master's. A document that keeps its look is told where its mode differs.
    const std::string master_mode = settings.notice ? compatibility_mode(*master) : std::string();
    std::size_t moved = 0;
    std::size_t next = 0; // in placement.order
    const auto append_next = [&]() {
        const std::size_t i = placement.order[next++];
        if (settings.progress) {
            settings.progress(i, count);
        }
        const detail::DocumentValues& document = documents[i].settings.values();
        // Each later document is released before the next one is opened.
        reading = documents[i].path;
        std::unique_ptr<Package> later = open_entry(settings, i, documents[i], false);
        tell_macros(*later, has_macros(*later));
        if (settings.notice && document.keep_formatting) {
            const std::string mode = compatibility_mode(*later);
            if (mode != master_mode) {
                settings.notice(compatibility_note(documents[i].path, mode, master_mode));
            }
        }
        // What the documents before this one moved into the notes, comments and list
        // definitions is final (their carriers have finished): it is compressed and its trees
        // freed, so memory does not grow with the number of documents.
        out.flush_appended();
        DocumentCarrier carrier(out, *later);
        if (document.keep_sections) {
            if (!kept_sections) {
                kept_sections.emplace(out);
            }
            carrier.keep_sections(*kept_sections);
        }
        if (document.keep_formatting) {
            carrier.keep_source_formatting();
        }
        moved += assembler.append(*later, &carrier, boundary_of(document));
        carrier.finish();
        carry_embedded_fonts(out, *later);
    };
    // The master's content, read once, with the documents of each slot in its place; then the
    // documents appended.
    assembler.write_master([&](std::size_t slot) {
        for (std::size_t n = 0; n < placement.in_slot[slot]; ++n) {
            append_next();
        }
    });
    while (next < placement.order.size()) {
        append_next();
    }
    reading.clear();
    if (settings.progress) {
        settings.progress(count, count);
    }
    if (settings.options.update_fields) {
        // A table of contents, page numbers and cross-references are stale once chapters are
        // joined; the word processor brings them up to date when it opens the output.
        turn_on_setting(out, "updateFields");
    }
    out.finish();
    if (moved > 0 || slots || master_macros.main_changes()) {
        output.put_compressed(master->main_part(), assembler.finish());
    }
    master_macros.apply(output);
    output.write(settings.compression_level, begin_output);
}

std::vector<MergeDocument> with_options(const std::vector<std::string>& paths,
                                        const MergeOptions& options)
{
    std::vector<MergeDocument> documents;
    documents.reserve(paths.size());
    for (const auto& path : paths) {
        documents.push_back({path, document_settings(options)});
    }
    return documents;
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

DocumentSettings document_settings(const MergeOptions& options)
{
    detail::DocumentValues document;
    document.start = options.page_breaks ? SectionStart::new_page : SectionStart::continuous;
    document.keep_sections = options.keep_sections;
    document.keep_formatting = options.keep_source_formatting;
    return DocumentSettings(document);
}

void merge_paths_to_stream(const std::vector<std::string>& paths, const MergeSettings& settings,
                     const std::function<void(const char* data, std::size_t size)>& write)
{
    assemble_to_stream(with_options(paths, settings.options), settings, write);
}

void merge_documents(const std::vector<std::string>& paths, const std::string& save_path,
                     const MergeSettings& settings)
{
    assemble_documents(with_options(paths, settings.options), save_path, settings);
}

std::string assemble_to_memory(const std::vector<MergeDocument>& documents,
                               const MergeSettings& settings)
{
    std::string bytes;
    assemble_to_stream(documents, settings,
                       [&bytes](const char* data, std::size_t size) { bytes.append(data, size); });
    return bytes;
}

void assemble_to_stream(const std::vector<MergeDocument>& documents, const MergeSettings& settings,
                        const std::function<void(const char* data, std::size_t size)>& write)
{
    std::string reading;
    try {
        merge_into(
            documents, settings, "",
            [&write, &settings]() -> OutputSink {
                if (settings.before_commit) {
                    settings.before_commit();
                }
                return write;
            },
            reading);
    } catch (const std::bad_alloc&) {
        throw Error(out_of_memory(reading, ""));
    }
}

std::string merge_to_memory(const std::vector<std::string>& paths, const MergeSettings& settings)
{
    std::string bytes;
    merge_paths_to_stream(paths, settings,
                    [&bytes](const char* data, std::size_t size) { bytes.append(data, size); });
    return bytes;
}

void assemble_documents(const std::vector<MergeDocument>& documents, const std::string& save_path,
                        const MergeSettings& settings)
{
    std::unique_ptr<AtomicFile> file;
    std::string reading;
    try {
        // The output's folder can be written to, or the merge fails anyway.
        const std::string folder = std::filesystem::path(save_path).parent_path().string();
        const std::vector<MergeDocument> inputs = guard_output(
            documents, save_path, !settings.protect_inputs, settings.recipe, settings.notice);
        merge_into(
            inputs, settings, folder.empty() ? "." : folder,
            [&]() -> OutputSink {
                file = std::make_unique<AtomicFile>(save_path);
                return [&file](const char* data, std::size_t size) { file->write(data, size); };
            },
            reading);
        file->flush();
        if (settings.before_commit) {
            settings.before_commit();
        }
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
