#pragma once

#include "merge/xml/wordml.h"

#include <string>
#include <vector>

// The names a package uses: relationship types, content types, and part names and targets.

namespace quirebind {

namespace reltype {
inline constexpr const char* base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
inline constexpr const char* office_document =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr const char* strict_office_document =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
inline constexpr const char* styles =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr const char* numbering =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";
inline constexpr const char* footnotes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes";
inline constexpr const char* endnotes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes";
inline constexpr const char* comments =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
inline constexpr const char* settings =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings";
inline constexpr const char* header =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header";
inline constexpr const char* footer =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer";
inline constexpr const char* image =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
inline constexpr const char* hyperlink =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
inline constexpr const char* comments_extended =
    "http://schemas.microsoft.com/office/2011/relationships/commentsExtended";
inline constexpr const char* comments_ids =
    "http://schemas.microsoft.com/office/2016/09/relationships/commentsIds";
inline constexpr const char* comments_extensible =
    "http://schemas.microsoft.com/office/2018/08/relationships/commentsExtensible";
inline constexpr const char* people = "http://schemas.microsoft.com/office/2011/relationships/people";
inline constexpr const char* vba_project =
    "http://schemas.microsoft.com/office/2006/relationships/vbaProject";
inline constexpr const char* attached_toolbars =
    "http://schemas.microsoft.com/office/2006/relationships/attachedToolbars";
inline constexpr const char* theme =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme";
inline constexpr const char* font_table =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable";
inline constexpr const char* font =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/font";
} // namespace reltype

namespace ctype {
inline constexpr const char* document =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
inline constexpr const char* template_ =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml";
inline constexpr const char* macro_document = "application/vnd.ms-word.document.macroEnabled.main+xml";
inline constexpr const char* macro_template =
    "application/vnd.ms-word.template.macroEnabledTemplate.main+xml";
inline constexpr const char* relationships =
    "application/vnd.openxmlformats-package.relationships+xml";
} // namespace ctype

// Whether a relationship type, or a part's content type, is of a macro project: the VBA
// project, its data, its signatures, its toolbars. Compared without case: the output holds none,
// however they are spelt.
bool is_macro_relationship(const std::string& type);
bool is_macro_content_type(const std::string& type);
// The content types of macro parts, for the output's defaults to lose.
const std::vector<std::string>& macro_content_types();

// "_rels/<name>.rels" beside the part ("" gives the package relationships).
std::string rels_part_name(const std::string& part);
// Resolves a relative relationship target against its source part: ("word/document.xml",
// "media/a.png") -> "word/media/a.png"; "/x" is from the package root.
std::string resolve_part_name(const std::string& source_part, const std::string& target);
// The target to write in `source_part`'s relationships to reach `part`.
std::string relative_target(const std::string& source_part, const std::string& part);
std::string percent_decode(const std::string& text);
// Whether a ZIP entry name can be a part name: relative, without "." or ".." segments,
// backslashes or control characters. Others are never carried into an output.
bool is_safe_part_name(const std::string& name);
std::string extension_of(const std::string& part);

} // namespace quirebind
