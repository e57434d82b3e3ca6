#pragma once

#include <QLocale>
#include <QString>

namespace tavrin {

// The language of the add-on's AI texts: Chinese for a locale whose language is Chinese (any
// script or region), English for every other language. The transport and the AI channel views
// all choose their texts by this rule, from the system's locale, not the app's language setting.
class AiChannelCopy {
public:
    explicit AiChannelCopy(bool chinese) : _chinese(chinese) {}

    static AiChannelCopy forLocale(const QLocale &locale);
    static AiChannelCopy forSystem() { return forLocale(QLocale::system()); }

    bool isChinese() const { return _chinese; }
    QString pick(const char *english, const char *chinese) const;

    // The user message of a gateway error code; an unknown code reads as "internal_error".
    QString messageFor(const QString &code) const;

    // The managed channel and the own-key path as the texts name them.
    QString sourceLabel() const { return pick("Subscription channel", "订阅通道"); }
    QString channelLabel() const { return pick("Tavrin AI subscription", "Tavrin AI 订阅通道"); }

private:
    bool _chinese;
};

} // namespace tavrin
