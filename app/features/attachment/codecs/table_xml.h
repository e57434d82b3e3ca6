#pragma once

#include "features/attachment/codecs/doc_blocks.h"
#include "features/attachment/codecs/xml_names.h"

#include <pugixml.hpp>

// The grid of a Word or DrawingML table element: each child element "tr" is a row, each of
// its child elements "tc" a cell read by `readCell`; rows without cells are left out.
template<typename ReadCell>
DocTable readTableRows(const pugi::xml_node &tbl, ReadCell &&readCell)
{
    DocTable table;
    for (pugi::xml_node tr = tbl.first_child(); tr; tr = tr.next_sibling()) {
        if (!XmlNames::hasLocalName(tr, "tr"))
            continue;
        DocTableRow row;
        for (pugi::xml_node tc = tr.first_child(); tc; tc = tc.next_sibling()) {
            if (XmlNames::hasLocalName(tc, "tc"))
                row.cells.append(readCell(tc));
        }
        if (!row.cells.isEmpty())
            table.rows.append(std::move(row));
    }
    return table;
}
