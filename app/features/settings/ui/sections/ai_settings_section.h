#pragma once

#include "extension/ai_transport.h"
#include "features/ai/ai_settings.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DropDown;
class ProviderWatcher;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QVBoxLayout;
class SettingsGroup;
class SettingsPage;
class SwitchRow;

// The card of an extension's AI channel: its label, a status chip and the state's message in
// the state's tone, and the state's action button. The state is asked once when the card is
// first shown and again for another transport; a failing ask counts as not ready, neutral.
class AiChannelCard : public QFrame {
    Q_OBJECT
public:
    struct Texts {
        QString checking;
        QString available;
        QString unavailable;
    };
    AiChannelCard(std::shared_ptr<AiTransport> transport, Texts texts, std::function<void(const AiChannelState &)> onState,
                  QWidget *parent = nullptr);

    void setTransport(std::shared_ptr<AiTransport> transport);
    std::optional<AiChannelState> state() const { return _state; }
    QString chipText() const;
    QString detailText() const;
    AiChannelTone tone() const { return _state ? _state->tone : AiChannelTone::neutral; }
    QPushButton *actionButton() const { return _action; }
    bool isRunning() const { return _running; }
    void runAction();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void load();
    void showState();

    std::shared_ptr<AiTransport> _transport;
    Texts _texts;
    std::function<void(const AiChannelState &)> _onState;
    std::optional<AiChannelState> _state;
    bool _loaded = false;
    quint64 _generation = 0;
    bool _running = false;
    QWidget *_icon;
    QLabel *_label;
    QWidget *_chip;
    QLabel *_detail;
    QPushButton *_action;
};

// "AI": the own-key provider (format, address, key, model, fetch and test), the five AI
// features and the daily limit with today's count; with an extension's AI channel also the
// choice of source and the channel's live state. Every change is saved at once through the AI
// settings controller; the key goes to the secure store.
class AiSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit AiSettingsSection(QWidget *parent = nullptr);

    // The settings shown at the last build (the defaults while loading).
    const AiSettings &shown() const { return _shown; }
    QLineEdit *addressField() const { return _address; }
    QLabel *addressErrorLabel() const { return _addressError; }
    DropDown *formatDropDown() const { return _format; }
    QLineEdit *keyField() const { return _key; }
    QString keyErrorText() const;
    QPushButton *keySaveButton() const { return _keySave; }
    QComboBox *modelField() const { return _model; }
    QStringList modelOptionKeys() const;
    QPushButton *fetchButton() const { return _fetch; }
    QPushButton *testButton() const { return _test; }
    QSlider *limitSlider() const { return _slider; }
    QString limitLabelText() const;
    QString usageText() const;
    AiChannelCard *channelCard() const { return _card; }
    bool isBusy() const { return _fetching || _testing; }

    void saveKey();
    void clearKey();
    void pasteKey();
    void fetchModels();
    void testConnection();
    void switchSource(AiSource source);
    void submitAddress();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void refresh();
    void save(std::function<void(AiSettings &)> change);
    static QCoro::Task<void> saveNow(QPointer<AiSettingsSection> self, AiSettings next);
    QCoro::Task<bool> prepare(QPointer<AiSettingsSection> self);
    // Sets `flag` (fetching or testing) and clears the last results; false while a call runs.
    bool beginCall(bool &flag);
    // Runs a fetch or test; a failure clears both flags.
    void runCall(QCoro::Task<void> call);
    QCoro::Task<void> storeKey(QPointer<AiSettingsSection> self);
    void showMessage(const QString &text);
    void hideMessage();
    void syncModelField();
    void fillModelEntries();
    void showStatusHints();
    void showKeyStatus();
    void showProviderActions();
    bool addressIsValid() const;
    bool keyPresent() const;
    bool channelInUse() const;

    ProviderWatcher *_watcher = nullptr;
    bool _zh = false;
    AiSettings _shown;
    std::shared_ptr<AiTransport> _transport;
    bool _keychainDegraded = false;
    int _usedToday = 0;

    // Transient state, lost when the section goes.
    std::optional<QString> _keyError;
    std::optional<QString> _addressDraft;
    std::optional<QString> _modelCopied;
    QStringList _fetched;
    bool _fetching = false;
    bool _testing = false;
    QString _notice;
    std::optional<int> _testCount;
    std::optional<QString> _testFailure;
    std::optional<AiChannelState> _channelState;

    SettingsPage *_page = nullptr;
    QWidget *_fillKeyHint = nullptr;
    QWidget *_keychainHint = nullptr;
    QWidget *_sourceGroup = nullptr;
    QRadioButton *_managed = nullptr;
    QRadioButton *_byok = nullptr;
    QLabel *_byokSubtitle = nullptr;
    QWidget *_channelGroup = nullptr;
    QWidget *_inUseChip = nullptr;
    AiChannelCard *_card = nullptr;
    QWidget *_switchToByok = nullptr;
    QWidget *_ownHeader = nullptr;
    QWidget *_statusHolder = nullptr;
    QVBoxLayout *_statusLayout = nullptr;
    QLineEdit *_address = nullptr;
    QLabel *_addressError = nullptr;
    QLabel *_addressHint = nullptr;
    DropDown *_format = nullptr;
    QVBoxLayout *_keyStatusLayout = nullptr;
    QLineEdit *_key = nullptr;
    QLabel *_keyErrorLabel = nullptr;
    QPushButton *_keySave = nullptr;
    QComboBox *_model = nullptr;
    QPushButton *_fetch = nullptr;
    QPushButton *_test = nullptr;
    QVBoxLayout *_actionsLayout = nullptr;
    QList<std::pair<SwitchRow *, bool AiSettings::*>> _features;
    QLabel *_usage = nullptr;
    QLabel *_overLimit = nullptr;
    QSlider *_slider = nullptr;
    QLabel *_limitLabel = nullptr;
    bool _fillingModels = false;
    std::optional<bool> _usageOver;
};
