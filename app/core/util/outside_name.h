#pragma once

#include <QString>
#include <QStringView>

// File names and paths from outside (server JSON, mail files, other devices) may hold NUL and
// other control characters. Qt's MIME database crashes on a name of several NULs, and no file
// the client writes carries a control character in its name, so every such text passes
// through here before it reaches QMimeDatabase or the file system.
namespace OutsideName {

// Whether `c` is a control character (U+0000 to U+001F, U+007F).
constexpr bool isControl(char16_t c)
{
    return c < 0x20 || c == 0x7F;
}

// The text without its control characters.
QString withoutControls(const QString &text);
// Whether the text holds a control character: as a path it names no file of ours.
bool hasControls(QStringView text);

} // namespace OutsideName
