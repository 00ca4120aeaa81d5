#pragma once

namespace quirebind {

class DocumentCarrier;
class Ids;
class OutputDocument;
class Package;
class SourceParts;

// What every room of one later document's carrier reaches, held by reference and shared by all:
// the output, the later document and its shared parts, the ids every room draws from, and the
// carrier itself for its walk (what a room brings in is carried in turn) and its parts' doors
// (namespaces aligned, nodes moved between trees). A room keeps its own state private; its
// siblings ask it through its door.
struct CarryCommon
{
    OutputDocument& out;
    const Package& later;
    SourceParts& source;
    Ids& ids;
    DocumentCarrier& carrier;
};

} // namespace quirebind
