#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The application's text catalogue in Chinese and English. Every key has both texts; texts
// with arguments hold "%1"-style places. Screens whose texts are written at their own place
// pick them with isChinese(); shared texts live here.
class AppLocalizations {
public:
    struct Entry {
        QString key;
        QString en;
        QString zh;
    };

    virtual ~AppLocalizations() = default;

    // The canonical locale name: "en" or "zh".
    virtual QString localeName() const = 0;
    bool isChinese() const { return localeName() == QStringLiteral("zh"); }

    // The text of `key` in this language; the key itself when it is not in the catalogue.
    QString text(const QString &key) const;

    QString aiApiFormatOpenai() const { return text(QStringLiteral("aiApiFormatOpenai")); }
    QString aiApiFormatAnthropic() const { return text(QStringLiteral("aiApiFormatAnthropic")); }
    QString aiApiFormatNewapi() const { return text(QStringLiteral("aiApiFormatNewapi")); }
    QString selectionDeleteConfirm(int count) const;
    QString replySubject(const QString &subject) const;
    QString wrote() const { return text(QStringLiteral("wrote")); }
    QString appName() const { return text(QStringLiteral("appName")); }
    QString githubStarAction() const { return text(QStringLiteral("githubStarAction")); }
    QString githubOpenFailed() const { return text(QStringLiteral("githubOpenFailed")); }
    QString saveAsTitle() const { return text(QStringLiteral("saveAsTitle")); }
    QString sectionFailedToRender() const { return text(QStringLiteral("sectionFailedToRender")); }

    // The whole catalogue, in declaration order.
    static const QList<Entry> &entries();

protected:
    virtual QString pick(const Entry &entry) const = 0;
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("en"); }

protected:
    QString pick(const Entry &entry) const override { return entry.en; }
};

class AppLocalizationsZh final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("zh"); }

protected:
    QString pick(const Entry &entry) const override { return entry.zh; }
};

// Language choice. Supported languages, in order: English, Chinese.
namespace AppLanguage {
QStringList supported(); // {"en", "zh"}
// The language code of a locale name ("zh-Hans-CN" → "zh"), deprecated codes replaced by
// their current ones ("iw" → "he", "in" → "id", "ji" → "yi", "jw" → "jv", "mo" → "ro").
QString languageCodeOf(const QString &localeName);
bool isSupported(const QString &localeName);
// With a chosen language: that language when supported, else English. Without one: the first
// system language whose code is supported; English when none matches.
QString resolve(const std::optional<QString> &chosen, const QStringList &systemLanguages);
// As resolve, with the system's interface languages.
QString resolveForSystem(const std::optional<QString> &chosen);
} // namespace AppLanguage

// The catalogue of a supported locale; throws StateError for any other language.
const AppLocalizations &lookupAppLocalizations(const QString &localeName);
