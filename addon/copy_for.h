#pragma once

#include <QLocale>

namespace tavrin {

// The add-on's screens pick a whole table of texts at once: Chinese for every locale whose
// language is Chinese (any region or script), English for every other language.
inline bool isChineseLocale(const QLocale &locale)
{
    return locale.language() == QLocale::Chinese;
}

template<typename T>
T copyFor(const QLocale &locale, T english, T chinese)
{
    return isChineseLocale(locale) ? std::move(chinese) : std::move(english);
}

// The same choice for the default locale, which the root view keeps equal to the chosen language.
template<typename T>
T copyFor(T english, T chinese)
{
    return copyFor(QLocale(), std::move(english), std::move(chinese));
}

} // namespace tavrin
