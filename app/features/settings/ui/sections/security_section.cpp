/*
 * Builds the blocks for tracking pixels and for the domains whose remote content loads without
 * being blocked. The domain rows are remade from the watched list on each build, while the input
 * row is created once and kept. Adding a domain runs through addDomain, which hands the text to
 * the hosts controller and waits for its verdict. Two flags, busy and invalid, hold the state of
 * that exchange, and showInputState carries them over to the widgets. Switch changes and removals
 * are detached writes that log their failures.
 */
#include "features/settings/ui/sections/security_section.h"

#include "core/model/external_allowlist.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/switch.h"
#include "extension/ui/kit/switch_row.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/settings_empty_state.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_note.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/ui/provider_watcher.h"
#include "providers/settings_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
void securityLogFailure(std::exception_ptr failure)
{
    DebugLog::write(QStringLiteral("安全设置写入失败：") + describeError(failure));
}
} // namespace

SecuritySection::SecuritySection(QWidget *parent) : WatchedSection(QStringLiteral("securitySection"), parent) {}

// Call this after changing either flag, as nothing else updates the error label and the button.
// Both widgets are used without a null check, so the input row must exist by then. The field
// itself stays editable while an add is running.
void SecuritySection::showInputState()
{
    _error->setVisible(_invalid);
    _add->setEnabled(!_busy);
}

// Serves both the Add button and the Enter key. Before the first build there is no field, so the
// text counts as empty and the method returns before it touches the other widgets.
void SecuritySection::addDomain()
{
    const QString text = _field ? _field->text().trimmed() : QString();
    // The busy test is needed although the button is disabled during an add, because Enter in the
    // field still gets here. Input made only of spaces is ignored without showing the error.
    if (text.isEmpty() || _busy || !watcher())
        return;
    _busy = true;
    showInputState();
    // Everything the coroutine needs is passed as a parameter and so lives in its frame; captures
    // would be lost when this method returns. The controller is held by a shared pointer so that
    // it outlasts the wait, the section only by a guarded one so that it may be destroyed
    // meanwhile.
    auto adding = [](QPointer<SecuritySection> self, std::shared_ptr<ExternalAllowedHostsController> hosts,
                     QString text) -> QCoro::Task<void> {
        auto asking = hosts->add(text);
        const bool accepted = co_await asking;
        // The section may have been destroyed during the wait, so this test has to come before any
        // member is used. The controller has already given its answer by then.
        if (!self)
            co_return;
        self->_busy = false;
        self->_invalid = !accepted;
        self->showInputState();
        // A rejected entry stays in the field next to the error, ready to be corrected.
        if (!accepted)
            co_return;
        self->_field->clear();
        // The language is asked for after the wait, so the message follows the one in use when it
        // appears.
        const bool zh = self->isChinese();
        // The message names the normalized pattern and falls back to the typed text if normalizing
        // yields nothing.
        const QString pattern = normalizeDomainPattern(text).value_or(text);
        if (MessageArea *area = MessageArea::of(self))
            area->show(MessageBarRequest{(zh ? QStringLiteral("已添加 ") : QStringLiteral("Added ")) + pattern});
    };
    startDetached(adding(QPointer<SecuritySection>(this), watcher()->scope().read(externalAllowedHostsProvider.notifier), text),
                  securityLogFailure);
}

QList<QWidget *> SecuritySection::buildBlocks(ProviderWatcher &watcher, bool zh)
{
    const bool quiet = watcher.watch(quietTrackingPixelsProvider);
    const QStringList hosts = watcher.watch(externalAllowedHostsProvider);
    QPointer<ProviderWatcher> w(&watcher);
    auto *quietRow = new SwitchRow(
        zh ? QStringLiteral("静默过滤追踪像素") : QStringLiteral("Silently filter tracking pixels"), QStringLiteral("visibility_off"),
        zh ? QStringLiteral("被拦下的 1×1 不在读信页单独提示；已经加载的仍会提示。")
           : QStringLiteral("Blocked 1×1 images are not called out on the reading page; already-loaded ones still are."),
        quiet, [w](bool on) {
            if (w)
                startDetached(w->scope().read(quietTrackingPixelsProvider.notifier)->set(on), securityLogFailure);
        });
    // The name goes on the switch inside the row, not on the row.
    quietRow->toggle()->setObjectName(QStringLiteral("security-quiet-tracking"));

    // The input row is made once, so typing survives the list changing under it.
    if (!_inputRow) {
        _inputRow = new QWidget();
        auto *column = new QVBoxLayout(_inputRow);
        column->setContentsMargins(16, 12, 16, 12);
        auto *row = new QHBoxLayout();
        _field = new QLineEdit(_inputRow);
        _field->setObjectName(QStringLiteral("security-domain-input"));
        _field->setPlaceholderText(QStringLiteral("*.example.com"));
        _field->setMinimumHeight(40);
        _field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhUrlCharactersOnly);
        _add = makeButton(ButtonVariant::tonal, zh ? QStringLiteral("添加") : QStringLiteral("Add"), QStringLiteral("add"), _inputRow);
        _add->setObjectName(QStringLiteral("security-domain-add"));
        row->addWidget(_field, 1);
        row->addWidget(_add);
        column->addLayout(row);
        _error = plainLabel(zh ? QStringLiteral("这看起来不像域名。可以用 * 作通配符，例如 *.example.com")
                               : QStringLiteral("That does not look like a domain. Use * as a wildcard, for example *.example.com"),
                            _inputRow);
        _error->setObjectName(QStringLiteral("security-domain-error"));
        _error->setWordWrap(true);
        applyTextStyle(_error, TextStyle::bodySmall);
        KitTheme::bindColor(_error, ColorRole::error);
        column->addWidget(_error);
        // textEdited fires for the user's edits but not for clear() or setText(), so the error
        // disappears at the first correction and the clearing in addDomain does not come through
        // here.
        connect(_field, &QLineEdit::textEdited, this, [this] {
            _invalid = false;
            showInputState();
        });
        connect(_field, &QLineEdit::returnPressed, this, &SecuritySection::addDomain);
        connect(_add, &QPushButton::clicked, this, &SecuritySection::addDomain);
        // Brings the new widgets in line with the current flags before they are first shown.
        showInputState();
    }
    // The kept row speaks the language of each build.
    const QString addText = zh ? QStringLiteral("添加") : QStringLiteral("Add");
    _add->setText(addText);
    _add->setAccessibleName(addText);
    _error->setText(zh ? QStringLiteral("这看起来不像域名。可以用 * 作通配符，例如 *.example.com")
                       : QStringLiteral("That does not look like a domain. Use * as a wildcard, for example *.example.com"));

    QList<QWidget *> rows;
    if (hosts.isEmpty()) {
        rows.append(new SettingsEmptyState(zh ? QStringLiteral("还没有允许的域名。") : QStringLiteral("No domains are allowed yet."),
                                           QStringLiteral("public_off")));
    }
    // Object names include the pattern, so each row and its button can be found by domain:
    // "*.example.com" gives "security-domain-*.example.com" and
    // "security-domain-remove-*.example.com".
    for (const QString &pattern : hosts) {
        auto *row = new QWidget();
        row->setObjectName(QStringLiteral("security-domain-") + pattern);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(16, 4, 8, 4);
        auto *text = plainLabel(pattern, row);
        text->setFont(monospaceFont(13));
        line->addWidget(text, 1);
        auto *remove = new IconButton(QStringLiteral("close"),
                                      zh ? QStringLiteral("把 ") + pattern + QStringLiteral(" 移出白名单")
                                         : QStringLiteral("Remove ") + pattern + QStringLiteral(" from the allow list"),
                                      ColorRole::onSurfaceVariant, 18, row);
        remove->setObjectName(QStringLiteral("security-domain-remove-") + pattern);
        // The pattern is captured by value because the list it comes from is local to this build.
        // The handler changes only the stored list and leaves the row itself alone; rows are made
        // from the watched value.
        connect(remove, &IconButton::clicked, row, [w, pattern] {
            if (w)
                startDetached(w->scope().read(externalAllowedHostsProvider.notifier)->remove(pattern), securityLogFailure);
        });
        line->addWidget(remove);
        rows.append(row);
    }
    // The rows are gathered in one widget so that the group below gets a single entry for the
    // whole list. They were created without a parent; adding them to this layout makes the list
    // widget their owner.
    auto *list = new QWidget();
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    for (QWidget *row : rows)
        listLayout->addWidget(row);

    // The kept input row is placed in a new group on each build, next to a fresh list.
    QList<QWidget *> blocks{
        new SettingsGroup(
            SettingsGroupHeader{zh ? QStringLiteral("追踪像素") : QStringLiteral("Tracking pixels"), QStringLiteral("visibility_off"),
                                zh ? QStringLiteral("1×1 的透明图片常用来确认你何时、从哪里打开了邮件；它们和其它外链图片一样默认被拦截。")
                                   : QStringLiteral("Invisible 1×1 images are commonly used to confirm when and where you opened "
                                                    "an email. They are blocked by default like any other remote image."),
                                nullptr},
            {quietRow}),
        new SettingsGroup(
            SettingsGroupHeader{zh ? QStringLiteral("邮件正文的外联资源") : QStringLiteral("Remote content"), QStringLiteral("image"),
                                zh ? QStringLiteral("邮件里的外联图片默认被拦截，发件人无法知道你何时、从哪里打开了它。下面白名单里的域名会自动加载，不再拦截。")
                                   : QStringLiteral("Remote images in emails are blocked by default, so senders can't tell when "
                                                    "and where you opened a message. Resources from the domains allowed below load "
                                                    "automatically."),
                                nullptr},
            {_inputRow, list}),
        new SettingsNote(zh ? QStringLiteral("* 匹配任意字符（包括点），所以 *.example.com 覆盖所有子域名，但不含 example.com 本身；"
                                             "直接写域名只对这个域名生效。脚本和样式表无论如何都不会运行。")
                            : QStringLiteral("* matches any characters, dots included, so *.example.com covers every subdomain "
                                             "but not example.com itself; a plain domain applies to that domain only. Scripts and "
                                             "stylesheets are never run either way."),
                         QStringLiteral("info_outline"))};
    // Extension blocks come after the closing note, in registry order; empty builders and null
    // views are left out.
    for (const ViewBuilder &extra : AppExtensionRegistry::instance().securityExtras())
        if (QWidget *view = extra ? extra(this) : nullptr)
            blocks.append(view);
    return blocks;
}
