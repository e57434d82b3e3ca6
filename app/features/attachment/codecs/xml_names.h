#pragma once

#include <QString>

#include <pugixml.hpp>

#include <optional>

// Name and text helpers over pugixml, which keeps qualified names as written and does not
// resolve namespaces. Documents reach these helpers only through OoxmlPackage::xml, which
// bounds their nesting, so walks up the ancestors are short; walks down are iterative.
namespace XmlNames {

inline constexpr const char *wordMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char *presentationMain = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr const char *drawingMain = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr const char *officeRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The part of a qualified name after the first ":" when that ":" is not the first
// character; otherwise the whole name.
const char *localName(const char *qualified);
bool hasLocalName(const pugi::xml_node &node, const char *local);

// The namespace URI bound to the prefix of `node`'s name (the default namespace for an
// unprefixed name), found through the `xmlns` attributes of the node and its ancestors;
// empty when the prefix is unbound.
QString namespaceOf(const pugi::xml_node &node);

// The first child element with that local name in `ns`; failing that, the first child
// element with that local name in any namespace; else an empty node.
pugi::xml_node first(const pugi::xml_node &parent, const char *local, const char *ns);
// The first child element with that local name, any namespace.
pugi::xml_node child(const pugi::xml_node &parent, const char *local);

// The attribute with that local name whose prefix is bound to `ns` (unprefixed attributes
// are in no namespace); an empty attribute when there is none.
pugi::xml_attribute attribute(const pugi::xml_node &node, const char *local, const char *ns);

// An attribute's value as text; absent for an empty (missing) attribute.
std::optional<QString> valueOf(const pugi::xml_attribute &attr);

// All text and CDATA content below `node`, in document order, joined.
QString textOf(const pugi::xml_node &node);

// The texts (textOf) of every descendant element with that local name, in document order,
// joined; such an element's own descendants are not searched again.
QString descendantTexts(const pugi::xml_node &node, const char *local);

// What a walk does after visiting a node.
enum class Walk { descend, skipChildren, stop };

// Visits every node below `root` (not `root` itself) in document order, without recursion;
// `visit` returns a Walk for each node.
template<typename Visit>
void walkBelow(const pugi::xml_node &root, Visit &&visit)
{
    pugi::xml_node n = root.first_child();
    while (n) {
        const Walk next = visit(n);
        if (next == Walk::stop)
            return;
        if (next == Walk::descend && n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n != root && !n.next_sibling())
            n = n.parent();
        if (n == root)
            return;
        n = n.next_sibling();
    }
}

// Depth of the deepest element below (and including) `root`, counted without recursion; stops
// counting once it exceeds `limit` and returns limit + 1.
int elementDepth(const pugi::xml_node &root, int limit);

} // namespace XmlNames
