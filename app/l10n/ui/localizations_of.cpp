#include "l10n/ui/localizations_of.h"

#include "l10n/app_localizations.h"

#include <QCoreApplication>
#include <QEvent>
#include <QVariant>
#include <QWidget>

namespace {
const char *const languageProperty = "lettraLanguage";
} // namespace

const AppLocalizations &localizationsOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant language = w->property(languageProperty);
        if (language.isValid())
            return lookupAppLocalizations(language.toString());
    }
    return lookupAppLocalizations(AppLanguage::resolveForSystem(std::nullopt));
}

void setActiveLanguage(QWidget *root, const QString &localeName)
{
    const QString language = AppLanguage::resolve(localeName, {});
    const QVariant before = root->property(languageProperty);
    root->setProperty(languageProperty, language);
    // Everything below retranslates in this same pass (QWidget hands a language change on to
    // all its children), so no text of the old language survives into the next frame.
    if (before.isValid() && before.toString() != language) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(root, &change);
    }
}
