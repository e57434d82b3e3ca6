/*
 * Checks link addresses and writes or removes the "link" attribute in the body. normalize strips
 * and completes what was typed and refuses schemes outside its list. apply does not repeat that
 * check and writes the address as given, so it relies on its caller for that. Positions are
 * clamped to the document as it is at that moment.
 */
#include "features/compose/editor/link_insert.h"

#include <algorithm>

namespace {

bool hasScheme(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 1)
        return false;
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    return slash < 0 || slash > colon;
}

bool isAllowed(const QString &text)
{
    const QString lower = text.toLower();
    for (const char *prefix : {"http://", "https://", "mailto:", "tel:"}) {
        if (lower.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> LinkInsert::normalize(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QString address;
    // Inner blanks go too, so an address broken over two lines is joined again.
    for (QChar c : trimmed) {
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7f)
            continue;
        address.append(c);
    }
    if (address.isEmpty())
        return std::nullopt;
    if (!hasScheme(address))
        address.prepend(address.startsWith(QStringLiteral("//")) ? QStringLiteral("https:") : QStringLiteral("https://"));
    // Checked after the prefix is added, so one list decides for typed and completed addresses
    // alike.
    if (!isAllowed(address))
        return std::nullopt;
    return address;
}

void LinkInsert::apply(DeltaController &controller, DeltaController::Selection selection, const QString &address)
{
    const int last = std::max(0, controller.length() - 1);
    const bool hasRange = selection.start() != selection.end();
    const int position = std::clamp(selection.start(), 0, last);
    int length = hasRange ? selection.end() - selection.start() : 0;
    if (length < 1) {
        controller.replaceText(position, 0, address);
        length = int(address.size());
    }
    // Measured against the length after the insertion, which has just grown by the address.
    length = std::clamp(length, 0, controller.length() - position);
    if (length == 0)
        return;
    controller.setSelection(position, position + length);
    controller.formatText(position, length, QStringLiteral("link"), address);
}

void LinkInsert::clear(DeltaController &controller, DeltaController::Selection selection)
{
    if (selection.isCollapsed())
        return;
    controller.setSelection(selection);
    const auto s = controller.selection();
    controller.formatText(s.start(), s.end() - s.start(), QStringLiteral("link"), QJsonValue::Null);
}
