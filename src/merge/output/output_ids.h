#pragma once

#include "merge/output/id_space.h"

#include <cstdint>

namespace quirebind {

// The numeric ids of the output, kept one space per kind.
enum class IdKind {
    annotation, // bookmarks, comments, revisions, permissions
    footnote,
    endnote,
    num,
    abstract_num,
    pic_bullet,
};

// The 32-bit ids written in hexadecimal.
enum class HexIdKind { para, text, durable, nsid };

// The ids taken in the output. What the output already holds is noted as its parts are read
// (the master's, and parts carried whole); what moved content brings is claimed.
class OutputIds
{
public:
    void note(IdKind kind, long long value) { space(kind).note(value); }
    // `wanted` when it is free, else the next value above every one in use.
    long long claim(IdKind kind, long long wanted) { return space(kind).claim(wanted); }
    // A value above every one in use.
    long long fresh(IdKind kind) { return space(kind).fresh(); }

    // wp:docPr/@id, which is unsigned.
    void note_drawing(unsigned long long value) { drawings_.note(value); }
    unsigned long long claim_drawing(unsigned long long wanted) { return drawings_.claim(wanted); }

    void note(HexIdKind kind, std::uint32_t value) { space(kind).note(value); }
    // `wanted` when it is free, else one drawn from the kind's fixed sequence.
    std::uint32_t claim(HexIdKind kind, std::uint32_t wanted) { return space(kind).claim(wanted); }

private:
    IdSpace<long long>& space(IdKind kind)
    {
        switch (kind) {
        case IdKind::annotation:
            return annotations_;
        case IdKind::footnote:
            return footnotes_;
        case IdKind::endnote:
            return endnotes_;
        case IdKind::num:
            return nums_;
        case IdKind::abstract_num:
            return abstract_nums_;
        case IdKind::pic_bullet:
            return pic_bullets_;
        }
        return annotations_;
    }
    HexIdSpace& space(HexIdKind kind)
    {
        switch (kind) {
        case HexIdKind::para:
            return paras_;
        case HexIdKind::text:
            return texts_;
        case HexIdKind::durable:
            return durables_;
        case HexIdKind::nsid:
            return nsids_;
        }
        return paras_;
    }

    IdSpace<long long> annotations_;
    IdSpace<long long> footnotes_;
    IdSpace<long long> endnotes_;
    IdSpace<long long> nums_;
    IdSpace<long long> abstract_nums_;
    IdSpace<long long> pic_bullets_;
    IdSpace<unsigned long long> drawings_;
    HexIdSpace paras_;
    HexIdSpace texts_;
    HexIdSpace durables_;
    // A list's nsid may take any 32-bit value.
    HexIdSpace nsids_{0xFFFFFFFFu};
};

} // namespace quirebind
