#pragma once

#include <QWidget>

class ProviderWatcher;
class QFrame;
class QLabel;
class QPushButton;

// The page every location leads to while the local database cannot be opened: the recorded
// reason (selectable), a warning when the secure store failed too, a retry of the whole
// start-up, and a way out: moving the local data aside (kept on disk under a time-stamped
// name) after a confirmation, then retrying. When the disk is full the page says so with the
// space left, and when another program held the database past the wait it says that; both
// offer only the retry (moving the data aside would not make room, and must not touch data
// another program holds). The page's own texts are Chinese in both languages; the warning,
// the notices and the buttons follow the language.
class StartupFailureScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxContentWidth = 520;

    explicit StartupFailureScreen(QWidget *parent = nullptr);

    QLabel *reasonLabel() const { return _reason; }
    QFrame *secureStoreCard() const { return _secureStore; }
    QPushButton *retryButton() const { return _retry; }
    QPushButton *clearButton() const { return _clear; }
    QLabel *clearErrorLabel() const { return _clearError; }
    QFrame *diskFullCard() const { return _diskFull; }
    QFrame *lockedCard() const { return _locked; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void retry();
    void clearAndRetry();

    ProviderWatcher *_watcher;
    QLabel *_reason;
    QFrame *_secureStore;
    QLabel *_secureStoreText;
    QFrame *_diskFull;
    QLabel *_diskFullText;
    QFrame *_locked;
    QLabel *_lockedText;
    QLabel *_note;
    QPushButton *_retry;
    QPushButton *_clear;
    QLabel *_clearError;
    bool _clearing = false;
};
