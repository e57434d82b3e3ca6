/*
 * Builds the settings block for the image proxy and ties its switch to ProxySettings. The
 * constructor draws the switch from the flag in memory, which is false until a load has run; the
 * first show then reads the stored preference and corrects the switch if the two differ. A toggle
 * goes the other way, from the switch to the flag and on to the preference store.
 */
#include "proxy/ui/proxy_block.h"

#include "copy_for.h"
#include "proxy/resource_proxy.h"

#include "extension/ui/kit/switch_row.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_hint.h"
#include "platform/async/task.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace tavrin {

ProxyBlock::ProxyBlock(const QString &proxyBaseAddress, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("proxy-block"));
    // The callback captures `this` and reads _switch only when it runs, because the member has no
    // value yet while the row is being constructed.
    _switch = new SwitchRow(copyFor(QStringLiteral("Load remote images automatically (via Tavrin proxy)"),
                                    QStringLiteral("自动加载外部图片（经 Tavrin 云代理）")),
                            QStringLiteral("image"),
                            copyFor(QStringLiteral("The proxy hides your IP, cookies and referring page from senders. When off, "
                                                   "remote images stay blocked until you tap Load — and loading still goes "
                                                   "through the proxy."),
                                    QStringLiteral("经代理加载后，发件人看不到你的 IP、Cookie 与来源页。关闭时保持默认拦截，"
                                                   "点「启用」后仍会自动走代理。")),
                            ProxySettings::autoLoad(), [this](bool on) {
                                _switch->setOn(on);
                                // Not awaited: setAutoLoad changes the flag before it writes, and
                                // it logs a failed write itself, so there is no outcome to wait
                                // for here.
                                startDetached(ProxySettings::setAutoLoad(on));
                            });
    _switch->setObjectName(QStringLiteral("proxy-auto-load-switch"));

    auto *addressRow = new QWidget;
    auto *addressLayout = new QVBoxLayout(addressRow);
    addressLayout->setContentsMargins(16, 8, 16, 8);
    addressLayout->addWidget(new QLabel(copyFor(QStringLiteral("Proxy address"), QStringLiteral("代理地址"))));
    // Shown exactly as passed in; the block neither checks nor normalizes the address.
    auto *address = new QLabel(proxyBaseAddress);
    address->setObjectName(QStringLiteral("proxy-address"));
    address->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    addressLayout->addWidget(address);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsGroup(
        SettingsGroupHeader{copyFor(QStringLiteral("Resource proxy"), QStringLiteral("外部资源代理")), QStringLiteral("shield")},
        {_switch, addressRow}));
    layout->addWidget(new SettingsHint(copyFor(QStringLiteral("The proxy only forwards images — no scripts, no cookies, no "
                                                              "referrer. Changes take effect the next time you open an email."),
                                               QStringLiteral("代理只转发图片，不执行脚本、不转发 Cookie 与来源页。"
                                                              "设置在下一次打开邮件时生效。")),
                                       QStringLiteral("info")));
}

void ProxyBlock::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_loaded)
        return;
    // Set before the load starts, so hiding and showing the block again does not read the
    // preference a second time.
    _loaded = true;
    QPointer<ProxyBlock> self(this);
    const auto load = [self]() -> QCoro::Task<void> {
        auto loading = ProxySettings::load();
        co_await std::move(loading);
        // With the switch drawn off and a stored preference of true, this makes one setOn(true)
        // call; when both agree the row is left alone.
        if (self && self->_switch->isOn() != ProxySettings::autoLoad())
            self->_switch->setOn(ProxySettings::autoLoad());
    };
    startDetached(load());
}

} // namespace tavrin
