#include "l10n/ui/localizations_of.h"

#include "l10n/app_localizations.h"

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
    root->setProperty(languageProperty, AppLanguage::resolve(localeName, {}));
}
