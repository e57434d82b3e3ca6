/*
 * Builds the compose settings: the send delay, then a signature row and a phrases row for each
 * known address, then whatever views extensions add. Signatures are edited in a dialog and stored
 * as soon as it is confirmed. Phrases are edited on PhrasesPage, which works on its own copy of
 * the list and hands it back once, on closing; the section then stores it and closes the page.
 * Dialogs and writes run as detached coroutines, so the code after a wait first checks through a
 * QPointer that its widget still exists.
 */
#include "features/settings/ui/sections/compose_section.h"

#include "core/storage/prefs_store.h"
#include "core/ui/app_bar.h"
#include "extension/ui/kit/back_gestures.h"
#include "core/ui/list_page_helpers.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/drop_down.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_dialog.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_hint.h"
#include "extension/ui/settings_tile.h"
#include "features/settings/settings_values.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/ui/provider_watcher.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "providers/settings_providers.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Failure handler for the detached coroutines in this section: an exception from a dialog or a
// write ends as a line in the debug log.
void composeSettingsLogFailure(std::exception_ptr failure)
{
    DebugLog::write(QStringLiteral("写信设置写入失败：") + describeError(failure));
}

QString phrasesTitle(const QString &address, bool zh)
{
    return zh ? address + QStringLiteral(" 的常用语") : QStringLiteral("Common phrases for ") + address;
}

// Asks for the name and text of one phrase, starting from those in `snippet`. The result keeps the
// snippet's id, so the same dialog serves adding and editing. It yields none when the dialog gives
// no texts or `owner` is gone by then. The arguments are taken by value because the coroutine goes
// on after its caller has returned.
QCoro::Task<std::optional<WritingSnippet>> askPhrase(QPointer<QWidget> owner, WritingSnippet snippet, bool zh)
{
    TextPromptRequest request;
    request.title = zh ? QStringLiteral("常用语") : QStringLiteral("Common phrases");
    request.saveLabel = zh ? QStringLiteral("确定") : QStringLiteral("OK");
    request.cancelLabel = zh ? QStringLiteral("取消") : QStringLiteral("Cancel");
    request.fields = {TextPromptField{zh ? QStringLiteral("名字") : QStringLiteral("Name"), snippet.name, {}, 1,
                                      QStringLiteral("phrase-name")},
                      TextPromptField{zh ? QStringLiteral("内容") : QStringLiteral("Text"), snippet.text, {}, 6,
                                      QStringLiteral("phrase-text")}};
    auto asking = TextDialog::askAll(owner, request);
    const std::optional<QStringList> texts = co_await asking;
    // The two texts come back in the order of the fields above, name first; the size check guards
    // the at() calls below.
    if (!texts || texts->size() < 2 || !owner)
        co_return std::nullopt;
    // Only the name is trimmed. The text is kept as typed, since its spaces and line breaks belong
    // to the phrase.
    snippet.name = texts->at(0).trimmed();
    snippet.text = texts->at(1);
    co_return snippet;
}
} // namespace

// ---- PhrasesPage --------------------------------------------------------------------------------

PhrasesPage::PhrasesPage(const QString &address, QList<WritingSnippet> phrases, bool zh,
                         std::function<void(QList<WritingSnippet>)> onClose, QWidget *parent)
    : QWidget(parent), _address(address), _items(std::move(phrases)), _zh(zh), _onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("phrases-page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new AppBar(phrasesTitle(address, zh), this);
    bar->setBackVisible(true);
    // The back button and the back gesture both end in close(), the one place that hands the
    // edited list over.
    connect(bar, &AppBar::backPressed, this, &PhrasesPage::close);
    BackGestures::install(this, [this] {
        close();
        return true;
    });
    auto *addButton = new IconButton(QStringLiteral("add"), zh ? QStringLiteral("常用语") : QStringLiteral("Common phrases"));
    addButton->setObjectName(QStringLiteral("phrase-add"));
    connect(addButton, &IconButton::clicked, this, &PhrasesPage::add);
    bar->addAction(addButton);
    layout->addWidget(bar);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the host follow the width of the scroll area, so the rows fill it instead of staying at
    // their preferred size.
    scroll->setWidgetResizable(true);
    auto *host = new QWidget();
    _rows = new QVBoxLayout(host);
    _rows->setContentsMargins(16, 8, 16, 24);
    scroll->setWidget(host);
    layout->addWidget(scroll, 1);
    // Needs `_rows`, so it comes after the scroll area has been set up.
    refresh();
}

// Rebuilds all rows from `_items`. Each change to the list has to be followed by this call,
// because the rows' handlers hold positions in the list: after removing row 0 the old handler of
// row 1 would act on the wrong phrase.
void PhrasesPage::refresh()
{
    clearLayoutItems(_rows);
    if (_items.isEmpty()) {
        auto *empty = new QLabel(_zh ? QStringLiteral("常用语") : QStringLiteral("Common phrases"));
        empty->setAlignment(Qt::AlignCenter);
        KitTheme::bindColor(empty, ColorRole::onSurfaceVariant);
        _rows->addWidget(empty);
        _rows->addStretch(1);
        return;
    }
    QList<QWidget *> tiles;
    for (int i = 0; i < _items.size(); ++i) {
        const WritingSnippet &item = _items[i];
        auto *remove = new IconButton(QStringLiteral("delete_outline"), _zh ? QStringLiteral("删除") : QStringLiteral("Delete"));
        remove->setObjectName(QStringLiteral("phrase-delete-") + item.id);
        connect(remove, &IconButton::clicked, this, [this, i] { this->remove(i); });
        // The subtitle shows just the first line of the phrase: "Hello\nBob" appears as "Hello".
        auto *tile = new SettingsTile(item.name, QStringLiteral("short_text"), item.text.section(QLatin1Char('\n'), 0, 0), remove,
                                      [this, i] { edit(i); });
        tile->setObjectName(QStringLiteral("phrase-") + item.id);
        tiles.append(tile);
    }
    _rows->addWidget(new SettingsGroup(tiles));
    _rows->addStretch(1);
}

void PhrasesPage::add()
{
    WritingSnippet snippet;
    // The id is made from the current UTC time before the dialog opens; askPhrase passes it
    // through unchanged.
    snippet.id = SettingsValues::newSnippetId(QDateTime::currentDateTimeUtc());
    QPointer<PhrasesPage> self(this);
    // The lambda captures nothing on purpose. It is a coroutine, and captures would live in the
    // lambda object, which is gone when add() returns; parameters are copied into the coroutine's
    // own frame.
    auto adding = [](QPointer<PhrasesPage> self, WritingSnippet snippet, bool zh) -> QCoro::Task<void> {
        auto asking = askPhrase(self.data(), snippet, zh);
        const std::optional<WritingSnippet> made = co_await asking;
        // After closing, the list has already been handed over, so a late answer is dropped. A
        // cancelled dialog leaves the list as it was.
        if (made && self && !self->_closed) {
            self->_items.append(*made);
            self->refresh();
        }
    };
    startDetached(adding(self, snippet, _zh), composeSettingsLogFailure);
}

void PhrasesPage::edit(int index)
{
    if (index < 0 || index >= _items.size())
        return;
    QPointer<PhrasesPage> self(this);
    auto editing = [](QPointer<PhrasesPage> self, WritingSnippet snippet, int index, bool zh) -> QCoro::Task<void> {
        auto asking = askPhrase(self.data(), snippet, zh);
        const std::optional<WritingSnippet> changed = co_await asking;
        // The position is checked again because the list may have become shorter during the wait.
        // With index 2 and only two phrases left, 2 < 2 fails and the change is dropped.
        if (changed && self && !self->_closed && index < self->_items.size()) {
            self->_items[index] = *changed;
            self->refresh();
        }
    };
    // Passes a copy of the phrase, so the dialog doesn't depend on `_items` staying unchanged.
    startDetached(editing(self, _items[index], index, _zh), composeSettingsLogFailure);
}

void PhrasesPage::remove(int index)
{
    if (index < 0 || index >= _items.size())
        return;
    // Changes just the page's copy; the stored list stays as it is until the page closes.
    _items.removeAt(index);
    refresh();
}

void PhrasesPage::close()
{
    // The button and the gesture can both arrive here, but the list must be handed over only once.
    if (_closed)
        return;
    // Set before the callback, which closes the page: a call that comes back here during it then
    // returns at once, and open dialogs see the page as closed.
    _closed = true;
    if (_onClose)
        _onClose(_items);
}

// ---- ComposeSection -----------------------------------------------------------------------------

ComposeSection::ComposeSection(QWidget *parent) : WatchedSection(QStringLiteral("composeSection"), parent) {}

QList<QWidget *> ComposeSection::buildBlocks(ProviderWatcher &watcher, bool zh)
{
    // The value itself isn't needed. Watching it ties this build to the revision, as signatures
    // and phrases are read below by plain calls that nothing watches.
    watcher.watch(prefsRevisionProvider);
    const auto prefs = watcher.watch(prefsStoreProvider);
    const auto delay = watcher.watch(sendDelayProvider);
    QList<QList<MailboxAccount>> mailboxes;
    for (const Profile &profile : watcher.watch(profilesProvider).valueOr({})) {
        // Caught for each profile, so one whose mailboxes fail to load doesn't take the addresses
        // of the others with it. While a list is still loading it counts as empty.
        try {
            mailboxes.append(watcher.watch(mailboxesProvider(profile.id)).valueOr({}));
        } catch (...) {
        }
    }
    QMap<QString, QString> signatures;
    QMap<QString, QList<WritingSnippet>> phrases;
    // A failing read leaves the maps as far as they were filled, and the section still shows. If
    // signatures() throws, phrases() isn't called and both maps stay empty.
    try {
        signatures = prefs->signatures();
        phrases = prefs->phrases();
    } catch (...) {
    }
    // The keys of both maps go in beside the mailboxes, so addresses known only from a stored
    // signature or phrase are considered as well.
    _addresses = SettingsValues::composeAddresses(mailboxes, signatures.keys(), phrases.keys());

    const QString delayText = zh ? QStringLiteral("点「发送」之后等这么久才真的发出去 —— 想反悔的话在这段时间里还来得及取消。")
                                 : QStringLiteral("After you tap Send the message waits this long before actually going out — "
                                                  "long enough to cancel if you change your mind.");
    auto *choices = new DropDown();
    choices->setObjectName(QStringLiteral("compose-send-delay"));
    for (int seconds : SettingsValues::sendDelayChoices())
        choices->addEntry(SettingsValues::sendDelayLabel(seconds, zh), seconds);
    // The delay is counted in milliseconds and the choices in seconds. The division drops the
    // rest, so 5500 becomes 5, and the nearest choice is selected even if the stored delay isn't
    // on the list.
    choices->setCurrentValue(SettingsValues::nearestSendDelayChoice(int(delay.count() / 1000)));
    QPointer<ProviderWatcher> w(&watcher);
    connect(choices, &DropDown::picked, choices, [w](const QVariant &value) {
        if (w)
            startDetached(w->scope().read(sendDelayProvider.notifier)->set(std::chrono::seconds(value.toInt())), composeSettingsLogFailure);
    });
    QList<QWidget *> blocks{new SettingsGroup(
        SettingsGroupHeader{zh ? QStringLiteral("发送") : QStringLiteral("Send"), QStringLiteral("send"), delayText, nullptr},
        {new SettingsTile(zh ? QStringLiteral("发送延迟") : QStringLiteral("Send delay"), QStringLiteral("schedule_send"), delayText,
                          choices)})};

    if (_addresses.isEmpty()) {
        auto *empty = new SettingsGroup({new SettingsTile(
            zh ? QStringLiteral("还没有邮箱 —— 先登录一个实例") : QStringLiteral("No mailbox yet — add an instance first"),
            QStringLiteral("info_outline"))});
        empty->setObjectName(QStringLiteral("compose-empty"));
        blocks.append(empty);
    } else {
        // Rows call back into the section when tapped, so they hold it weakly, as the drop-down
        // does with the watcher.
        QPointer<ComposeSection> self(this);
        QList<QWidget *> signatureRows;
        QList<QWidget *> phraseRows;
        for (const QString &address : _addresses) {
            // The subtitle is the first line of the signature. An address without one gets an
            // empty string from value() and so an empty subtitle.
            auto *signature = new SettingsTile(address, QStringLiteral("draw"), signatures.value(address).section(QLatin1Char('\n'), 0, 0),
                                               new IconView(QStringLiteral("edit"), 18, ColorRole::onSurfaceVariant),
                                               [self, address] {
                                                   if (self)
                                                       self->editSignature(address);
                                               });
            signature->setObjectName(QStringLiteral("signature-") + address);
            signatureRows.append(signature);
            auto *phrase = new SettingsTile(address, QStringLiteral("short_text"),
                                            zh ? address + QStringLiteral(" 的常用语") : QStringLiteral("Common phrases for ") + address,
                                            new IconView(QStringLiteral("chevron_right"), 20, ColorRole::onSurfaceVariant),
                                            [self, address] {
                                                if (self)
                                                    self->editPhrases(address);
                                            });
            phrase->setObjectName(QStringLiteral("phrases-") + address);
            phraseRows.append(phrase);
        }
        blocks.append(new SettingsGroup(SettingsGroupHeader{zh ? QStringLiteral("签名") : QStringLiteral("Signatures"),
                                                            QStringLiteral("draw"), {}, nullptr},
                                        signatureRows));
        auto *hint = new SettingsHint(zh ? QStringLiteral("签名与常用语按邮箱地址存，换实例也还在")
                                         : QStringLiteral("Signatures and phrases are shared across instances by email address"),
                                      QStringLiteral("info_outline"));
        hint->setObjectName(QStringLiteral("compose-hint"));
        blocks.append(hint);
        blocks.append(new SettingsGroup(SettingsGroupHeader{zh ? QStringLiteral("常用语") : QStringLiteral("Common phrases"),
                                                            QStringLiteral("short_text"), {}, nullptr},
                                        phraseRows));
    }
    // Extension views come last, whether or not there are addresses. An empty builder, or one that
    // returns null, adds nothing.
    for (const ViewBuilder &extra : AppExtensionRegistry::instance().composeExtras())
        if (QWidget *view = extra ? extra(this) : nullptr)
            blocks.append(view);
    return blocks;
}

void ComposeSection::editSignature(const QString &address)
{
    if (!watcher())
        return;
    const bool zh = isChinese();
    const auto prefs = watcher()->scope().read(prefsStoreProvider);
    QString current;
    // Reads the signature at the tap and not from the last build. If the read fails, the dialog
    // opens with an empty field.
    try {
        current = prefs->signatureFor(address);
    } catch (...) {
    }
    TextPromptRequest request;
    request.title = zh ? address + QStringLiteral(" 的签名") : QStringLiteral("Signature for ") + address;
    request.saveLabel = zh ? QStringLiteral("确定") : QStringLiteral("OK");
    request.cancelLabel = zh ? QStringLiteral("取消") : QStringLiteral("Cancel");
    request.fields = {TextPromptField{{}, current, {}, 6, QStringLiteral("signature-input")}};
    request.saveKey = QStringLiteral("signature-save");
    // Captures nothing, for the same reason as the coroutines of PhrasesPage: all it needs after
    // the wait is copied in as parameters.
    auto editing = [](QPointer<ComposeSection> self, TextPromptRequest request, QString address) -> QCoro::Task<void> {
        auto asking = TextDialog::ask(self.data(), request);
        const std::optional<QString> text = co_await asking;
        // No text means the dialog gave no answer, and the stored signature stays. The section and
        // its watcher are checked anew, as either may have gone during the wait.
        if (!text || !self || !self->watcher())
            co_return;
        // The text is passed on as entered, untrimmed. Waiting for the write lets its failure
        // reach the log handler given to startDetached.
        auto storing = self->watcher()->scope().read(writingSnippetsProvider(address).notifier)->setSignature(*text);
        co_await storing;
    };
    startDetached(editing(QPointer<ComposeSection>(this), request, address), composeSettingsLogFailure);
}

void ComposeSection::editPhrases(const QString &address)
{
    if (!watcher())
        return;
    QList<WritingSnippet> current;
    // If the read fails, the page opens with an empty list.
    try {
        current = watcher()->scope().read(prefsStoreProvider)->phrasesFor(address);
    } catch (...) {
    }
    QPointer<ComposeSection> self(this);
    // The page knows nothing of the store; this callback does the saving. It receives the full
    // list, changed or not, and replaces the stored one for this address.
    showPage(new PhrasesPage(address, current, isChinese(), [self, address](QList<WritingSnippet> items) {
        if (!self || !self->watcher())
            return;
        // The write is only started here, and the page closes without waiting for it. If the
        // section or its watcher is gone, neither happens.
        startDetached(self->watcher()->scope().read(writingSnippetsProvider(address).notifier)->setPhrases(items), composeSettingsLogFailure);
        self->closePage();
    }));
}
