/*
 * Shows the mute rules and turns each edit into a new DndRules value. The constructor reads the
 * stored rules and builds the fixed controls once, while the list of muted entries is rebuilt from
 * _rules after every change. The switch, the input field and the unmute buttons all end in
 * apply(), which updates the screen, then DndRulesCache, then the preference. Without a preference
 * backend the block starts with empty rules, and edits reach just the screen and the cache.
 */
#include "dnd/ui/dnd_block.h"

#include "copy_for.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/switch_row.h"
#include "extension/ui/settings_empty_state.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_tile.h"
#include "platform/diag/debug_log.h"
#include "platform/stores/preference_backend.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin {

DndBlock::DndBlock(std::shared_ptr<PreferenceBackend> preferences, QWidget *parent)
    : QWidget(parent), _preferences(std::move(preferences))
{
    setObjectName(QStringLiteral("dnd-block"));
    // Read before any control is built, because the switch takes its starting position from _rules
    // and the first rebuildList() draws its rows from it. The cache is left alone here; apply() is
    // what fills it.
    if (_preferences)
        _rules = DndRulesStore(_preferences).read();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    _codeOnly = new SwitchRow(copyFor(QStringLiteral("Verification codes only"), QStringLiteral("只提醒验证码邮件")),
                              QStringLiteral("pin"),
                              copyFor(QStringLiteral("Other mail stops showing banners — badges and the list are unaffected"),
                                      QStringLiteral("其它新邮件不再弹横幅，未读角标与列表不受影响")),
                              _rules.codeOnly(), [this](bool on) { setCodeOnly(on); });
    _codeOnly->setObjectName(QStringLiteral("dnd-code-only-switch"));

    auto *inputRow = new QWidget;
    auto *inputLayout = new QHBoxLayout(inputRow);
    inputLayout->setContentsMargins(16, 8, 16, 8);
    _input = new QLineEdit;
    _input->setObjectName(QStringLiteral("dnd-input"));
    _input->setPlaceholderText(copyFor(QStringLiteral("An address (news@shop.com) or a domain (shop.com)"),
                                       QStringLiteral("邮箱地址（news@shop.com）或域名（shop.com）")));
    auto *addButton = makeButton(ButtonVariant::tonal, copyFor(QStringLiteral("Add"), QStringLiteral("添加")),
                                 QStringLiteral("add"));
    addButton->setObjectName(QStringLiteral("dnd-add"));
    inputLayout->addWidget(_input, 1);
    inputLayout->addWidget(addButton);
    // The button and Enter share one slot, so both get the same validation and message.
    connect(addButton, &QPushButton::clicked, this, &DndBlock::add);
    connect(_input, &QLineEdit::returnPressed, this, &DndBlock::add);

    layout->addWidget(new SettingsGroup(SettingsGroupHeader{copyFor(QStringLiteral("Do Not Disturb"), QStringLiteral("免打扰")),
                                                            QStringLiteral("do_not_disturb_on")},
                                        {_codeOnly, inputRow}));
    // The muted entries have a container of their own, so rebuilding them leaves the input field
    // and the switch in place.
    _list = new QWidget;
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_list);
    rebuildList();
}

// Draws the whole list anew from _rules instead of patching single rows, so _rules has to hold the
// new value before this is called.
void DndBlock::rebuildList()
{
    while (QLayoutItem *item = _listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QList<QWidget *> rows;
    if (!_rules.isActive()) {
        rows << new SettingsEmptyState(copyFor(QStringLiteral("No muted senders or domains yet"),
                                               QStringLiteral("还没有静音任何发件人或域名")),
                                       QStringLiteral("notifications_paused"));
    } else {
        const auto row = [this](const QString &entry, const QString &icon) {
            auto *remove = new IconButton(QStringLiteral("close"), copyFor(QStringLiteral("Unmute"), QStringLiteral("取消静音")));
            // The entry is part of the object name, which gives each button its own, such as
            // "dnd-remove-shop.com".
            remove->setObjectName(QStringLiteral("dnd-remove-") + entry);
            // The entry is captured by value: the click comes long after the loop, and apply()
            // replaces the _rules whose strings the loop's reference points into.
            connect(remove, &IconButton::clicked, this, [this, entry] { unmute(entry); });
            return new SettingsTile(entry, icon, {}, remove);
        };
        // Domains come before senders, each group in the order its list holds.
        for (const QString &domain : _rules.mutedDomains())
            rows << row(domain, QStringLiteral("domain"));
        for (const QString &sender : _rules.mutedSenders())
            rows << row(sender, QStringLiteral("person"));
    }
    _listLayout->addWidget(
        new SettingsGroup(SettingsGroupHeader{copyFor(QStringLiteral("Muted"), QStringLiteral("已静音")),
                                              QStringLiteral("notifications_off")},
                          rows));
}

// Blank input is ignored without a message. Input that names nothing, such as "a@", keeps its text
// in the field so the user can correct it.
void DndBlock::add()
{
    const QString text = _input->text().trimmed();
    if (text.isEmpty())
        return;
    if (!DndRules::isValidInput(text)) {
        // The message needs a MessageArea for this widget; when there is none, the input is still
        // refused, just without a notice.
        if (auto *area = MessageArea::of(this))
            area->show(MessageBarRequest{copyFor(QStringLiteral("Enter an email address or a domain"),
                                                 QStringLiteral("请输入邮箱地址或域名"))});
        return;
    }
    // Cleared once the input is known to be valid, including when the entry is already muted and
    // withMuted returns the same rules. The text was copied out above, so "@Shop.com" still
    // reaches withMuted and is stored as "shop.com".
    _input->clear();
    apply(_rules.withMuted(text));
}

void DndBlock::unmute(const QString &entry)
{
    // The entry alone is enough to find its list: a stored sender contains an "@" and a stored
    // domain doesn't, which is how withoutMuted tells them apart.
    apply(_rules.withoutMuted(entry));
}

void DndBlock::setCodeOnly(bool on)
{
    apply(_rules.withCodeOnly(on));
}

// The one path by which an edit takes effect. The preference comes last because writing it can
// throw; by then the screen and the cache agree on the new rules.
void DndBlock::apply(const DndRules &rules)
{
    _rules = rules;
    // Brings the switch in line with _rules for calls that don't start from it, such as
    // setCodeOnly() called from other code.
    _codeOnly->setOn(_rules.codeOnly());
    rebuildList();
    DndRulesCache::set(_rules);
    // The exception is caught here because apply() runs inside Qt signal handlers, and Qt doesn't
    // support exceptions thrown out of a slot. After a failed write the edit lives in memory, and
    // a new DndBlock would start from whatever the preference holds.
    try {
        if (_preferences)
            DndRulesStore(_preferences).write(_rules);
    } catch (const std::exception &error) {
        // The cache and the screen already hold the new rules for this run.
        DebugLog::write(QStringLiteral("免打扰规则写入失败：") + QString::fromUtf8(error.what()));
    }
}

} // namespace tavrin
