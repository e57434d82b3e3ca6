#pragma once

#include "core/model/mailbox_account.h"
#include "core/model/profile.h"
#include "core/promo/ui/github_star_card.h"
#include "features/settings/mailbox_actions.h"
#include "features/settings/ui/sections/watched_section.h"
#include "ui/screen_navigation.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QHash>

#include <functional>
#include <optional>

class DropDown;
class QLabel;
class QLineEdit;
class QPushButton;

// The dialog that adds a mailbox to one instance: the prefix with the site's domain entries
// (or the full address without them), the error line, and in human-check mode the banner and
// "Add on the web" in place of the add button. ask() opens it with open() and completes with
// the added mailbox, or none.
class AddMailboxDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        MailboxRules::AddChoices choices;
        bool zh = false;
        // The add request; fails with an AppException.
        std::function<QCoro::Task<std::optional<MailboxAccount>>(QString address)> add;
        // A 403 answer: adding is denied for this account.
        std::function<void()> denied;
        // "Add on the web".
        std::function<void()> openWeb;
    };
    AddMailboxDialog(Options options, QWidget *parent);

    static QCoro::Task<std::optional<MailboxAccount>> ask(QWidget *parent, Options options);
    // The dialog ask() has open, or null.
    static AddMailboxDialog *current();

    QLineEdit *input() const { return _input; }
    DropDown *domains() const { return _domains; }
    QString errorText() const;
    bool humanCheck() const { return _humanCheck; }
    bool isBusy() const { return _busy; }
    QPushButton *submitButton() const { return _submit; }
    QPushButton *webButton() const { return _web; }
    std::optional<MailboxAccount> result() const { return _result; }

    void submit();

private:
    void showState();

    Options _options;
    QLineEdit *_input;
    DropDown *_domains = nullptr;
    QWidget *_banner;
    QLabel *_error;
    QPushButton *_cancel;
    QPushButton *_submit;
    QPushButton *_web;
    bool _humanCheck = false;
    bool _busy = false;
    std::optional<MailboxAccount> _result;
};

// "Mailbox management": per instance its mailboxes, with add, rename, pin to top and delete
// made on the server through the account repository.
class MailboxesSection : public WatchedSection {
    Q_OBJECT
public:
    explicit MailboxesSection(ScreenNavigation navigation, UrlOpener opener = openUrlWithSystem, QWidget *parent = nullptr);

    // "add" for a profile; what the group's button does.
    void openAdd(const QString &profileId);
    // "rename", "pin" or "delete" of a mailbox; what its menu does.
    void runAction(const QString &profileId, qint64 accountId, const QString &action);
    // The menu entries a mailbox row offers, in order.
    QStringList actionsOf(const QString &profileId, qint64 accountId) const;

    // Where the actions take their services (the scope's by default).
    using ServicesOf = std::function<MailboxActionServices(ProviderScope &scope)>;
    void setServicesOf(ServicesOf servicesOf) { _servicesOf = std::move(servicesOf); }

protected:
    QList<QWidget *> buildBlocks(ProviderWatcher &watcher, bool zh) override;

private:
    struct Shown {
        Profile profile;
        QList<MailboxAccount> mailboxes;
        InstanceCapabilities capabilities;
    };
    void showMessage(const QString &text, bool error = false);

    ScreenNavigation _nav;
    UrlOpener _opener;
    ServicesOf _servicesOf = &MailboxActionServices::of;
    QHash<QString, Shown> _shown;
};
