#pragma once

#include "core/model/mail_folder.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class AppLocalizations;
class AppRouter;
class Ref;

// The application's fixed destinations (starred mail, attachment cache, unread mail, inbox,
// sent mail, outbox, drafts) and the navigation rule shared by the sidebar (push off), the home
// grid (push on) and the mailbox tree's instance rows.

// The outcome of opening a destination.
enum class HomeNav {
    none,       // already shown: stay
    go,         // switch to it
    backToRoot, // it is current but a deeper page is shown: back to its own location
    push,       // open it over the current page, so that back returns here
};

struct HomeEntry {
    QString id;
    QString icon;
    QString selectedIcon;
    QString labelKey;
    QString location;
    MailFolder folder = MailFolder::receive;
    bool unreadOnly = false;

    // The location shows this destination: same path (or below it), the same folder ("folder",
    // receive when absent or unknown) and the same unread flag ("unread" is "1" or "true").
    bool isSelectedBy(const QString &location) const;
    bool operator==(const HomeEntry &) const = default;
};

namespace HomeEntries {
const HomeEntry &starred();
const HomeEntry &attachmentCache();
const HomeEntry &unread();
const HomeEntry &inbox();
const HomeEntry &sent();
const HomeEntry &outbox();
const HomeEntry &drafts();
// starred, attachmentCache, unread, inbox, sent, outbox, drafts (the home grid).
const QList<HomeEntry> &all();
// starred, attachmentCache.
const QList<HomeEntry> &topActions();
// unread, inbox, sent, outbox, drafts.
const QList<HomeEntry> &mailGroup();
} // namespace HomeEntries

// The entry's label in the given language; a label key that is not one of the seven is shown
// as it is.
QString homeEntryLabel(const HomeEntry &entry, const AppLocalizations &l10n);

HomeNav homeNavFor(const HomeEntry &entry, const QString &location, bool push);

// Makes a profile the active one (none clears it); the sync controller's setActiveProfile.
using ActiveProfileSetter = std::function<void(std::optional<QString>)>;
// Navigates by homeNavFor (go for go and backToRoot, push for push, nothing for none), then
// clears the active profile, whatever the outcome.
void openHomeEntry(AppRouter &router, const ActiveProfileSetter &setActiveProfile, const HomeEntry &entry,
                   const QString &location, bool push);
// The same with the scope's router and sync controller.
void openHomeEntry(const Ref &ref, const HomeEntry &entry, const QString &location, bool push);

// Opening one instance's mail (Routes::mailOf of the profile): none when the location shows
// that instance's list itself, backToRoot when it shows a deeper page of it, else push or go.
HomeNav instanceNavFor(const QString &location, const QString &profileId, bool push);
