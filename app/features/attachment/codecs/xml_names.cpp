/*
 * Finds XML elements and attributes by local name and namespace URI in a parsed pugixml tree, and
 * gathers text from it. A name is split at its first colon, the prefix is looked up in the xmlns
 * attributes from the node upward, and the URI found is compared with the wanted one. No result is
 * cached, so the cost of a lookup grows with nesting depth. Returned nodes and attributes are
 * handles into the document and must not outlive it.
 */
#include "features/attachment/codecs/xml_names.h"

#include <cstring>
#include <string>
#include <vector>

namespace XmlNames {

namespace {

constexpr const char *xmlNamespace = "http://www.w3.org/XML/1998/namespace";

// The prefix of a qualified name ("" for none) as a view into the name.
std::string_view prefixOf(const char *qualified)
{
    // A leading colon does not count as a separator: "w:tbl" gives "w", while ":tbl" gives no
    // prefix and localName keeps it whole, so the two functions agree.
    const char *colon = std::strchr(qualified, ':');
    if (!colon || colon == qualified)
        return {};
    return std::string_view(qualified, size_t(colon - qualified));
}

// The URI bound to `prefix` at `node` (empty prefix: the default namespace); null when unbound.
const char *resolvePrefix(pugi::xml_node node, std::string_view prefix)
{
    // XML binds this prefix without a declaration, so the search below could miss it.
    if (prefix == "xml")
        return xmlNamespace;
    std::string wanted = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    // The search starts at the node itself, so the nearest declaration hides one further out.
    for (; node; node = node.parent()) {
        if (node.type() != pugi::node_element)
            continue;
        for (const pugi::xml_attribute &a : node.attributes()) {
            if (wanted == a.name())
                return a.value();
        }
    }
    return nullptr;
}

bool sameUri(const char *uri, const char *ns)
{
    // An unbound prefix arrives as null; it matches nothing and must not reach strcmp.
    return uri && ns && std::strcmp(uri, ns) == 0;
}

} // namespace

const char *localName(const char *qualified)
{
    const char *colon = std::strchr(qualified, ':');
    return (colon && colon != qualified) ? colon + 1 : qualified;
}

bool hasLocalName(const pugi::xml_node &node, const char *local)
{
    return node.type() == pugi::node_element && std::strcmp(localName(node.name()), local) == 0;
}

QString namespaceOf(const pugi::xml_node &node)
{
    const char *uri = resolvePrefix(node, prefixOf(node.name()));
    return uri ? QString::fromUtf8(uri) : QString();
}

pugi::xml_node first(const pugi::xml_node &parent, const char *local, const char *ns)
{
    pugi::xml_node any;
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (!hasLocalName(c, local))
            continue;
        if (sameUri(resolvePrefix(c, prefixOf(c.name())), ns))
            return c;
        // Only remembered: a later sibling in the wanted namespace still wins over this one.
        if (!any)
            any = c;
    }
    return any;
}

pugi::xml_node child(const pugi::xml_node &parent, const char *local)
{
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (hasLocalName(c, local))
            return c;
    }
    return {};
}

pugi::xml_attribute attribute(const pugi::xml_node &node, const char *local, const char *ns)
{
    for (const pugi::xml_attribute &a : node.attributes()) {
        const std::string_view prefix = prefixOf(a.name());
        // Skipped before resolving, because an empty prefix would resolve to the default
        // namespace, which does not apply to attributes.
        if (prefix.empty() || std::strcmp(localName(a.name()), local) != 0)
            continue;
        if (sameUri(resolvePrefix(node, prefix), ns))
            return a;
    }
    return {};
}

std::optional<QString> valueOf(const pugi::xml_attribute &attr)
{
    // pugixml returns "" as the value of a missing attribute, so this test keeps missing apart
    // from empty.
    if (!attr)
        return std::nullopt;
    return QString::fromUtf8(attr.value());
}

QString textOf(const pugi::xml_node &node)
{
    std::string out;
    walkBelow(node, [&](const pugi::xml_node &n) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            out += n.value();
        return Walk::descend;
    });
    return QString::fromStdString(out);
}

QString descendantTexts(const pugi::xml_node &node, const char *local)
{
    QString out;
    walkBelow(node, [&](const pugi::xml_node &n) {
        if (!hasLocalName(n, local))
            return Walk::descend;
        out += textOf(n);
        // textOf has already taken everything below this element; descending would add nested
        // matches twice.
        return Walk::skipChildren;
    });
    return out;
}

int elementDepth(const pugi::xml_node &root, int limit)
{
    if (!root)
        return 0;
    // depth belongs to n, with root as 1. With limit 2, a chain of three elements reaches depth 3
    // and returns 3 at once.
    int depth = 1;
    int deepest = 1;
    pugi::xml_node n = root;
    while (true) {
        pugi::xml_node down;
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_element) {
                down = c;
                break;
            }
        }
        if (down) {
            n = down;
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit)
                    return limit + 1;
            }
            continue;
        }
        // Next element sibling of n or of the nearest ancestor that has one.
        while (true) {
            // Tested before looking for siblings, so the walk never leaves the subtree of root.
            if (n == root)
                return deepest;
            pugi::xml_node next = n.next_sibling();
            while (next && next.type() != pugi::node_element)
                next = next.next_sibling();
            if (next) {
                n = next;
                break;
            }
            n = n.parent();
            --depth;
        }
    }
}

} // namespace XmlNames
