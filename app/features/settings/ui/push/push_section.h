#pragma once

#include "core/push/relay_client.h"
#include "features/settings/push_relay_facts.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class NotificationService;
class PrefsStore;
class PushCopyRow;
class PushDot;
class PushExpandable;
class PushService;
struct PushSyncResult;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class TokenStore;

struct PushSectionDeps {
    std::shared_ptr<PushService> push;
    std::shared_ptr<PrefsStore> prefs;
    std::shared_ptr<TokenStore> tokens;
    std::shared_ptr<NotificationService> notifications; // asked for permission before registering
    Clock *clock = nullptr;                              // times of the step witnesses
    QString appName;                                     // the name a new relay slot gets
};

// "Background push": seven steps that connect this device to a push relay — status, the three
// relay values (with one-tap slot creation for the relay's deployer), the system-push switch,
// registration, the mail server's webhook, the chain check and the limits. What was verified
// is remembered per slot as step witnesses in the secure store. Every page is built once
// loading ends; the steps keep their inputs while the user moves between them.
class PushSection : public QWidget {
    Q_OBJECT
public:
    PushSection(PushSectionDeps deps, std::function<void()> onClose, bool zh, QWidget *parent = nullptr);
    ~PushSection() override;

    bool isLoaded() const { return _loaded; }
    bool isBusy() const { return _busy; }
    int currentStep() const { return _step; }
    void goTo(int step);
    PushFacts facts() const;
    // The last check's verdict for the current inputs (none without one).
    std::optional<bool> chainVerified() const;
    QString webhookAddress() const;
    const QString &pushSecret() const { return _secret; }
    // Runs the frame's update now instead of at the next turn of the event loop (tests).
    void flush();

protected:
    bool event(QEvent *event) override;

private:
    // An action under way: busy and its own flag (if any) set, the pending message cleared;
    // both drop when the action ends, also by an error, while the section is still there.
    class Running {
    public:
        Running(PushSection *section, bool PushSection::*flag = nullptr);
        ~Running();
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        QPointer<PushSection> _section;
        bool PushSection::*_flag;
    };

    // ---- operations ----
    QCoro::Task<void> load();
    QCoro::Task<bool> save();
    QCoro::Task<void> syncDeviceId();
    QCoro::Task<void> loadWitnesses();
    QCoro::Task<void> refreshRemote(bool silent);
    QCoro::Task<void> maybeAutoRegister();
    QCoro::Task<void> saveValues();
    QCoro::Task<void> toggle(bool on);
    QCoro::Task<void> registerDevice();
    QCoro::Task<void> unregisterDevice();
    QCoro::Task<void> recheck();
    QCoro::Task<void> chainCheck();
    QCoro::Task<void> provision();
    QCoro::Task<void> saveWitness(QString step, QString witness);
    // Shows the push service's answer (an error when not ok), then lists the relay silently.
    QCoro::Task<void> report(QCoro::Task<PushSyncResult> running);
    void setAdminAnswer(bool admin);
    void setWebhookConfirmed(bool confirmed);
    void copy(const QString &text);
    void copyRelayMessage();
    void setMessage(const QString &text, bool error);
    void drainMessage();
    void run(QCoro::Task<void> &&task);

    // ---- derived state ----
    QString fingerprint() const;
    QString witnessValue(const QString &evidence = {}) const;
    bool witnessValid(const QString &witness) const;
    std::optional<QString> rememberedEvent() const;
    QString refreshedText(int count) const;
    QString t(const char *en, const char *zh) const;

    // ---- view ----
    void changed();
    void refresh();
    void buildFrame();
    QWidget *buildValuesPage();
    void placeBlocks(int page, const QList<QWidget *> &blocks);
    QList<QWidget *> statusBlocks();
    QList<QWidget *> enableBlocks();
    QList<QWidget *> enrollBlocks();
    QList<QWidget *> instanceBlocks();
    QList<QWidget *> checkBlocks();
    QList<QWidget *> notesBlocks();
    void refreshValuesPage();

    PushSectionDeps _deps;
    std::function<void()> _onClose;
    bool _zh;

    // inputs
    QLineEdit *_relayInput;
    QLineEdit *_slotInput;
    QLineEdit *_codeInput;
    QLineEdit *_passwordInput;

    QString _deviceId;
    int _step = 0;
    bool _loaded = false;
    bool _busy = false;
    bool _enabled = false;
    bool _checking = false;
    bool _registering = false;
    bool _unsubscribing = false;
    bool _refreshing = false;
    bool _autoRegisterAttempted = false;
    std::optional<QString> _pendingMessage;
    bool _pendingError = false;
    int _messageSeq = 0;
    int _shownSeq = 0;
    std::optional<RelayHealth> _health;
    QString _healthRelay;
    QStringList _mailboxes;
    std::optional<RelayVerifyResult> _verification;
    QString _verificationFp;
    QString _webhookWitness;
    QString _chainWitness;
    QString _savedCode;
    QString _secret;
    QString _secretSlot;
    std::optional<bool> _admin;

    // frame
    bool _framed = false;
    bool _refreshPosted = false;
    QWidget *_spinner = nullptr;
    QLabel *_progressLabel = nullptr;
    QList<PushDot *> _dots;
    QStackedWidget *_pages = nullptr;
    QList<QVBoxLayout *> _pageColumns;
    QList<QList<QWidget *>> _pageBlocks;
    QPushButton *_back = nullptr;
    QPushButton *_next = nullptr;
    QPushButton *_done = nullptr;
    // widgets kept across updates
    QPushButton *_saveButton = nullptr;
    QPushButton *_provisionButton = nullptr;
    PushExpandable *_advanced = nullptr;
    PushCopyRow *_deviceRow = nullptr;
    PushCopyRow *_webhookRow = nullptr;
    PushCopyRow *_secretRow = nullptr;
};
