/*
 * Finds and strips control characters in names from outside.
 */
#include "core/util/outside_name.h"

#include <algorithm>

namespace OutsideName {

QString withoutControls(const QString &text)
{
    // Text without controls, the usual case, is returned without building a new string.
    if (!hasControls(text))
        return text;
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!isControl(c.unicode()))
            out.append(c);
    return out;
}

bool hasControls(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return isControl(c.unicode()); });
}

} // namespace OutsideName
