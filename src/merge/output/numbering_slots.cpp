#include "merge/output/output_document.h"

#include "quoted.h"

#include <string>
#include <new>

// Where list definitions go in the output's numbering part, kept as definitions are added.

namespace quirebind {

xmlNode* NumberingSlots::before(xmlNode* root, Kind kind)
{
    if (tree_ != nullptr && tree_->root() == root) {
        return tree_->runs[kind].marker;
    }
    if (!indexed_) {
        indexed_ = true;
        for (xmlNode* n = first_element(root); n != nullptr; n = next_element(n)) {
            const bool cleanup = is_w(n, "numIdMacAtCleanup");
            const bool num = cleanup || is_w(n, "num");
            const bool abstract = num || is_w(n, "abstractNum");
            if (abstract && first_[0] == nullptr) {
                first_[0] = n;
            }
            if (num && first_[1] == nullptr) {
                first_[1] = n;
            }
            if (cleanup && first_[2] == nullptr) {
                first_[2] = n;
            }
        }
    }
    return first_[kind];
}

void NumberingSlots::inserted(xmlNode* root, Kind kind, xmlNode* node, xmlNode* before)
{
    if (node->parent != root || node->next != before) {
        return; // not placed there (it was already in the part)
    }
    if (tree_ != nullptr && tree_->root() == root) {
        AppendedRun& run = tree_->runs[kind];
        if (run.first_new == nullptr) {
            run.first_new = node;
        }
        return;
    }
    // Each group that holds `kind` also holds every group after it, so its first child was at or
    // before `before`: when it was `before` itself (or there was none), the new node leads it.
    for (int group = 0; group < static_cast<int>(kind); ++group) {
        if (first_[group] == nullptr || first_[group] == before) {
            first_[group] = node;
        }
    }
}

void NumberingSlots::mark(OutputTree& tree)
{
    xmlNode* root = tree.root();
    xmlNode* at[3];
    for (int kind = pic_bullet; kind <= num; ++kind) {
        at[kind] = before(root, static_cast<Kind>(kind));
    }
    tree.runs.resize(3);
    for (int kind = pic_bullet; kind <= num; ++kind) {
        AppendedRun& run = tree.runs[kind];
        run.name = std::string(appended_marker) + ":" + std::to_string(kind);
        run.after = false;
        run.marker = xmlNewDocComment(tree.doc.get(), xchars(run.name.c_str()));
        if (run.marker == nullptr) {
            throw std::bad_alloc(); // for the merge's own message, naming the file
        }
        // Each group's marker stands after every earlier group's.
        if (at[kind] != nullptr) {
            xmlAddPrevSibling(at[kind], run.marker);
        } else {
            xmlAddChild(root, run.marker);
        }
    }
    tree_ = &tree;
}

} // namespace quirebind
