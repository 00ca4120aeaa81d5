#pragma once

#include <string>
#include <vector>

namespace quirebind::test {

// What would make Word or LibreOffice repair or refuse a merged package, one line per problem,
// "<kind>: <where and what>"; empty when the package is sound. It looks at:
// - the package: every part typed by [Content_Types].xml, every XML part well-formed, every
//   internal relationship target present, relationship ids unique in their .rels;
// - references from the main part, headers, footers, footnotes, endnotes, comments and
//   numbering: every relationship reference (an attribute in the relationships namespace, or VML
//   o:relid) names a relationship of its own part, of a type that fits the element, and a SmartArt
//   diagram's data names its drawing by a relationship of the part showing the diagram; every
//   footnote, endnote and comment reference names a note or comment that is there;
// - ids: wp:docPr/@id unique across those parts, w14:paraId unique and below 80000000; in the
//   main part, annotation ids (bookmarks, comment ranges, revisions, move ranges) unique in one
//   space, bookmark names unique (Word compares them without case; _GoBack left out), every
//   start mark with its end; note and comment ids unique in their parts; every internal
//   hyperlink (w:anchor, or a relationship whose target is "#name") and REF, PAGEREF, NOTEREF
//   or HYPERLINK \l field names a bookmark;
// - definitions: w:num and w:abstractNum ids unique, style ids unique; every list (numId other
//   than 0) and style (pStyle, rStyle, tblStyle, and basedOn, next, link in the styles) named is
//   defined;
// - markup compatibility: every prefix of an mc:Ignorable or mc:Choice/@Requires bound where it
//   is used;
// - the body: at most one body-level w:sectPr, its last child.
std::vector<std::string> output_problems(const std::string& output);

// The same, judged against the inputs the output was merged from (master first, as bytes): a
// kind of problem is reported only when the output has more of it than the inputs had (the
// master as a whole, each later document for what moves: its body without the body-level
// w:sectPr, the headers and footers that content names, its notes and comments, and the parts
// all those reach). When the inputs had some, a line "<kind>: the output has N, the inputs had
// M" comes first. Two more kinds need the inputs: "body section properties" (the body holds
// exactly the master's closing w:sectPr, as its last child, or none when the master had none)
// and "not ignorable" (a namespace an input's main part declared ignorable, used in the output's
// main part but not listed in its root's mc:Ignorable; the same for the footnotes, endnotes,
// comments, styles and numbering parts).
std::vector<std::string> output_problems(const std::string& output,
                                         const std::vector<std::string>& inputs);

} // namespace quirebind::test
