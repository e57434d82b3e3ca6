/*
 * Shows why the local database could not be opened and offers the ways out that fit the cause. The
 * constructor builds every notice and button once, with the notices hidden; refresh() then reads
 * the start-up data from the enclosing ProviderScope, classifies the failure and decides what is
 * visible. Both buttons end in retry(), which calls the function held by bootstrapRetryProvider;
 * the clearing path first asks for confirmation and moves the files aside. Without a scope the
 * page still shows its texts, but its buttons have no effect on the data.
 */
#include "features/startup/ui/startup_failure_screen.h"

#include "core/db/app_database.h"
#include "core/storage/token_store.h"
#include "extension/ui/kit/question_dialog.h"
#include "core/ui/guarded_task.h"
#include "core/ui/page_column.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/startup/local_data_reset.h"
#include "features/startup/startup_failure_kind.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/sqlite/database_guard.h"
#include "platform/state/provider_scope.h"
#include "platform/ui/provider_watcher.h"
#include "providers/bootstrap_providers.h"
#include "providers/core_providers.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Stands in for the reason until refresh() has read one, and whenever the start-up data holds no
// failure.
const QString kNoFailure = QStringLiteral("（没有捕获到异常信息）");

} // namespace

StartupFailureScreen::StartupFailureScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("startupFailureScreen"));
    setAutoFillBackground(true);
    // The watcher gets refresh() as its callback, and refresh() in turn reads its providers
    // through the watcher.
    _watcher = new ProviderWatcher(this, [this] { refresh(); });

    auto *layout = buildCentredColumn(this, maxContentWidth);
    QWidget *column = layout->parentWidget();
    addErrorHeading(layout, QStringLiteral("启动失败"), QStringLiteral("本地数据打不开，App 无法继续。下面是具体原因。"),
                    nullptr, nullptr);

    QFrame *card = makeCard(column, QStringLiteral("startupFailureCard"));
    _reason = selectableMonospaceLabel(kNoFailure, card);
    _reason->setObjectName(QStringLiteral("startupFailureReason"));
    // A long check report scrolls inside the card; the buttons below stay in sight.
    QScrollArea *reasonBox = boundedScrollBox(_reason, card);
    reasonBox->setObjectName(QStringLiteral("startupFailureReasonBox"));
    card->layout()->addWidget(reasonBox);
    layout->addWidget(card);
    layout->addSpacing(16);

    // A full disk: clearing the data cannot help, freeing space and retrying can.
    _diskFull = makeCard(column, QStringLiteral("diskFullNotice"), ColorRole::errorContainer);
    // Created empty, because the wording depends on the language and on the space left, both known
    // only in refresh().
    _diskFullText = plainLabel(QString(), _diskFull);
    _diskFullText->setObjectName(QStringLiteral("diskFullText"));
    _diskFullText->setWordWrap(true);
    applyTextStyle(_diskFullText, TextStyle::bodyMedium);
    KitTheme::bindColor(_diskFullText, ColorRole::onErrorContainer);
    _diskFull->layout()->addWidget(_diskFullText);
    _diskFull->setVisible(false);
    layout->addWidget(_diskFull);
    layout->addSpacing(8);

    // A lock held elsewhere: the data is fine, so only the retry is offered.
    _locked = makeCard(column, QStringLiteral("lockedNotice"), ColorRole::errorContainer);
    _lockedText = plainLabel(QString(), _locked);
    _lockedText->setObjectName(QStringLiteral("lockedText"));
    _lockedText->setWordWrap(true);
    applyTextStyle(_lockedText, TextStyle::bodyMedium);
    KitTheme::bindColor(_lockedText, ColorRole::onErrorContainer);
    _locked->layout()->addWidget(_lockedText);
    _locked->setVisible(false);
    layout->addWidget(_locked);
    layout->addSpacing(8);

    // Independent of the failure kind: this card follows the token store's state and can appear
    // together with either notice above.
    _secureStore = makeCard(column, QStringLiteral("secureStoreWarning"), ColorRole::errorContainer);
    _secureStoreText = plainLabel(QString(), _secureStore);
    _secureStoreText->setWordWrap(true);
    applyTextStyle(_secureStoreText, TextStyle::bodyMedium);
    KitTheme::bindColor(_secureStoreText, ColorRole::onErrorContainer);
    _secureStore->layout()->addWidget(_secureStoreText);
    _secureStore->setVisible(false);
    layout->addWidget(_secureStore);
    layout->addSpacing(8);

    _retry = makeButton(ButtonVariant::filled, QStringLiteral("重试"), QStringLiteral("refresh"), column);
    _retry->setObjectName(QStringLiteral("startupFailureRetry"));
    connect(_retry, &QPushButton::clicked, this, &StartupFailureScreen::retry);
    layout->addWidget(_retry, 0, Qt::AlignHCenter);
    layout->addSpacing(8);

    _clear = makeButton(ButtonVariant::text, QStringLiteral("清除本地数据后重来"), QStringLiteral("delete_sweep"), column);
    _clear->setObjectName(QStringLiteral("startupFailureClear"));
    connect(_clear, &QPushButton::clicked, this, [this] {
        // The language is read at the click, so the question matches the current one even if it
        // changed after the page was built.
        const bool zh = localizationsOf(this).isChinese();
        QuestionRequest question;
        question.text = zh ? QStringLiteral("清除本地数据后重来？缓存的邮件和未发送的草稿会丢失；原来的数据文件会改名留在原处。")
                           : QStringLiteral("Clear local data and start over? Cached mail and unsent drafts are lost; "
                                            "the old data files are kept under a new name.");
        question.cancelLabel = zh ? QStringLiteral("取消") : QStringLiteral("Cancel");
        question.confirmLabel = zh ? QStringLiteral("清除并重试") : QStringLiteral("Clear and retry");
        question.destructive = true;
        // Nothing is moved before the user confirms. The dialog runs as a detached task, so the
        // page is handed over as a QPointer, which turns null if the page is destroyed meanwhile.
        startDetached(confirmThen(QPointer<QWidget>(this), question, [this] { clearAndRetry(); }));
    });
    layout->addWidget(_clear, 0, Qt::AlignHCenter);

    _clearError = plainLabel(QString(), column);
    _clearError->setObjectName(QStringLiteral("startupFailureClearError"));
    _clearError->setWordWrap(true);
    _clearError->setAlignment(Qt::AlignHCenter);
    applyTextStyle(_clearError, TextStyle::bodySmall);
    KitTheme::bindColor(_clearError, ColorRole::error);
    _clearError->setVisible(false);
    layout->addWidget(_clearError);
    layout->addSpacing(16);

    auto *note = plainLabel(QStringLiteral("仍然失败时，可以点「清除本地数据后重来」（未发送的草稿会一并丢失）。"), column);
    // Kept in a member because the sentence points at the clear button and has to disappear
    // together with it.
    _note = note;
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignHCenter);
    applyTextStyle(note, TextStyle::bodySmall);
    KitTheme::bindColor(note, ColorRole::onSurfaceVariant);
    layout->addWidget(note);
}

// The scope is looked up from this widget, and the constructor does not rely on one being there,
// so the first full update happens when the page is shown.
void StartupFailureScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

// Works in two stages: the labels, which need only the language, are set first, and then
// everything that depends on provider data. It can run any number of times, since it only updates
// widgets that already exist.
void StartupFailureScreen::refresh()
{
    const bool zh = localizationsOf(this).isChinese();
    _retry->setText(zh ? QStringLiteral("重试") : QStringLiteral("Retry"));
    _retry->setAccessibleName(_retry->text());
    _clear->setText(zh ? QStringLiteral("清除本地数据后重来") : QStringLiteral("Clear local data and start over"));
    _clear->setAccessibleName(_clear->text());
    setPlainText(_secureStoreText, TokenStore::degradedNotice(zh));
    setPlainText(_lockedText, zh ? QStringLiteral("本地数据正被另一个程序（或本应用的另一个副本）占用，等了 5 秒仍没有放开。"
                                                  "请关掉占用它的程序，再点「重试」。")
                                 : QStringLiteral("The local data is held by another program (or another copy of this app) "
                                                  "and was not released within 5 seconds. Close that program, then press Retry."));
    // With no scope there is nothing to classify; the translated labels above are already in
    // place.
    if (!ProviderScope::of(this))
        return;
    try {
        const auto data = _watcher->watch(bootstrapProvider);
        const QString reason = data && data->failure ? data->failure->toString() : kNoFailure;
        setPlainText(_reason, reason);
        _reason->setAccessibleName(reason);
        // Measured anew on each refresh, and only when there is both a failure and a database path
        // to measure at. An unknown amount stays empty and then cannot lead to the low-space
        // guess.
        const std::optional<qint64> freeBytes =
            data && data->failure && data->database ? freeBytesAt(data->database->path()) : std::nullopt;
        const StartupFailureKind kind = data && data->failure ? classifyStartupFailure(data->failure->error, freeBytes)
                                                              : StartupFailureKind::other;
        const bool full = kind == StartupFailureKind::diskFull;
        const bool locked = kind == StartupFailureKind::locked;
        if (full) {
            // The disk can be reported full while the free space is unknown; the amount is then
            // left out of the sentence. With 524288 bytes free the English text begins "The disk
            // is full (512 KB free)".
            const QString free = freeBytes ? formatFreeSpace(*freeBytes) : QString();
            setPlainText(_diskFullText,
                         zh ? (free.isEmpty() ? QStringLiteral("磁盘空间已满，") : QStringLiteral("磁盘空间已满（只剩 %1），").arg(free)) +
                                  QStringLiteral("本地数据没法打开。请先腾出一些空间，再点「重试」。")
                            : (free.isEmpty() ? QStringLiteral("The disk is full") : QStringLiteral("The disk is full (%1 free)").arg(free)) +
                                  QStringLiteral(", so the local data can't be opened. Free up some space, then press Retry."));
        }
        _diskFull->setVisible(full);
        _locked->setVisible(locked);
        // Moving the data aside frees no space and must not touch data another program holds.
        _clear->setVisible(!full && !locked);
        _note->setVisible(!full && !locked);
        // An error from an earlier attempt to move the files would make no sense once the button
        // that caused it is hidden.
        if (full || locked)
            _clearError->setVisible(false);
        const auto tokens = _watcher->watch(tokenStoreProvider);
        _secureStore->setVisible(tokens && tokens->isDegraded());
    } catch (...) {
        // Anything thrown while reading the providers is logged and goes no further, so the page
        // and its retry button stay usable; widgets not yet reached keep their previous state.
        DebugLog::write(QStringLiteral("启动失败页读不到启动数据：") + describeCurrentError());
    }
}

void StartupFailureScreen::retry()
{
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope)
        return;
    // Read once instead of watched, since a click needs only the present value. An empty function
    // makes the click do nothing.
    const auto retry = scope->read(bootstrapRetryProvider);
    if (retry)
        retry();
}

// Moves the files first and retries only if that succeeded, so the new run finds the old path
// free. On failure the page stays, shows the error and leaves the next step to the user. Without a
// scope or a database there is no path to move, and the call returns silently.
void StartupFailureScreen::clearAndRetry()
{
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope || _clearing)
        return;
    const auto data = scope->read(bootstrapProvider);
    if (!data || !data->database)
        return;
    _clearing = true;
    // The clock gives UTC, converted here so that the stamp in the file names matches the user's
    // wall clock: 09:30 UTC becomes 173000 in a UTC+8 zone.
    const LocalDataMoveResult moved = moveLocalDataAside(data->database->path(), scope->read(syncClockProvider)->nowUtc().toLocalTime());
    _clearing = false;
    if (!moved.ok()) {
        setPlainText(_clearError, moved.error);
        _clearError->setVisible(true);
        return;
    }
    // Clears the message of an earlier failed attempt before the new run starts.
    _clearError->setVisible(false);
    DebugLog::write(QStringLiteral("本地数据已移到一边：") + moved.movedTo.join(QStringLiteral("、")));
    retry();
}
