// The body on its way to the deflater, kept back where a section break may yet go: which block
// was written last, and putting the section properties in force into it.
#include "merge/output/section_hold.h"

#include "merge/output/main_part_outline.h"
#include "merge/xml/wordml.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace quirebind {

SectionHold::SectionHold(OutputNamespaces& namespaces, int level, std::shared_ptr<Spool> spool)
    : namespaces_(namespaces),
      deflater_(level, std::size_t{1} << 20, ParallelDeflater::default_workers(), std::move(spool))
{
}

void SectionHold::begin_later(const Package& later, bool has_body, bool break_section)
{
    // Nothing written yet, or a section just ended, needs no closing.
    hold_ = has_body && (last_kind_ == LastBlock::paragraph || last_kind_ == LastBlock::other);
    if (break_section) {
        // The content so far ends with its own section properties, whatever this one holds
        // (unless its last block ended one: another break would make an empty section).
        if (has_body && last_kind_ != LastBlock::none && last_kind_ != LastBlock::ends_section &&
            closed_at_ != blocks_) {
            end_kept_section();
        }
        hold_ = false;
    }
    hold_kind_ = last_kind_;
    hold_block_ = last_block_;
    hold_end_ = pending_.size();
    hold_package_ = &later;
}

void SectionHold::section_break_shown()
{
    if (hold_) {
        end_held_section();
    }
}

void SectionHold::end_later()
{
    hold_ = false; // none there
    hold_package_ = nullptr;
}

void SectionHold::master_resumes(bool has_body)
{
    if (!kept_later_section_) {
        return;
    }
    // The master's content goes on in the section it was in.
    if (has_body && last_kind_ != LastBlock::none && last_kind_ != LastBlock::ends_section) {
        end_kept_section();
        closed_at_ = blocks_;
    }
    kept_later_section_ = false;
    kept_section_.clear();
}

void SectionHold::keep_section(std::string section)
{
    kept_section_ = std::move(section);
    kept_later_section_ = true;
}

DeflatedData SectionHold::finish()
{
    flush(true);
    return deflater_.finish();
}

void SectionHold::flush(bool force)
{
    if (force && !pending_.empty()) {
        deflater_.write(pending_);
        pending_.clear();
        last_block_ = 0;
        return;
    }
    if (pending_.size() < flush_threshold) {
        return;
    }
    if (hold_ && pending_.size() - hold_end_ > hold_limit && hold_package_ != nullptr) {
        // Too much to keep back: the rest of the document is read ahead for a section break.
        if (outline_main_part(*hold_package_).section_break) {
            end_held_section();
        }
        hold_ = false;
    }
    // A paragraph written last stays until the next block: a section break may yet go into it.
    std::size_t upto = last_kind_ == LastBlock::paragraph ? last_block_ : pending_.size();
    if (hold_) {
        upto = std::min(upto, hold_kind_ == LastBlock::paragraph ? hold_block_ : hold_end_);
    }
    deflater_.write(pending_.data(), upto);
    pending_.erase(0, upto);
    last_block_ -= std::min(last_block_, upto);
    hold_block_ -= std::min(hold_block_, upto);
    hold_end_ -= std::min(hold_end_, upto);
}

namespace {

const char* const marks[] = {"bookmarkStart",    "bookmarkEnd",        "commentRangeStart",
                             "commentRangeEnd",  "permStart",          "permEnd",
                             "proofErr",         "moveFromRangeStart", "moveFromRangeEnd",
                             "moveToRangeStart", "moveToRangeEnd"};

} // namespace

bool SectionHold::is_mark(xmlNode* element)
{
    for (const char* m : marks) {
        if (is_w(element, m)) {
            return true;
        }
    }
    return false;
}

bool SectionHold::is_mark(std::string_view local)
{
    for (const char* m : marks) {
        if (local == m) {
            return true;
        }
    }
    return false;
}

void SectionHold::note_block(xmlNode* child, std::size_t start, bool written)
{
    if (!written || child->type != XML_ELEMENT_NODE || is_mark(child)) {
        return;
    }
    ++blocks_;
    if (!is_w(child, "p")) {
        last_kind_ = LastBlock::other;
        return;
    }
    xmlNode* ppr = first_child_element(child, ns::w, "pPr");
    if (ppr != nullptr && first_child_element(ppr, ns::w, "sectPr") != nullptr) {
        last_kind_ = LastBlock::ends_section;
        return;
    }
    last_kind_ = LastBlock::paragraph;
    last_block_ = start;
}

void SectionHold::note_raw_block(const RawBlock& block, const RawScope& scope, std::size_t start)
{
    const auto& elements = block.elements();
    ++blocks_;
    const auto is_w = [&](std::size_t i, std::string_view local) {
        return elements[i].local == local &&
               resolve_prefix(block, scope, i, elements[i].prefix).uri == ns::w;
    };
    if (is_w(0, "p")) {
        // (A block with section properties is never copied through.)
        last_kind_ = LastBlock::paragraph;
        last_block_ = start;
        return;
    }
    if (!is_mark(elements[0].local) || !is_w(0, elements[0].local)) {
        last_kind_ = LastBlock::other;
    }
}

// Puts the section break into the properties of the paragraph kept back, as Word stores one: the
// paragraph's text is edited where it waits in pending_. Its own properties are found by reading
// that text again as elements, whatever their prefix or the spacing in their tags, so that a
// text box's paragraph properties inside it are never taken for them. False when the text is
// not in the plain subset the byte scanner reads (a comment in it), so a paragraph of its own
// is used.
bool SectionHold::break_held_paragraph()
{
    const std::string section_break = in_force();
    const std::size_t start = hold_block_;
    const std::size_t end_of_paragraph = hold_end_;
    if (start >= end_of_paragraph || end_of_paragraph > pending_.size()) {
        return false;
    }
    RawBlock block;
    const std::string_view held(pending_.data() + start, end_of_paragraph - start);
    if (block.scan(held, std::uint64_t{1} << 24, 1 << 12) != RawBlock::Scan::complete) {
        return false;
    }
    const auto& elements = block.elements();
    // Element i is WordprocessingML `local`: its prefix declared in the paragraph, or where body
    // content stands in the output.
    const auto is_w = [&](std::size_t i, std::string_view local) {
        if (elements[i].local != local) {
            return false;
        }
        const std::string_view prefix = elements[i].prefix;
        const std::string_view declared = block.declared_uri(i, prefix);
        if (declared.data() != nullptr) {
            return declared == ns::w;
        }
        const std::string* bound = namespaces_.lookup(std::string(prefix));
        return bound != nullptr && *bound == ns::w;
    };
    // The first child of element i that is w:`local`, or -1.
    const auto child = [&](std::size_t i, std::string_view local) -> std::ptrdiff_t {
        for (std::size_t j = i + 1;
             j < elements.size() && elements[j].parent >= static_cast<int>(i); ++j) {
            if (elements[j].parent == static_cast<int>(i) && is_w(j, local)) {
                return static_cast<std::ptrdiff_t>(j);
            }
        }
        return -1;
    };
    const auto qname = [&](const RawBlock::Element& e) {
        return e.prefix.empty() ? std::string(e.local)
                                : std::string(e.prefix) + ":" + std::string(e.local);
    };
    // Puts `markup` as the last content of element e, opening it when it is empty ("<a/>").
    const auto append_to = [&](const RawBlock::Element& e, const std::string& markup) {
        if (e.empty) {
            pending_.replace(start + e.tag_end - 2, 2, ">" + markup + "</" + qname(e) + ">");
        } else {
            pending_.insert(start + e.content_end, markup);
        }
    };
    if (elements.empty() || !is_w(0, "p")) {
        return false;
    }
    const std::ptrdiff_t ppr = child(0, "pPr");
    if (ppr < 0) {
        const RawBlock::Element& paragraph = elements[0];
        const std::string prefix =
            paragraph.prefix.empty() ? "" : std::string(paragraph.prefix) + ":";
        const std::string properties =
            "<" + prefix + "pPr>" + section_break + "</" + prefix + "pPr>";
        if (paragraph.empty) {
            append_to(paragraph, properties);
        } else {
            pending_.insert(start + paragraph.tag_end, properties);
        }
        return true;
    }
    const RawBlock::Element& properties = elements[static_cast<std::size_t>(ppr)];
    // The tracked change of the properties comes last: the break goes before it.
    const std::ptrdiff_t change = child(static_cast<std::size_t>(ppr), "pPrChange");
    if (change >= 0) {
        // Its start tag's '<': no '<' stands inside a tag the scan takes.
        const std::size_t tag_end = elements[static_cast<std::size_t>(change)].tag_end;
        const std::size_t at = held.rfind('<', tag_end - 1);
        if (at == std::string_view::npos) {
            return false;
        }
        pending_.insert(start + at, section_break);
        return true;
    }
    append_to(properties, section_break);
    return true;
}

// Closes what preceded the later document with the section properties in force there.
void SectionHold::end_held_section()
{
    hold_ = false;
    const std::size_t before = pending_.size();
    if (hold_kind_ != LastBlock::paragraph || !break_held_paragraph()) {
        // After a table: a paragraph that only ends the section.
        const std::string& wp = w_prefix_;
        pending_.insert(hold_end_, "<" + wp + "p><" + wp + "pPr>" + in_force() + "</" + wp +
                                       "pPr></" + wp + "p>");
    }
    // Everything of the later document moved up by what was put in front of it.
    if (last_block_ >= hold_end_) {
        last_block_ += pending_.size() - before;
    }
}

// Ends the content written so far with the kept section properties: in the last paragraph's
// properties, or in a paragraph of their own after a table or a paragraph that ends a section.
void SectionHold::end_kept_section()
{
    hold_kind_ = last_kind_ == LastBlock::paragraph ? LastBlock::paragraph : LastBlock::other;
    hold_block_ = last_block_;
    hold_end_ = pending_.size();
    // The break's header and footer references would come before what the paragraph itself
    // refers to (a chart, a picture), as seen in document order; such a paragraph keeps its
    // content as it was, and the break gets a paragraph of its own.
    if (hold_kind_ == LastBlock::paragraph && hold_block_ < hold_end_) {
        const std::string& r = namespaces_.prefix_for(ns::r, "r", false);
        const std::string_view held(pending_.data() + hold_block_, hold_end_ - hold_block_);
        if ((!r.empty() && held.find(" " + r + ":") != std::string_view::npos) ||
            held.find(":relid=") != std::string_view::npos) {
            hold_kind_ = LastBlock::other;
        }
    }
    end_held_section();
    last_kind_ = LastBlock::ends_section;
}

} // namespace quirebind
