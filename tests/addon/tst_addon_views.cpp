// The add-on's settings blocks: do-not-disturb edits reach the cache and the preference at
// once; the proxy switch stores its flag.
#include "dnd/ui/dnd_block.h"
#include "proxy/resource_proxy.h"
#include "proxy/ui/proxy_block.h"
#include "ui/about_brand_card.h"

#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/switch.h"
#include "extension/ui/kit/switch_row.h"
#include "extension/ui/settings_page.h"
#include "extension/ui/settings_tile.h"
#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"

#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using namespace tavrin;

class TestAddonViews : public QObject {
    Q_OBJECT

private slots:
    void init() { QLocale::setDefault(QLocale(QLocale::English)); }

    void dndBlockEdits()
    {
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        QWidget window;
        FakeClock clock;
        auto *area = MessageArea::install(&window, clock);
        auto *block = new DndBlock(prefs, &window);
        window.show();

        block->input()->setText(QStringLiteral("@"));
        block->add();
        QVERIFY(area->current());
        QCOMPARE(area->current()->text(), QStringLiteral("Enter an email address or a domain"));
        QCOMPARE(block->input()->text(), QStringLiteral("@")); // the field keeps what was typed

        block->input()->setText(QStringLiteral(" Foo+news@Shop.COM "));
        QTest::keyClick(block->input(), Qt::Key_Return);
        block->input()->setText(QStringLiteral("@ads.test"));
        block->add();
        QVERIFY(block->input()->text().isEmpty());
        QCOMPARE(DndRulesCache::current().mutedSenders(), QStringList{QStringLiteral("foo@shop.com")});
        QCOMPARE(DndRulesCache::current().mutedDomains(), QStringList{QStringLiteral("ads.test")});
        QVERIFY(prefs->getString(DndRulesStore::kKey)->contains(QStringLiteral("ads.test")));
        QStringList shown;
        for (auto *tile : block->findChildren<SettingsTile *>())
            if (!qobject_cast<SwitchRow *>(tile))
                shown << tile->titleLabel()->text();
        QCOMPARE(shown, (QStringList{QStringLiteral("ads.test"), QStringLiteral("foo@shop.com")}));

        block->unmute(QStringLiteral("ads.test"));
        block->unmute(QStringLiteral("foo@shop.com"));
        QVERIFY(!prefs->contains(DndRulesStore::kKey)); // no rule left: the preference goes
        block->setCodeOnly(true);
        QVERIFY(DndRulesCache::current().codeOnly());
        // A reopened block shows the stored rules.
        DndBlock again(prefs);
        QVERIFY(again.rules().codeOnly());
        DndRulesCache::set({});
    }

    void aboutCard()
    {
        QLocale::setDefault(QLocale(QStringLiteral("zh_TW")));
        AboutBrandCard chinese;
        QCOMPARE(chinese.badge()->text(), QStringLiteral("商业版"));
        QVERIFY(chinese.showsLogo());
        QLocale::setDefault(QLocale(QStringLiteral("ja_JP")));
        AboutBrandCard missing(QStringLiteral(":/no/such/logo.png"));
        QCOMPARE(missing.badge()->text(), QStringLiteral("Commercial"));
        QVERIFY(!missing.showsLogo()); // the premium badge stands in
    }

    void proxyBlockStoresTheFlag()
    {
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        prefs->setBool(ProxySettings::kKey, true);
        ProxySettings::setBackend(prefs);
        ProxyBlock block(QStringLiteral("https://img.proxy.test/"));
        block.show();
        QTRY_VERIFY(block.autoLoadSwitch()->isOn()); // loaded when first shown
        block.autoLoadSwitch()->toggle()->click();
        QTRY_COMPARE(prefs->getBool(ProxySettings::kKey), std::optional<bool>(false));
        QVERIFY(!block.autoLoadSwitch()->isOn());
        QCOMPARE(block.findChild<QLabel *>(QStringLiteral("proxy-address"))->text(), QStringLiteral("https://img.proxy.test/"));
        ProxySettings::setBackend(nullptr);
    }

    // The proxy switch's long subtitle shows in full on a settings page, narrow or wide.
    void proxySubtitleShowsInFull()
    {
        for (const int width : {420, 1100}) {
            SettingsPage page({new ProxyBlock(QStringLiteral("https://img.proxy.test/"))});
            page.resize(width, 700);
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            QLabel *label = page.findChild<SwitchRow *>()->subtitleLabel();
            QTRY_VERIFY2(label->height() >= label->heightForWidth(label->width()),
                         qPrintable(QStringLiteral("%1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
        }
    }
};

QTEST_MAIN(TestAddonViews)
#include "tst_addon_views.moc"
