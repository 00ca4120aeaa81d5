// The section break kept back before a later document, and where it goes: which block was
// written last, and putting the master's closing section properties into it.
#include "merge/output/main_part_assembler.h"

#include "merge/output/main_part_outline.h"

#include <algorithm>
#include <string_view>

namespace quirebind {

namespace {

bool is_w(xmlNode* node, const char* local) { return is_element(node, ns::w, local); }

} // namespace

void MainPartAssembler::flush(bool force)
{
    if (force && !pending_.empty()) {
        body_.write(pending_);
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
    body_.write(pending_.data(), upto);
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

bool MainPartAssembler::is_mark(xmlNode* element)
{
    for (const char* m : marks) {
        if (is_w(element, m)) {
            return true;
        }
    }
    return false;
}

bool MainPartAssembler::is_mark(std::string_view local)
{
    for (const char* m : marks) {
        if (local == m) {
            return true;
        }
    }
    return false;
}

void MainPartAssembler::note_block(xmlNode* child, std::size_t start, bool written)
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
    last_has_ppr_ = ppr != nullptr;
    last_has_ppr_change_ =
        ppr != nullptr && first_child_element(ppr, ns::w, "pPrChange") != nullptr;
}

void MainPartAssembler::note_raw_block(const RawBlock& block, const RawScope& scope,
                                       std::size_t start)
{
    const auto& elements = block.elements();
    ++blocks_;
    const auto is_w = [&](std::size_t i, std::string_view local) {
        return elements[i].local == local &&
               resolve_prefix(block, scope, i, elements[i].prefix).uri == ns::w;
    };
    if (is_w(0, "p")) {
        std::ptrdiff_t ppr = -1;
        bool change = false;
        for (std::size_t j = 1; j < elements.size(); ++j) {
            if (ppr < 0 && elements[j].parent == 0 && is_w(j, "pPr")) {
                ppr = static_cast<std::ptrdiff_t>(j);
            } else if (ppr >= 0 && elements[j].parent == ppr && is_w(j, "pPrChange")) {
                change = true;
                break;
            }
        }
        last_kind_ = LastBlock::paragraph;
        last_block_ = start;
        last_has_ppr_ = ppr >= 0;
        last_has_ppr_change_ = change;
        return;
    }
    if (!is_mark(elements[0].local) || !is_w(0, elements[0].local)) {
        last_kind_ = LastBlock::other;
    }
}

// Puts the section break into the properties of the paragraph kept back, as Word stores one: the
// paragraph's text is edited where it waits in pending_. False when its markup is not as
// expected (another prefix for WordprocessingML there), so a paragraph of its own is used.
bool MainPartAssembler::break_held_paragraph()
{
    const std::string section_break = in_force();
    const std::string& wp = w_prefix_;
    const std::size_t start = hold_block_;
    const std::size_t end_of_paragraph = hold_end_;
    if (start >= end_of_paragraph || end_of_paragraph > pending_.size()) {
        return false;
    }
    const auto find = [&](const std::string& text, std::size_t from) {
        const std::size_t at = pending_.find(text, from);
        return at < end_of_paragraph ? at : std::string::npos;
    };
    if (hold_has_ppr_change_) {
        const std::size_t at = find("<" + wp + "pPrChange", start);
        if (at == std::string::npos) {
            return false;
        }
        pending_.insert(at, section_break);
        return true;
    }
    // The end of the start tag at `from` (a '<'): the first '>' outside a quoted value.
    const auto tag_end = [&](std::size_t from) {
        bool quoted = false;
        for (std::size_t i = from; i < end_of_paragraph; ++i) {
            if (pending_[i] == '"') {
                quoted = !quoted;
            } else if (pending_[i] == '>' && !quoted) {
                return i;
            }
        }
        return std::string::npos;
    };
    if (hold_has_ppr_) {
        std::size_t at = find("<" + wp + "pPr", start);
        while (at != std::string::npos) {
            const char after = pending_[at + wp.size() + 4];
            if (after == '>' || after == '/' || after == ' ') {
                break;
            }
            at = find("<" + wp + "pPr", at + 1);
        }
        const std::size_t end = at == std::string::npos ? at : tag_end(at);
        if (end == std::string::npos) {
            return false;
        }
        if (pending_[end - 1] == '/') {
            pending_.replace(end - 1, 2, ">" + section_break + "</" + wp + "pPr>");
            return true;
        }
        const std::size_t close = find("</" + wp + "pPr>", end);
        if (close == std::string::npos) {
            return false;
        }
        pending_.insert(close, section_break);
        return true;
    }
    if (pending_.compare(start, wp.size() + 2, "<" + wp + "p") != 0) {
        return false;
    }
    const std::size_t end = tag_end(start);
    if (end == std::string::npos) {
        return false;
    }
    const std::string properties = "<" + wp + "pPr>" + section_break + "</" + wp + "pPr>";
    if (pending_[end - 1] == '/') {
        pending_.replace(end - 1, 2, ">" + properties + "</" + wp + "p>");
    } else {
        pending_.insert(end + 1, properties);
    }
    return true;
}

// Closes what preceded the later document with the section properties in force there.
void MainPartAssembler::end_held_section()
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
void MainPartAssembler::end_kept_section()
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
    hold_has_ppr_ = last_has_ppr_;
    hold_has_ppr_change_ = last_has_ppr_change_;
    end_held_section();
    last_kind_ = LastBlock::ends_section;
}

} // namespace quirebind
