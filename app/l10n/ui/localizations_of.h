#pragma once

#include <QString>

class AppLocalizations;
class QWidget;

// The active text catalogue for a widget: the language set on it or on its nearest ancestor
// (the application view sets it for everything below), else the system's language.
const AppLocalizations &localizationsOf(const QWidget *widget);

// Makes `localeName` ("en", "zh", "zh-Hans-CN" …) the language of `root` and everything below;
// an unsupported language gives English. A change of language reaches every widget below as a
// QEvent::LanguageChange, at once: widgets that build texts rebuild them in their changeEvent.
void setActiveLanguage(QWidget *root, const QString &localeName);
