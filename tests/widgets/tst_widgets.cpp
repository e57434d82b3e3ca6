// The widget kit, the settings building blocks and the start-up screens, offscreen.
#include "app.h"
#include "bootstrap/bootstrap_data.h"
#include "core/db/app_database.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/preference_recovery.h"
#include "platform/stores/secure_store.h"
#include "router.h"
#include "platform/async/wait.h"
#include "l10n/app_localizations.h"
#include "providers/settings_providers.h"
#include "core/version/app_version.h"
#include "core/version/app_version_provider.h"
#include "core/version/ui/window_title_host.h"
#include "core/window/window_channel.h"
#include "platform/async/completer.h"
#include "features/startup/ui/bootstrap_gate.h"
#include "features/startup/ui/startup_failure_screen.h"
#include "platform/sqlite/sqlite_error.h"
#include <sqlite3.h>
#include "platform/channel/method_channel.h"
#include "platform/state/provider_scope.h"
#include "platform/ui/engine_view.h"
#include "providers/bootstrap_providers.h"
#include "ui/app_hosts.h"
#include "core/diagnostics/crash_log.h"
#include "core/promo/ui/github_star_card.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/built_hidden.h"
#include "extension/ui/kit/elided_label.h"
#include "extension/ui/kit/measured_label.h"
#include "l10n/ui/localizations_of.h"
#include "platform/diag/debug_log.h"
#include "core/text/ui/email_address_text.h"
#include "core/theme/app_theme.h"
#include <QHBoxLayout>
#include <QLineEdit>
#include "core/theme/theme_mode.h"
#include "core/theme/ui/app_theme_controller.h"
#include "core/theme/ui/window_breakpoints.h"
#include "core/ui/error_card.h"
#include "extension/ui/settings_empty_state.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_hint.h"
#include "extension/ui/settings_note.h"
#include "extension/ui/settings_page.h"
#include "extension/ui/kit/switch_row.h"
#include "extension/ui/settings_section_header.h"
#include "extension/ui/settings_tile.h"
#include "features/startup/ui/bootstrap_error_view.h"
#include "features/startup/ui/splash_view.h"
#include "platform/async/clock.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "support/lettra_test_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// Lets a shown widget tree lay itself out.
void settle(QWidget *w)
{
    // Showing first and draining events gives the widgets their real sizes. The explicit activate
    // then makes the top layout apply anything still marked dirty, and the second drain delivers
    // the resize and show events that this produced. Only the layout of `w` itself is activated,
    // so a test that cares about a nested layout activates that one too.
    w->show();
    drainEvents();
    if (w->layout())
        w->layout()->activate();
    drainEvents();
}

// A plain QWidget has no size hint of its own, so the minimum height together with the fixed
// vertical policy is what gives the block its height, while the width is free to follow the
// column. The block has no parent here; the caller has to put it into something that owns it.
QWidget *block(int height = 40)
{
    auto *w = new QWidget();
    w->setMinimumHeight(height);
    w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return w;
}

// What a label shows, markup interpreted the way the label interprets it.
QString shownText(const QLabel *label)
{
    QTextDocument doc;
    // AutoText is settled with the same Qt::mightBeRichText guess that QLabel makes, so a label
    // left on its default format is read as markup here exactly when it would be drawn as markup.
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich)
        doc.setHtml(label->text());
    else
        doc.setPlainText(label->text());
    // For a rich label this drops the tags and decodes the entities. A test that compares the
    // result with the raw input therefore fails as soon as "<b>x</b>" is treated as bold text,
    // since only "x" would come back.
    return doc.toPlainText();
}

// Every interactive widget below `root` that a screen reader could not name.
QStringList unnamedInteractive(QWidget *root)
{
    QStringList missing;
    // isVisibleTo asks whether the button would be visible if `root` were shown, so the check also
    // works on a root that is not on screen and skips buttons hidden inside it. A name made of
    // blanks counts as missing. The result holds class names, which is what a failing comparison
    // with an empty list prints.
    for (auto *button : root->findChildren<QAbstractButton *>()) {
        if (button->isVisibleTo(root) && button->accessibleName().trimmed().isEmpty())
            missing << QString::fromUtf8(button->metaObject()->className());
    }
    return missing;
}

// A start-up routine whose runs the test finishes by hand: each call waits until the test
// completes it with a result or a failure.
class ScriptedBootstrap {
public:
    // One call of the routine. The suspended coroutine and the `runs` list share it, so the
    // outcome can be written from outside while the coroutine waits, and it lives as long as
    // either still needs it.
    struct Run {
        // The integer carries no meaning; completing it only wakes the coroutine, which then looks
        // at `failure` and `data`.
        Completer<int> release;
        std::shared_ptr<const BootstrapData> data;
        // Empty means success, so a failure has to come with a non-empty message. With an empty
        // one the run would end normally and return whatever `data` holds.
        QString failure;
    };

    // The returned function refers to this object, so the script must outlive every call to it.
    // The tests declare the script before the gate for that reason: locals are destroyed in
    // reverse order and the gate goes first.
    BootstrapGate::Bootstrap routine()
    {
        return [this]() -> QCoro::Task<std::shared_ptr<const BootstrapData>> {
            // `run` is a local of the coroutine and is the only thing touched after the wait. The
            // captured `this` belongs to the lambda object, which may be gone by the time the run
            // is released, as when the gate is destroyed first; so nothing after the co_await may
            // use a capture.
            auto run = std::make_shared<Run>();
            runs.append(run);
            co_await run->release.future();
            if (!run->failure.isEmpty())
                throw std::runtime_error(run->failure.toStdString());
            co_return run->data;
        };
    }
    // `index` counts the calls in the order they were made, starting at 0: after one retry the
    // first run is 0 and the new one is 1. A null `data` is allowed and stands for a run that
    // ended without a result.
    void succeed(int index, std::shared_ptr<const BootstrapData> data)
    {
        // The outcome goes in before the release, because completing may resume the coroutine on
        // the spot. In the other order it could read an empty result.
        runs[index]->data = std::move(data);
        runs[index]->release.complete(1);
    }
    void fail(int index, const QString &message)
    {
        // As in succeed, the message must be in place before the wait ends, otherwise the
        // coroutine would take the path without an exception.
        runs[index]->failure = message;
        runs[index]->release.complete(1);
    }

    // Grows by one with each call of the routine, so its size tells a test how many runs have been
    // started, finished or not.
    QList<std::shared_ptr<Run>> runs;
};

// Builds a fresh result on each call, so two results differ as pointers even with equal content;
// the gate tests depend on that. With `databaseFailed` the stores are the same kind of objects,
// and only the `failure` field is added, which is how a start-up that got through but could not
// use its data is described.
std::shared_ptr<const BootstrapData> startupResult(bool databaseFailed = false)
{
    // Real stores over a temporary folder and memory: the application scope builds the router,
    // which reads the profile list.
    static QTemporaryDir dir;
    // Numbers the files "1.sqlite", "2.sqlite" and so on, so no two results share a database. The
    // folder is static as well and stays until the process ends, which keeps it in place for
    // databases still held when a test returns.
    static int seq = 0;
    auto data = std::make_shared<BootstrapData>();
    // One signal goes to both stores, so both report their changes through the same object.
    auto signal = std::make_shared<SettingsChangeSignal>();
    data->database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("%1.sqlite").arg(++seq)));
    auto secure = std::make_shared<MemorySecureStore>();
    // The lambda holds the store and hands out that same one each time, so what is written through
    // one call can be read back through the next.
    data->tokenStore = std::make_shared<TokenStore>(signal, [secure] { return secure; });
    data->prefsStore = std::make_shared<PrefsStore>(std::make_shared<MemoryPreferenceBackend>(), signal);
    if (databaseFailed)
        data->failure = BootstrapFailure{QStringLiteral("本地数据打不开"),
                                         std::make_exception_ptr(std::runtime_error("unable to open database file"))};
    return data;
}

// A provider that makes a new object each time a scope builds it.
const Provider<std::shared_ptr<int>> probeProvider{"probe", [](Ref &) { return std::make_shared<int>(7); }};

// Records every call on the window channel of `engine`.
QList<MethodCall> *recordWindowCalls(EngineView &engine)
{
    // The list lives on the heap because the handler goes on writing to it after this function
    // returns. It is deleted when `engine` is destroyed, so the returned pointer is good only
    // while the engine exists and must not be deleted by the test.
    auto *calls = new QList<MethodCall>();
    MethodChannel(WindowChannel::channelName(), engine.messenger())
        .setMethodCallHandler([calls](const MethodCall &call) {
            // Kept in the order of arrival, whatever the method name, so an unexpected call shows
            // up in the count as well.
            calls->append(call);
            return MethodResult::success();
        });
    QObject::connect(&engine, &QObject::destroyed, [calls] { delete calls; });
    return calls;
}

// A view holding `content` inside a scope that gives `version`.
QWidget *inVersionScope(QWidget *content, const AppVersion &version)
{
    // The scope is a child of the holder and is attached to it before the content goes in. Adding
    // the content to the layout makes the holder its parent, so the content can find the scope by
    // way of its ancestors, and deleting the holder takes all of it down.
    auto *holder = new QWidget();
    auto *scope = new ProviderScope({appVersionProvider.overrideWithValue(version)}, holder);
    scope->attachTo(holder);
    auto *layout = new QVBoxLayout(holder);
    layout->addWidget(content);
    return holder;
}
} // namespace

// The two enums are used as column types in the data tables below, where values travel inside
// QVariant; the declaration makes them known to Qt's meta-type system.
Q_DECLARE_METATYPE(ThemeMode)
Q_DECLARE_METATYPE(Brightness)

class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and again before each data row. The theme is
    // global to the process and several tests leave a dark one behind, so without the reset the
    // outcome of a test would depend on which ran before it.
    void init() { KitTheme::install(fallbackTheme(Brightness::light)); }

    // --- settings building blocks -------------------------------------------------------

    void settingsPageCentresOnlyWhenWiderThan792_data()
    {
        QTest::addColumn<int>("pageWidth");
        QTest::addColumn<int>("childWidth");
        QTest::addColumn<int>("childX");
        // The limit is the 760-pixel column plus 16 pixels on either side: 760 + 2 * 16 = 792. At
        // exactly that width the page still uses the full width; the column appears one pixel
        // later.
        QTest::newRow("exactly 792: full width") << 792 << 792 << 0;
        // The space left over is 793 - 760 = 33, and half of it rounds down to 16. At 1200 it is
        // 440, which gives 220.
        QTest::newRow("793: centred at 760") << 793 << 760 << 16;
        QTest::newRow("narrow 500: full width") << 500 << 500 << 0;
        QTest::newRow("wide 1200: centred at 760") << 1200 << 760 << 220;
    }
    void settingsPageCentresOnlyWhenWiderThan792()
    {
        QFETCH(int, pageWidth);
        QFETCH(int, childWidth);
        QFETCH(int, childX);
        auto *first = block();
        auto *second = block();
        SettingsPage page({first, second});
        page.resize(pageWidth, 600);
        settle(&page);
        // Both blocks are measured, in page coordinates, so neither an offset that applies to the
        // first child alone nor one added by a container in between goes unnoticed.
        for (QWidget *child : {first, second}) {
            QCOMPARE(child->width(), childWidth);
            QCOMPARE(child->mapTo(&page, QPoint(0, 0)).x(), childX);
        }
        QCOMPARE(page.isCentred(), pageWidth > 792);
        // The inset is applied above the first block.
        QCOMPARE(first->mapTo(&page, QPoint(0, 0)).y(), 8);
    }

    // A wrapped text in the centred column gets the height of all its lines.
    void settingsPageWrapsInTheCentredColumn()
    {
        // A line may break between any two of these Chinese characters, so the text wraps without
        // needing spaces. Sixty of them are meant to be more than one line at 760 pixels, which
        // the last check of this test confirms.
        auto *label = new QLabel(QString(60, QChar(0x4e2d)) + QStringLiteral(" end"));
        label->setWordWrap(true);
        SettingsPage page({label});
        page.resize(1200, 600);
        settle(&page);
        QCOMPARE(label->width(), 760);
        // The label must be at least as tall as its text needs at the width it really got. A
        // height worked out for the full page width of 1200 would be too small, because the text
        // takes fewer lines there.
        QVERIFY(label->height() >= label->heightForWidth(760));
        QVERIFY(label->height() > label->fontMetrics().lineSpacing());
    }

    // A measured label answers every size as a label of the same settings does, measuring again
    // only after something it is measured with changed.
    void measuredLabelSizesFollowWhatTheyAreMeasuredWith()
    {
        const QString text = QString(40, QChar(0x4e2d)) + QStringLiteral(" and a few English words at the end");
        QWidget host;
        auto *box = new QVBoxLayout(&host);
        // The plain QLabel is the reference: both labels get the same text, flags and changes, and
        // whatever QLabel answers is taken as right. Nothing here fixes a size in pixels, so the
        // test does not depend on the installed fonts.
        MeasuredLabel *measured = new MeasuredLabel(text);
        auto *plain = new QLabel(text);
        for (QLabel *label : {static_cast<QLabel *>(measured), plain}) {
            label->setWordWrap(true);
            label->setTextFormat(Qt::PlainText);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            box->addWidget(label);
        }
        host.resize(500, 400);
        host.show();
        settle(&host);
        // The changes add up: each one is applied on top of those before it, so the last row runs
        // with the longer text, the margins, the indent, the minimum size and the style sheet all
        // in force. Inserting or moving a row changes what the later ones test.
        const QList<std::pair<const char *, std::function<void(QLabel *)>>> changes = {
            {"as built", [](QLabel *) {}},
            {"text", [](QLabel *label) { label->setText(label->text() + QStringLiteral(" and more")); }},
            {"font", [](QLabel *label) { QFont font = label->font(); font.setPixelSize(22); label->setFont(font); }},
            {"margins", [](QLabel *label) { label->setContentsMargins(7, 3, 11, 5); }},
            {"indent", [](QLabel *label) { label->setIndent(13); }},
            {"minimum size", [](QLabel *label) { label->setMinimumSize(0, 600); }},
            {"style sheet", [](QLabel *label) { label->setStyleSheet(QStringLiteral("QLabel{padding:9px 4px;font-size:17px;}")); }},
            {"no wrap", [](QLabel *label) { label->setWordWrap(false); }},
        };
        for (const auto &[name, change] : changes) {
            change(measured);
            change(plain);
            settle(&host);
            // One narrow, one medium and one wide width, so that the wrapped text needs different
            // numbers of lines and an answer remembered for one width cannot pass for another.
            for (int width : {120, 333, 480}) {
                QCOMPARE(measured->heightForWidth(width), plain->heightForWidth(width));
                QCOMPARE(measured->sizeHint(), plain->sizeHint());
                QCOMPARE(measured->minimumSizeHint(), plain->minimumSizeHint());
            }
            QCOMPARE(measured->height(), plain->height());
            // Asked again with nothing changed: answered from what was measured.
            const int measurements = measured->measurements();
            for (int width : {120, 333, 480})
                measured->heightForWidth(width);
            measured->sizeHint();
            measured->minimumSizeHint();
            // The name of the change is passed as the message, since this check runs once per
            // entry of the list and would otherwise not tell which change caused the new
            // measuring.
            QVERIFY2(measured->measurements() == measurements, name);
        }
    }

    // Children put into a shown container while it is held hidden show with it; a container that
    // was hidden stays hidden.
    void builtHiddenShowsWhatWasPutInWithItsContainer()
    {
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *shown = new QWidget;
        auto *hidden = new QWidget;
        column->addWidget(shown);
        column->addWidget(hidden);
        new QVBoxLayout(shown);
        new QVBoxLayout(hidden);
        window.show();
        // An explicit hide, made after the window is shown. This is the state that must survive:
        // the helper has to remember that the container was hidden before it took over.
        hidden->hide();
        QVERIFY(shown->isVisible());
        for (QWidget *container : {shown, hidden}) {
            // The guard works by scope. It hides the container when constructed and puts the
            // former state back when destroyed at the end of each pass, so the parts have to be
            // added inside this block.
            const BuiltHidden building(container);
            QVERIFY(!container->isVisible());
            container->layout()->addWidget(new QLabel(QStringLiteral("part")));
        }
        // Checked without processing any events in between: a child that a layout adds to a
        // visible parent is normally shown by a later, queued call, whereas here it has to become
        // visible together with its container.
        QVERIFY(shown->isVisible());
        QVERIFY(shown->findChild<QLabel *>()->isVisible());
        QVERIFY(!hidden->isVisible());
        // isVisible alone would also be false if some ancestor were hidden. isHidden shows that
        // the container itself still carries the hidden mark.
        QVERIFY(hidden->isHidden());
    }

    void settingsPageFollowsResizes()
    {
        auto *child = block();
        SettingsPage page({child});
        // 900 is above the limit of 792 and gives the 760 column; the later 700 is below it and
        // gives the full width. The choice is therefore made anew on each resize and not just when
        // the page is first laid out.
        page.resize(900, 400);
        settle(&page);
        QCOMPARE(child->width(), 760);
        page.resize(700, 400);
        settle(&page);
        QCOMPARE(child->width(), 700);
    }

    // With n children there are n - 1 dividers. The single child is the edge case: it must not get
    // a line above or below it.
    void settingsGroupDividersOnlyBetweenNeighbours_data()
    {
        QTest::addColumn<int>("children");
        QTest::addColumn<int>("dividers");
        QTest::newRow("one child, no divider") << 1 << 0;
        QTest::newRow("two children, one") << 2 << 1;
        QTest::newRow("three children, two") << 3 << 2;
    }
    void settingsGroupDividersOnlyBetweenNeighbours()
    {
        QFETCH(int, children);
        QFETCH(int, dividers);
        QList<QWidget *> blocks;
        for (int i = 0; i < children; ++i)
            blocks << block();
        SettingsGroup group(SettingsGroupHeader{QStringLiteral("账号"), {}, {}, nullptr}, blocks);
        group.resize(500, 400);
        settle(&group);
        QCOMPARE(group.dividerCount(), dividers);
        // Each divider lies strictly between two neighbours: never before the first or after the last.
        const auto found = group.card()->findChildren<Divider *>(QString(), Qt::FindDirectChildrenOnly);
        for (Divider *divider : found) {
            // Together with the count, the two comparisons rule out a line at the top or bottom
            // edge of the card. For a single block the list is empty and the loop has nothing to
            // check.
            QVERIFY(divider->y() > blocks.first()->y());
            QVERIFY(divider->y() < blocks.last()->y());
            QCOMPARE(divider->indent(), 16);
        }
        for (QWidget *b : blocks)
            QCOMPARE(b->width(), group.card()->width() - 2); // full width inside the 1-pixel border
    }

    void settingsGroupHeaderRow()
    {
        // Built from blocks alone, without a header, which must leave out the row altogether and
        // not merely show an empty one.
        SettingsGroup bare({block()});
        QVERIFY(!bare.hasHeaderRow());

        auto *trailing = new QPushButton(QStringLiteral("添加"));
        trailing->setAccessibleName(QStringLiteral("添加"));
        // A header whose one filled field is the trailing view. That alone is enough to create the
        // row, and the missing title must not leave an empty label behind, which the label search
        // below makes sure of.
        SettingsGroup onlyTrailing(SettingsGroupHeader{{}, {}, {}, trailing}, {block()});
        onlyTrailing.resize(500, 300);
        settle(&onlyTrailing);
        QVERIFY(onlyTrailing.hasHeaderRow());
        // An empty flexible space stands before the trailing view: it sits at the right edge.
        const int right = trailing->mapTo(&onlyTrailing, QPoint(trailing->width(), 0)).x();
        // The expected edge is 480: the group is 500 wide, less a side inset of 16 and another 4
        // inside the header. Mapping the point x = width gives the position just past the button's
        // last column, so no extra 1 has to be taken off.
        QCOMPARE(right, 500 - 16 - 4);
        QVERIFY(onlyTrailing.headerRow()->findChildren<QLabel *>().isEmpty());

        // Title and description share the header's inset.
        SettingsGroup described(SettingsGroupHeader{QStringLiteral("新邮件"), QStringLiteral("mail"),
                                                    QStringLiteral("收到新邮件时提醒"), nullptr},
                                {block()});
        described.resize(500, 300);
        settle(&described);
        auto *title = described.findChild<QLabel *>(QStringLiteral("settingsGroupTitle"));
        auto *description = described.findChild<QLabel *>(QStringLiteral("settingsGroupDescription"));
        // The same 16 + 4 as on the right, giving 20. The description starts at the inset itself,
        // while the title is pushed further in by the icon before it.
        QCOMPARE(description->mapTo(&described, QPoint(0, 0)).x(), 16 + 4);
        QVERIFY(title->mapTo(&described, QPoint(0, 0)).x() > 16 + 4); // after the 16-pixel icon and a gap of 6
        QVERIFY(description->y() > title->y());
    }

    // A switch row's long subtitle wraps in full at every page width, also after a resize.
    void switchRowSubtitleWrapsInFull_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 380;
        QTest::newRow("medium") << 640;
        QTest::newRow("centred") << 1100;
    }
    void switchRowSubtitleWrapsInFull()
    {
        QFETCH(int, width);
        const QString subtitle = QStringLiteral(
            "The proxy hides your IP, cookies and referring page from senders. When off, remote images stay blocked "
            "until you tap Load — and loading still goes through the proxy.");
        auto *row = new SwitchRow(QStringLiteral("Load remote images automatically (via Tavrin proxy)"), QStringLiteral("image"),
                                  subtitle, true, [](bool) {});
        SettingsPage page({new SettingsGroup(SettingsGroupHeader{QStringLiteral("Resource proxy")}, {row})});
        // The page is first laid out and exposed at 1100 and then brought to the width of the row.
        // A subtitle height kept from the wide layout would be too small for the narrow one and
        // cut off the last lines, which is the case this test is after.
        page.resize(1100, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.resize(width, 700);
        QLabel *label = row->subtitleLabel();
        // The new height reaches the label through posted layout events, so the condition is
        // polled until it holds. The message gives both numbers and is built from the label's
        // final state.
        QTRY_VERIFY2(label->height() >= label->heightForWidth(label->width()),
                     qPrintable(QStringLiteral("%1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
        // The row has to grow with its label: a label of the right height inside a row that stayed
        // low would still be cut.
        QVERIFY(row->height() >= label->geometry().bottom());
    }

    void settingsTileRunsItsActionOnlyWhenTappable()
    {
        // Counts the runs of the action, so a click or key press that fired twice would show as
        // well as one that did nothing.
        int taps = 0;
        SettingsTile tappable(QStringLiteral("通知"), QStringLiteral("notifications"), QStringLiteral("新邮件提醒"), nullptr,
                              [&] { ++taps; });
        // Built without an action. The tile uses that absence to decide that it takes no focus and
        // answers no click, as the checks at the end show.
        SettingsTile still(QStringLiteral("版本"), QStringLiteral("info"));
        for (SettingsTile *tile : {&tappable, &still}) {
            tile->resize(400, 56);
            settle(tile);
        }
        QTest::mouseClick(&tappable, Qt::LeftButton, {}, QPoint(200, 20));
        QCOMPARE(taps, 1);
        tappable.setFocus();
        QTest::keyClick(&tappable, Qt::Key_Return);
        QCOMPARE(taps, 2);
        QCOMPARE(tappable.accessibleName(), QStringLiteral("通知"));
        QCOMPARE(tappable.focusPolicy(), Qt::StrongFocus);
        QCOMPARE(still.focusPolicy(), Qt::NoFocus);
        // With no action to count, the signal is watched instead. The tile must not even emit
        // clicked, so a listener connected from outside would hear nothing either.
        QSignalSpy clicked(&still, &QAbstractButton::clicked);
        QTest::mouseClick(&still, Qt::LeftButton, {}, QPoint(200, 20));
        QCOMPARE(clicked.count(), 0);
    }

    void settingsTextsAreShownLiterally()
    {
        // Each piece changes under a different kind of handling: the tags would vanish, "&amp;"
        // would turn into "&", the double space and the line break would collapse in HTML, and
        // "%1" would be replaced if the text were used as a format for arg().
        const QString markup = QStringLiteral("<b>x</b> &amp; <i>y</i> %1  two\nlines");
        SettingsHint hint(markup, QStringLiteral("info"));
        SettingsNote note(markup, QStringLiteral("lightbulb"));
        SettingsEmptyState empty(markup, QStringLiteral("inbox"));
        SettingsSectionHeader header(markup);
        SettingsTile tile(markup, QStringLiteral("mail"), markup);
        for (QLabel *label : {hint.label(), note.label(), empty.label(), header.label(), tile.titleLabel(), tile.subtitleLabel()}) {
            // The first check looks at what the user sees, the second at what the kit's own reader
            // gives back. They can differ if the text is escaped twice or not at all, so both must
            // return the input.
            QCOMPARE(shownText(label), markup);
            QCOMPARE(plainTextOf(label), markup);
        }
    }

    // --- error card ---------------------------------------------------------------------

    void errorCardShowsHeadingAndSummary_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("summary");
        // Only the first 400 characters are kept and the ellipsis comes on top of them, so the
        // summary is 401 characters long.
        QTest::newRow("1000 characters on one line: 400 and an ellipsis")
            << QString(1000, QLatin1Char('e')) << QString(400, QLatin1Char('e')) + QStringLiteral("…");
        // Everything from the line break on is dropped, here the stack frame, and the blanks
        // around the remaining line are trimmed. The markup in it stays as ordinary characters.
        QTest::newRow("first line only, trimmed") << QStringLiteral("  Bad state: <b>boom</b>  \n#0 frame") << QStringLiteral("Bad state: <b>boom</b>");
    }
    void errorCardShowsHeadingAndSummary()
    {
        QFETCH(QString, error);
        QFETCH(QString, summary);
        ErrorCard card(error);
        // The heading ends with a line break and the summary follows in the same label. Going
        // through shownText makes the check fail if the label took the error text as markup.
        QCOMPARE(shownText(card.label()), QStringLiteral("⚠ 这一块界面没加载出来 / This section failed to render\n") + summary);
        QVERIFY(card.label()->wordWrap());
        // QFontInfo describes the font that was really matched. Asking the QFont would only repeat
        // what was requested, even if no fixed-pitch font had been found.
        QVERIFY(QFontInfo(card.label()->font()).fixedPitch());
        QCOMPARE(card.label()->font().pixelSize(), 12);
        QCOMPARE(card.label()->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF8A1F1A));
    }

    void guardedBuildRecordsAndShowsTheCard()
    {
        // The log is shared by the whole process. Entries left by an earlier test would spoil the
        // count of exactly one below.
        CrashLog::resetForTesting();
        // The factory throws and the caller still gets a widget: the exception is caught, written
        // to the log under the given name and turned into an error card. The returned pointer
        // belongs to the caller in both outcomes, hence the unique_ptr here and below.
        std::unique_ptr<QWidget> view(
            buildViewGuarded(QStringLiteral("MailDetail"), []() -> QWidget * { throw std::runtime_error("layout exploded"); }));
        auto *card = qobject_cast<ErrorCard *>(view.get());
        QVERIFY(card);
        QVERIFY(shownText(card->label()).endsWith(QStringLiteral("\nlayout exploded")));
        const QStringList pending = CrashLog::pendingEntries();
        QCOMPARE(pending.size(), 1);
        QVERIFY(pending.first().contains(QStringLiteral("] PlumeError @ MailDetail: layout exploded")));
        // A factory that succeeds is returned as it is.
        auto *plain = new QLabel();
        std::unique_ptr<QWidget> ok(buildViewGuarded(QStringLiteral("x"), [plain] { return plain; }));
        // The very same pointer is expected, so no wrapper may be put around a view that was built
        // without trouble.
        QCOMPARE(ok.get(), plain);
    }

    // --- start-up screens ---------------------------------------------------------------

    void splashShowsA28PixelSpinnerCentred()
    {
        SplashView splash;
        splash.resize(800, 600);
        settle(&splash);
        CircularProgress *progress = splash.findChild<CircularProgress *>();
        QVERIFY(progress);
        QCOMPARE(progress->size(), QSize(28, 28));
        QCOMPARE(progress->strokeWidth(), 3.0);
        // Both centres are worked out in whole pixels. For 800 x 600 the centre is (399, 299); the
        // 28-pixel spinner then starts at (386, 286) and ends at (413, 313), whose centre is the
        // same point.
        QCOMPARE(progress->geometry().center(), splash.rect().center());
        QVERIFY(progress->isAnimating());
        splash.hide();
        // Hiding the screen must stop the animation, so that a spinner nobody sees does not keep a
        // timer and repaints going.
        QVERIFY(!progress->isAnimating());
    }

    void bootstrapErrorScreen()
    {
        int retries = 0;
        const QString error = QStringLiteral("PreferenceWriteError: <b>disk</b> full");
        BootstrapErrorView view(error, [&] { ++retries; });
        view.resize(900, 700);
        settle(&view);
        QCOMPARE(view.titleLabel()->text(), QStringLiteral("启动失败"));
        QCOMPARE(view.explanationLabel()->text(), QStringLiteral("初始化过程中出现了未处理的异常，App 无法继续。下面是具体原因。"));
        // The label holds the error as it came, and the plain text format in the next check is
        // what keeps "<b>disk</b>" from being shown as bold.
        QCOMPARE(view.errorLabel()->text(), error);
        QCOMPARE(view.errorLabel()->textFormat(), Qt::PlainText);
        QVERIFY(view.errorLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(QFontInfo(view.errorLabel()->font()).fixedPitch());
        QCOMPARE(view.retryButton()->text(), QStringLiteral("重试"));
        QVERIFY(!view.retryButton()->icon().isNull());
        QVERIFY(view.findChild<IconView *>()->iconName() == QStringLiteral("error_outline"));
        // The title's parent is the content column. On a view of 900 pixels it must stay within
        // the limit and not stretch with the window.
        QVERIFY(view.titleLabel()->parentWidget()->width() <= BootstrapErrorView::maxContentWidth);
        QTest::mouseClick(view.retryButton(), Qt::LeftButton);
        QCOMPARE(retries, 1);
        QCOMPARE(unnamedInteractive(&view), QStringList());
    }

    // --- bootstrap gate and application view ------------------------------------------

    void gateShowsTheSplashWhileTheRunIsGoing()
    {
        ScriptedBootstrap script;
        BootstrapGate gate({script.routine(), {}, {}, nullptr});
        // The gate starts its first run in the constructor, without being shown and without an
        // event loop, so a test can finish run 0 straight away.
        QCOMPARE(script.runs.size(), 1);
        QCOMPARE(gate.state(), BootstrapGate::State::waiting);
        auto *splash = qobject_cast<SplashView *>(gate.currentView());
        QVERIFY(splash);
        QCOMPARE(splash->progress()->size(), QSize(28, 28));
        // The scope is built from the result of a run, so until one arrives there is none and
        // callers have to expect null.
        QVERIFY(!gate.scope());
    }

    void failingRunShowsTheErrorScreenAndRetryKeepsItUntilTheNewRunEnds()
    {
        ScriptedBootstrap script;
        BootstrapGate gate({script.routine(), {}, {}, nullptr});
        gate.resize(800, 600);
        settle(&gate);
        // The state is checked right after this call with no events processed, so the gate must
        // react as soon as the run is released.
        script.fail(0, QStringLiteral("PreferenceWriteError: <i>denied</i>"));
        QCOMPARE(gate.state(), BootstrapGate::State::failed);
        auto *errorView = qobject_cast<BootstrapErrorView *>(gate.currentView());
        QVERIFY(errorView);
        QCOMPARE(errorView->titleLabel()->text(), QStringLiteral("启动失败"));
        QCOMPARE(errorView->errorLabel()->text(), QStringLiteral("PreferenceWriteError: <i>denied</i>"));

        QTest::mouseClick(errorView->retryButton(), Qt::LeftButton);
        QCOMPARE(script.runs.size(), 2);
        drainEvents();
        // The same pointer is expected, not just a screen of the same kind: the view is neither
        // rebuilt nor swapped for the splash while the second run is pending. The state likewise
        // stays at failed until that run ends.
        QCOMPARE(gate.currentView(), errorView); // the error screen stays while the new run goes
        QCOMPARE(gate.state(), BootstrapGate::State::failed);

        const auto data = startupResult();
        script.succeed(1, data);
        QCOMPARE(gate.state(), BootstrapGate::State::application);
        QVERIFY(gate.scope());
        // Compares shared pointers, so the scope has to hand out the very object the run returned
        // and not a copy of it.
        QCOMPARE(gate.scope()->read(bootstrapProvider), data);
        QVERIFY(gate.currentView()->findChild<MailApp *>());
    }

    void databaseFailureStillOpensTheApplication()
    {
        ScriptedBootstrap script;
        int attached = 0;
        BootstrapGate gate({script.routine(), [&](const BootstrapData &) { ++attached; }, {}, nullptr});
        // The run itself succeeds, and the database failure travels inside its result. That is the
        // difference from a routine that throws: the gate goes on to the application, and the
        // router decides what to show.
        script.succeed(0, startupResult(true));
        QCOMPARE(gate.state(), BootstrapGate::State::application);
        QVERIFY(gate.currentView()->findChild<MailApp *>());
        QVERIFY(!gate.currentView()->findChild<BootstrapErrorView *>());
        // The router pins a failed start-up to its page.
        auto *router = gate.currentView()->findChild<RouterView *>();
        QVERIFY(router);
        QCOMPARE(router->router()->location(), QStringLiteral("/startup-failure"));
        const auto data = gate.scope()->read(bootstrapProvider);
        QVERIFY(data->failure);
        // The text is made of the failure's own message, a full-width colon and the what() of the
        // stored exception.
        QCOMPARE(data->failure->toString(), QStringLiteral("本地数据打不开：unable to open database file"));
        // The attach callback runs for a result that carries a failure too, and once for the one
        // application built.
        QCOMPARE(attached, 1);
    }

    // A database found damaged while in use ("malformed" from any operation) is closed and the
    // application goes to the start-up failure screen with that reason; nothing goes on
    // writing to the file.
    void damagedDatabaseInUseLeadsToTheFailureScreen()
    {
        ScriptedBootstrap script;
        BootstrapGate gate({script.routine(), {}, {}, nullptr});
        gate.resize(900, 700);
        settle(&gate);
        const auto data = startupResult();
        script.succeed(0, data);
        QCOMPARE(gate.scope()->read(bootstrapProvider), data);
        auto *router = gate.currentView()->findChild<RouterView *>();
        // The starting point matters: unless the router is somewhere else first, finding it on the
        // failure page later would prove nothing.
        QVERIFY(router->router()->location() != QStringLiteral("/startup-failure"));

        try {
            // No file is really damaged here. An operation throwing the SQLITE_CORRUPT code is
            // enough for the database to treat itself as damaged. The exception still reaches the
            // caller as well, so it is swallowed here, and the reaction is looked for on the gate.
            syncWait(data->database->database().read([](SqliteConnection &) {
                throw SqliteError(SQLITE_CORRUPT, QStringLiteral("database disk image is malformed"));
            }));
        } catch (const SqliteError &) {
        }
        // The gate takes up the damage on its own, through later events, and puts a new result
        // object in place of the old one. Waiting for the pointer to change marks the moment from
        // which the other checks make sense.
        QTRY_VERIFY(gate.data() != data);
        drainEvents();
        const auto failed = gate.scope()->read(bootstrapProvider);
        QVERIFY(failed->failure);
        QVERIFY(failed->failure->toString().startsWith(QStringLiteral("本地数据打不开：database disk image is malformed")));
        // The replacement differs in its failure and keeps the stores: the preferences are the
        // same object, so settings in use before the damage remain in use.
        QCOMPARE(failed->prefsStore, data->prefsStore);
        // Looked up again, because the change of result may have rebuilt the view and the earlier
        // pointer would then refer to a router that is gone.
        router = gate.currentView()->findChild<RouterView *>();
        QTRY_COMPARE(router->router()->location(), QStringLiteral("/startup-failure"));
        auto *screen = gate.currentView()->findChild<StartupFailureScreen *>();
        QVERIFY(screen);
        QTRY_VERIFY(screen->isVisible());
        QCOMPARE(screen->reasonLabel()->text(), failed->failure->toString());
        QVERIFY(screen->clearButton()->isVisible()); // moving the files aside is offered
        // The damaged database is closed; its stand-in never opens the file.
        // The damaged file is refused: the database closed and answers every operation with the
        // failure until a new start-up run.
        QCOMPARE(failed->database, data->database);
        // Opening again must fail as well, with the SQLite error type, so a caller that comes late
        // cannot bring the refused file back into use.
        QVERIFY_THROWS_EXCEPTION(SqliteError, syncWait(data->database->database().open()));
    }

    // An unreadable preferences file is kept aside, and the first application built says so once,
    // naming the copy; settings are not reset without a word.
    void unreadablePreferencesAreNamedOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        {
            // The inner block matters: leaving it destroys the QFile, which closes it and puts the
            // bytes on disk before the backend reads them. The text breaks off inside a key, so it
            // cannot be parsed as JSON.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"tm_locale\": \"en\", \"tm_poll");
        }
        // What was kept aside is remembered once for the whole process, and taking it also clears
        // it. This call throws away a leftover that would otherwise be announced in place of the
        // path expected here.
        PreferenceRecovery::takeKeptAside(); // nothing left over from earlier tests
        auto backend = std::make_shared<JsonFilePreferenceBackend>(path);
        const QString aside = path + QStringLiteral(".corrupt");
        // The copy exists as soon as the constructor returns, before any setting has been read or
        // written.
        QVERIFY(QFile::exists(aside));
        {
            QFile f(aside);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Byte for byte what was written above, so the user can still recover settings from
            // the copy by hand.
            QCOMPARE(f.readAll(), QByteArray("{\"tm_locale\": \"en\", \"tm_poll"));
        }
        // Makes a new result each time over the one shared backend, which is what a retry in the
        // same process looks like. The cast is allowed because startupResult creates the object as
        // non-const. The old signal is passed on, so the token store and the new preferences store
        // still report through the same one.
        const auto withBackend = [&] {
            auto data = std::const_pointer_cast<BootstrapData>(startupResult());
            data->prefsStore = std::make_shared<PrefsStore>(backend, data->prefsStore->signal());
            return std::shared_ptr<const BootstrapData>(data);
        };

        ScriptedBootstrap script;
        BootstrapGate gate({script.routine(), {}, {}, nullptr});
        gate.resize(900, 700);
        settle(&gate);
        script.succeed(0, withBackend());
        auto *app = gate.currentView()->findChild<MailApp *>();
        QVERIFY(app);
        // The message is shown some time after the application is built, hence the polling. The
        // next line relies on it, as it follows current() without a check of its own.
        QTRY_VERIFY(MessageArea::of(app)->current());
        const QString text = MessageArea::of(app)->current()->findChild<QLabel *>()->text();
        QVERIFY2(text.contains(aside), qPrintable(text));

        // A new application over the same store (a retry) does not say it again.
        gate.retry();
        // The retry made a second call of the routine, so this is run 1. Its result is a new
        // object, which makes the gate build a new application and gives it the chance to repeat
        // the message.
        script.succeed(1, withBackend());
        app = gate.currentView()->findChild<MailApp *>();
        drainEvents();
        // Either no bar or one that is not visible is accepted, since a bar on its way out may
        // still be the current one.
        QVERIFY(!MessageArea::of(app)->current() || !MessageArea::of(app)->current()->isVisible());
        // A second damaged file never replaces the first copy.
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("garbage");
        }
        // The name ".corrupt" is already taken by the first copy, so the next free one with a
        // number is used. Overwriting it would lose the only file that still holds the user's real
        // settings.
        JsonFilePreferenceBackend again(path);
        QCOMPARE(PreferenceRecovery::takeKeptAside(), std::optional<QString>(path + QStringLiteral(".corrupt-2")));
        // The first take has emptied the slot, and this is what makes the message appear a single
        // time.
        QVERIFY(!PreferenceRecovery::takeKeptAside());
        QVERIFY(QFile::exists(aside));
    }

    void successfulRetryAfterAFailureBuildsANewScope()
    {
        ScriptedBootstrap script;
        // Collects the address of each result passed to the attach callback, so both the number of
        // calls and the objects could be looked at when a check fails.
        QList<const BootstrapData *> attached;
        BootstrapGate gate({script.routine(), [&](const BootstrapData &d) { attached << &d; }, {}, nullptr});
        const auto first = startupResult(true);
        script.succeed(0, first);
        ProviderScope *firstScope = gate.scope();
        QWidget *firstView = gate.currentView();
        // Held until the comparison further down. While this pointer keeps the first object alive,
        // its address cannot be given to the second one, so different pointers really mean
        // different objects.
        const auto firstProbe = firstScope->read(probeProvider);

        // The failure screen's retry reaches the gate through the scope.
        firstScope->read(bootstrapRetryProvider)();
        QCOMPARE(script.runs.size(), 2);
        QCOMPARE(gate.currentView(), firstView); // the application stays until the run ends
        QCOMPARE(gate.scope(), firstScope);

        const auto second = startupResult(false);
        script.succeed(1, second);
        QVERIFY(gate.scope() != firstScope);
        QVERIFY(gate.currentView() != firstView);
        QCOMPARE(gate.scope()->read(bootstrapProvider), second);
        const auto secondProbe = gate.scope()->read(probeProvider);
        // The probe provider makes a new object per scope, so a different pointer shows that the
        // new scope shares no provider state with the old one.
        QVERIFY(secondProbe != firstProbe);
        QCOMPARE(attached.size(), 2);
        drainEvents();
        // Carries out deletions queued with deleteLater, which ordinary event processing outside a
        // running loop can leave waiting. The first view and scope are really gone before the last
        // part begins, and firstScope and firstView must not be used after this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The same result object again changes nothing.
        ProviderScope *secondScope = gate.scope();
        gate.retry();
        // Run 2 returns the object that is already in place. The gate compares by identity, so the
        // scope stays and the attach callback is not called a third time.
        script.succeed(2, second);
        QCOMPARE(gate.scope(), secondScope);
        QCOMPARE(attached.size(), 2);
    }

    void anOvertakenRunIsIgnored()
    {
        ScriptedBootstrap script;
        BootstrapGate gate({script.routine(), {}, {}, nullptr});
        // Run 0 is still pending when this starts run 1. From here on only the newest run counts,
        // whatever the order in which the two end.
        gate.retry();
        QCOMPARE(script.runs.size(), 2);
        const auto newer = startupResult();
        script.succeed(1, newer);
        // The older run ends last, and with a failure. If the gate took it up, the working
        // application would be replaced by the error screen.
        script.fail(0, QStringLiteral("late failure"));
        QCOMPARE(gate.state(), BootstrapGate::State::application);
        QCOMPARE(gate.scope()->read(bootstrapProvider), newer);
    }

    void aRunEndingAfterTheGateIsGoneDoesNothing()
    {
        ScriptedBootstrap script;
        auto gate = std::make_unique<BootstrapGate>(BootstrapGate::Options{script.routine(), {}, {}, nullptr});
        // Destroys the gate and the routine it holds while run 0 is suspended. The shared Run in
        // the script keeps the wait alive, so it can still be completed on the next line.
        gate.reset();
        script.succeed(0, startupResult());
        drainEvents();
        // There is no state left to look at, so the test passes by getting through the resumed run
        // without touching the destroyed gate and without a further run being started.
        QCOMPARE(script.runs.size(), 1);
    }

    void mailAppFollowsTheThemeAndLanguagePreferences()
    {
        ScriptedBootstrap script;
        BootstrapGate gate({script.routine(), {}, {}, nullptr});
        script.succeed(0, startupResult());
        auto *scope = gate.scope();
        auto *app = gate.currentView()->findChild<MailApp *>();
        QVERIFY(app);
        // set() returns a task that finishes once the value is stored; syncWait runs it to its
        // end, so the preference is written before the flush below.
        syncWait(scope->read(themeModeProvider.notifier)->set(ThemeMode::dark));
        syncWait(scope->read(localeProvider.notifier)->set(QStringLiteral("en")));
        // Passes the pending provider changes on to their listeners. Without it the application
        // might not have seen the new mode and language when the next line looks.
        scope->flush();
        QCOMPARE(AppThemeController::instance()->mode(), ThemeMode::dark);
        QCOMPARE(localizationsOf(app).localeName(), QStringLiteral("en"));
        syncWait(scope->read(localeProvider.notifier)->set(QStringLiteral("zh")));
        // Going back shows that the change works in both directions and also leaves the theme
        // controller, a single object for the whole process, on the system mode for the tests that
        // follow.
        syncWait(scope->read(themeModeProvider.notifier)->set(ThemeMode::system));
        scope->flush();
        QCOMPARE(localizationsOf(app).localeName(), QStringLiteral("zh"));
        QCOMPARE(AppThemeController::instance()->mode(), ThemeMode::system);
    }

    void aRunWithoutResultIsAFailure()
    {
        ScriptedBootstrap script;
        BootstrapGate gate({script.routine(), {}, {}, nullptr});
        // The routine ends without an exception but returns null. There is nothing to build a
        // scope from, so the gate must treat this like a thrown error and not open the
        // application.
        script.succeed(0, nullptr);
        QCOMPARE(gate.state(), BootstrapGate::State::failed);
    }

    void mailAppWrapsTheScreenInTheHostsInOrder()
    {
        MailApp app(nullptr);
        QStringList chain;
        QWidget *w = app.hosts();
        // Walks from the outermost host inwards, one child at a time, and stops at the first
        // widget that is not a host. `w` is then the innermost content, which is compared with the
        // screen after the loop.
        while (auto *host = qobject_cast<PassThroughHost *>(w)) {
            chain << QString::fromLatin1(host->metaObject()->className());
            w = host->child();
        }
        // The list runs from the outside in. A host that is added, dropped or moved changes it, so
        // a deliberate change of the nesting has to be made here as well.
        QCOMPARE(chain, (QStringList{"IconBadgeHost", "WindowTitleHost", "UpdateHost", "MailShortcutHost",
                                     "ExternalLinkHost", "NotificationHost"}));
        QCOMPARE(w, app.screen());
        QCOMPARE(app.screen()->size(), QSize(0, 0)); // no route table yet: an empty view
        QVERIFY(!app.backdrop());
        QVERIFY(MessageArea::of(app.screen()));
    }

    void backdropStandsBehindTheHostsAndIgnoresInput()
    {
        auto *hosts = new QWidget();
        QWidget *none = nullptr;
        // An empty builder means no backdrop: the hosts come back unwrapped and the out pointer is
        // left at null. That also makes it possible to use the same hosts again in the second
        // half.
        QCOMPARE(MailApp::withBackdrop(hosts, ViewBuilder(), &none), hosts);
        QVERIFY(!none);

        QWidget *back = nullptr;
        // With a builder the result is a new widget that has the backdrop and the hosts as direct
        // children. Owning the stack is therefore enough to free all three.
        std::unique_ptr<QWidget> stack(MailApp::withBackdrop(hosts, [](QWidget *parent) { return new QLabel(parent); }, &back));
        QVERIFY(stack.get() != hosts);
        QVERIFY(back);
        // Lets mouse events pass through the backdrop, so it cannot take a click away from
        // anything it shares the area with.
        QVERIFY(back->testAttribute(Qt::WA_TransparentForMouseEvents));
        stack->resize(400, 300);
        settle(stack.get());
        QCOMPARE(back->geometry(), stack->rect());
        QCOMPARE(hosts->geometry(), stack->rect());
        // The hosts are drawn over the backdrop.
        const auto children = stack->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        // Qt keeps siblings in stacking order, and a later child is drawn over an earlier one. The
        // position in the list therefore tells which of the two is on top.
        QVERIFY(children.indexOf(back) < children.indexOf(hosts));
    }

    // --- window title -------------------------------------------------------------------

    void windowTitleIsSentOnceAfterTheFirstFrame_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("build");
        QTest::addColumn<QStringList>("titles");
        // The title is the fixed name, "v", the version and then "+" with the build number:
        // "0.1.15" and 428 give "v0.1.15+428". A build of 0 leaves out the plus part, and a
        // version that is empty or blank sends nothing, whatever the build.
        QTest::newRow("0.1.15+428") << QStringLiteral("0.1.15") << 428 << QStringList{QStringLiteral("Tavrin Mail v0.1.15+428")};
        QTest::newRow("build 0: no +0") << QStringLiteral("0.1.15") << 0 << QStringList{QStringLiteral("Tavrin Mail v0.1.15")};
        QTest::newRow("empty version: nothing sent") << QString() << 428 << QStringList{};
        QTest::newRow("blank version: nothing sent") << QStringLiteral("  ") << 428 << QStringList{};
    }
    void windowTitleIsSentOnceAfterTheFirstFrame()
    {
        QFETCH(QString, version);
        QFETCH(int, build);
        QFETCH(QStringList, titles);
        EngineView engine;
        QList<MethodCall> *calls = recordWindowCalls(engine);
        auto *host = new WindowTitleHost(new QLabel(QStringLiteral("screen")), &engine);
        engine.setRootView(inVersionScope(host, AppVersion(version, build, {}, std::nullopt, QStringLiteral("pro"))));
        QVERIFY(!engine.hasRenderedFirstFrame());
        QVERIFY(calls->isEmpty()); // nothing before the first frame
        // The first frame and the call that follows it may need separate rounds of events, so two
        // are run before looking.
        drainEvents();
        drainEvents();
        QVERIFY(engine.hasRenderedFirstFrame());
        QStringList sent;
        for (const MethodCall &call : *calls) {
            QCOMPARE(call.method, QStringLiteral("setWindowTitle"));
            sent << call.argumentMap().value(QStringLiteral("title")).toString();
        }
        QCOMPARE(sent, titles);
        // Later frames send nothing more.
        engine.resize(500, 400);
        engine.show();
        drainEvents();
        QCOMPARE(calls->size(), titles.size());
    }

    void aHostCreatedAfterTheFirstFrameSendsAgain()
    {
        EngineView engine;
        QList<MethodCall> *calls = recordWindowCalls(engine);
        // Lets the engine get its first frame over with a plain label, so the host created next
        // cannot be waiting for that frame.
        engine.setRootView(new QLabel());
        drainEvents();
        QVERIFY(engine.hasRenderedFirstFrame());
        const AppVersion version(QStringLiteral("0.1.15"), 428, {}, std::nullopt, QStringLiteral("pro"));
        engine.setRootView(inVersionScope(new WindowTitleHost(new QLabel(), &engine), version));
        // Even with the first frame long past, the host does not call out while it is being put in
        // place. The title goes out in the following rounds of events.
        QVERIFY(calls->isEmpty());
        drainEvents();
        drainEvents();
        QCOMPARE(calls->size(), 1);
    }

    void windowTitleCallFailureIsSwallowed()
    {
        EngineView engine;
        MethodChannel(WindowChannel::channelName(), engine.messenger())
            .setMethodCallHandler([](const MethodCall &) -> MethodResult { throw std::runtime_error("host gone"); });
        auto *host = new WindowTitleHost(new QLabel(), &engine);
        engine.setRootView(inVersionScope(host, AppVersion(QStringLiteral("1.0.0"), 1, {}, std::nullopt, {})));
        drainEvents();
        drainEvents();
        // The title counts as sent although the call failed, so the host does not try again with
        // later frames.
        QVERIFY(host->titleSent());
    }

    // --- e-mail address text ------------------------------------------------------------

    void emailAddressTextShowsNamesLiterally_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("fragments"); // text runs, emphasised ones marked with *
        // The part before the "@" is the emphasised one. The address is found inside the angle
        // brackets, so the run before it ends with "<" and the run after it begins with "@" and
        // keeps the closing ">".
        QTest::newRow("markup in a name stays text")
            << QStringLiteral("<b>x</b> <ann@example.com>")
            << QStringList{QStringLiteral("<b>x</b> <"), QStringLiteral("*ann"), QStringLiteral("@example.com>")};
        QTest::newRow("no address: one plain run") << QStringLiteral("Team & friends") << QStringList{QStringLiteral("Team & friends")};
        QTest::newRow("address first") << QStringLiteral("bob@x.org, <i>") << QStringList{QStringLiteral("*bob"), QStringLiteral("@x.org, <i>")};
        QTest::newRow("entities stay text") << QStringLiteral("&lt;script&gt;") << QStringList{QStringLiteral("&lt;script&gt;")};
    }
    void emailAddressTextShowsNamesLiterally()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, fragments);
        EmailAddressText label(text, TextStyle::bodyMedium, QFont::Bold);
        QTextDocument doc;
        // The label's text is HTML made from the name, so it is parsed once and compared with the
        // input. An unescaped "<b>" or an "&lt;" that was passed on as it is would come out
        // different.
        doc.setHtml(label.text());
        QCOMPARE(doc.toPlainText(), text);
        QStringList seen;
        // Neighbouring characters with the same format form one fragment, so a text without an
        // address gives a single run. Only the first block is walked, which is enough for texts
        // without a line break.
        for (auto it = doc.firstBlock().begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            seen << (f.charFormat().fontWeight() >= QFont::Bold ? QStringLiteral("*") : QString()) + f.text();
        }
        QCOMPARE(seen, fragments);
        QCOMPARE(label.accessibleName(), text);
        // The label takes no part in selection or links, so nothing in a sender's name can be
        // clicked as one.
        QCOMPARE(label.textInteractionFlags(), Qt::NoTextInteraction);
    }

    void emailAddressTextElidesToOneLine()
    {
        const QString text = QStringLiteral("A very long display name <someone.with.a.long.address@example.com>");
        EmailAddressText label(text, TextStyle::bodyMedium, QFont::DemiBold, 1, Qt::ElideRight);
        label.resize(160, 30);
        settle(&label);
        QTextDocument doc;
        doc.setHtml(label.text());
        // The cut text is still HTML, so it is decoded first. Looking for the ellipsis and for a
        // smaller length shows that the text was really shortened and not merely clipped by the
        // widget's edge.
        QVERIFY(doc.toPlainText().endsWith(QStringLiteral("…")));
        QVERIFY(doc.toPlainText().size() < text.size());
        // The complete text is kept beside the shortened one, so a later, wider layout can show it
        // again.
        QCOMPARE(label.fullText(), text);

        // Beside a stretch, a layout with room to spare gives the whole text back: the hint
        // follows the full text, not the cut one shown a moment ago.
        QWidget row;
        auto *layout = new QHBoxLayout(&row);
        auto *address = new EmailAddressText(QStringLiteral("sender@example.com"), TextStyle::bodySmall, 700, 1,
                                             Qt::ElideRight, &row);
        layout->addWidget(address);
        // The stretch takes all the room the label does not ask for. If the label's hint came from
        // its shortened text, the layout would keep it that narrow for good, however wide the row.
        layout->addStretch(1);
        row.resize(600, 40);
        settle(&row);
        QTextDocument shown;
        shown.setHtml(address->text());
        QCOMPARE(shown.toPlainText(), QStringLiteral("sender@example.com"));
    }

    void windowBreakpoints_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("panes");
        QTest::addColumn<bool>("compact");
        QTest::newRow("exactly 1024: two panes") << 1024 << true << false;
        QTest::newRow("1023: one pane") << 1023 << false << false;
        QTest::newRow("exactly 600: not compact") << 600 << false << false;
        QTest::newRow("599: compact") << 599 << false << true;
    }
    void windowBreakpoints()
    {
        QFETCH(int, width);
        QFETCH(bool, panes);
        QFETCH(bool, compact);
        QWidget window;
        // Starts at 800, between the two limits of 600 and 1024, where neither flag is set. Each
        // row then either crosses one limit or none.
        window.resize(800, 600);
        // The widget being followed sits in no layout, so its own size does not change with the
        // window. A right answer can thus only come from the width of the window around it.
        auto *inner = new QWidget(&window);
        WindowBreakpoints breakpoints(inner);
        settle(&window);
        // Created after the window has settled, so announcements made while it was first shown are
        // not counted.
        QSignalSpy changed(&breakpoints, &WindowBreakpoints::changed);
        window.resize(width, 600);
        QCOMPARE(breakpoints.panes(), panes);
        QCOMPARE(breakpoints.compact(), compact);
        QCOMPARE(WindowBreakpoints::panesOf(inner), panes);
        // From 800 to 1024 or to 599 crosses a limit and gives one signal. Going to 1023 or 600
        // stays in the middle range and gives none, though the width did change.
        QCOMPARE(changed.count(), (panes || compact) ? 1 : 0); // only a crossed threshold announces
    }

    // --- GitHub star card -----------------------------------------------------------------

    void githubCardRowOrColumnByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("row");
        QTest::newRow("360: one row") << 360 << true;
        QTest::newRow("359: button below") << 359 << false;
        QTest::newRow("wide: one row") << 700 << true;
    }
    void githubCardRowOrColumnByWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, row);
        QWidget frame;
        // The language is set on the frame before the card is created inside it, so the card
        // builds its texts in Chinese and the button's caption can be compared.
        setActiveLanguage(&frame, QStringLiteral("zh"));
        auto *card = new GithubStarCard([] {}, &frame);
        card->setGeometry(0, 0, width, 120);
        settle(&frame);
        // settle activates only the frame's own layout, and the frame has none because the card is
        // placed by hand. The card's layout is therefore brought up to date here, before positions
        // are read.
        card->layout()->activate();
        QCOMPARE(card->isRow(), row);
        QCOMPARE(card->button()->text(), QStringLiteral("去 GitHub 点个 Star"));
        QCOMPARE(card->addressLabel()->fullText(), GithubRepo::displayAddress());
        QVERIFY(!GithubRepo::displayAddress().startsWith(QStringLiteral("https://")));
        // Both rectangles are compared directly, which tells the two arrangements apart without
        // fixing any distance: beside the address in a row, beneath it in a column.
        const QRect button = card->button()->geometry();
        const QRect address = card->addressLabel()->geometry();
        if (row)
            QVERIFY(button.left() > address.right());
        else
            QVERIFY(button.top() > address.bottom());
        QCOMPARE(unnamedInteractive(card), QStringList());
    }

    void githubCardRunsItsActionFromCardAndButton()
    {
        int taps = 0;
        GithubStarCard card([&] { ++taps; });
        card.resize(420, 60);
        settle(&card);
        // A point near the corner, well away from the button, so it is the card itself that
        // answers.
        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(4, 4));
        QCOMPARE(taps, 1);
        QTest::mouseClick(card.button(), Qt::LeftButton);
        // One more and not two: the click on the button must not also count as a click on the card
        // around it.
        QCOMPARE(taps, 2);
    }

    void openingTheRepositoryReportsAFailure_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("outcome"); // 0 opened, 1 refused, 2 threw
        QTest::addColumn<QString>("message");
        QTest::newRow("opened: nothing shown") << QStringLiteral("en") << 0 << QString();
        QTest::newRow("refused, English") << QStringLiteral("en") << 1 << QStringLiteral("Couldn't open the GitHub page");
        QTest::newRow("refused, Chinese") << QStringLiteral("zh") << 1 << QStringLiteral("打不开 GitHub 页面");
        QTest::newRow("threw: logged and shown") << QStringLiteral("zh") << 2 << QStringLiteral("打不开 GitHub 页面");
    }
    void openingTheRepositoryReportsAFailure()
    {
        QFETCH(QString, language);
        QFETCH(int, outcome);
        QFETCH(QString, message);
        // Time moves only when the test advances it, so the hiding of the message can be checked
        // without waiting.
        FakeClock clock;
        QWidget window;
        window.resize(600, 400);
        setActiveLanguage(&window, language);
        MessageArea *area = MessageArea::install(&window, clock);
        // Created before the window is shown and so shown along with it. That is needed, because a
        // context that is not visible gets no message, as the next test shows.
        auto *context = new QWidget(&window);
        settle(&window);
        DebugLogCapture log;
        QList<QUrl> opened;
        // The opener is passed in, so no browser is started. Its result decides the path: true for
        // opened, false for refused, and an exception is handled as a refusal that is also logged.
        openGithubRepo(context, [&](const QUrl &url) {
            opened << url;
            if (outcome == 2)
                throw std::runtime_error("no browser");
            return outcome == 0;
        });
        QCOMPARE(opened, QList<QUrl>{GithubRepo::url()});
        // An empty string stands for no message at all, which lets the row with outcome 0 share
        // the comparison with the others.
        QCOMPARE(area->current() ? area->current()->text() : QString(), message);
        // The log entry is expected only for the exception, with the address and the what() text.
        // A plain refusal has no reason worth recording and must leave no such entry.
        QCOMPARE(log.contains(QStringLiteral("打不开仓库页 ") + GithubRepo::url().toString() + QStringLiteral("：no browser")),
                 outcome == 2);
        if (area->current()) {
            clock.advance(4000); // a short message that does not persist
            QVERIFY(!area->current());
        }
    }

    void openingTheRepositoryFromAGoneViewShowsNothing()
    {
        FakeClock clock;
        QWidget window;
        MessageArea *area = MessageArea::install(&window, clock);
        auto *context = new QWidget(&window); // never shown
        // The opener refuses, so there would be something to report, but the window has never been
        // shown and the context is not visible. The call has to drop the message.
        openGithubRepo(context, [](const QUrl &) { return false; });
        QVERIFY(!area->current());
        QWidget lonely; // no message area at all
        lonely.show();
        // There is nothing to compare here: the call must simply return when no message area can
        // be found from the widget.
        openGithubRepo(&lonely, [](const QUrl &) { return false; });
    }

    // --- kit ----------------------------------------------------------------------------

    void iconNamesResolveToGlyphs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("codepoint");
        QTest::newRow("dash form") << QStringLiteral("error-outline") << 0xe001u;
        // Dashes and underscores name the same icon, so either spelling must lead to the same code
        // point. A name that is not known gives 0, which is why a caller can test the result
        // before drawing.
        QTest::newRow("underscore form") << QStringLiteral("error_outline") << 0xe001u;
        QTest::newRow("refresh") << QStringLiteral("refresh") << 0xe5d5u;
        QTest::newRow("unknown") << QStringLiteral("no-such-icon") << 0u;
    }
    void iconNamesResolveToGlyphs()
    {
        QFETCH(QString, name);
        QFETCH(uint, codepoint);
        QVERIFY(Icons::isAvailable());
        QCOMPARE(uint(Icons::codepoint(name)), codepoint);
    }

    void iconPixmapIsDrawnInTheColour()
    {
        const QImage image = Icons::pixmap(QStringLiteral("refresh"), 24, Qt::red).toImage();
        bool painted = false;
        for (int y = 0; y < image.height() && !painted; ++y)
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) > 200 && qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 50;
        QVERIFY(painted);
        const QImage unknown = Icons::pixmap(QStringLiteral("no-such-icon"), 24, Qt::red).toImage();
        // An unknown name gives an image with nothing drawn in it, here checked at one point in
        // the middle, rather than a replacement box.
        QCOMPARE(qAlpha(unknown.pixel(12, 12)), 0);
    }

    void escapeRichText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("markup") << QStringLiteral("<b>x</b>") << QStringLiteral("&lt;b&gt;x&lt;/b&gt;");
        QTest::newRow("ampersand and quotes") << QStringLiteral("a & \"b\"") << QStringLiteral("a &amp; &quot;b&quot;");
        // A Windows line break gives one "<br>" and not two, so "\r\n" has to be treated as a unit
        // or the "\r" removed.
        QTest::newRow("line breaks") << QStringLiteral("a\nb\r\nc") << QStringLiteral("a<br>b<br>c");
        QTest::newRow("script") << QStringLiteral("<script>x()</script>") << QStringLiteral("&lt;script&gt;x()&lt;/script&gt;");
    }
    void escapeRichText()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        // The leading "::" is needed: inside the class the plain name means this test slot, which
        // hides the global function.
        QCOMPARE(::escapeRichText(text), escaped);
    }

    void buttonsCarryTheirNames()
    {
        QWidget box;
        auto *filled = makeButton(ButtonVariant::filled, QStringLiteral("发送"), QStringLiteral("send"), &box);
        auto *plain = makeButton(ButtonVariant::text, QStringLiteral("取消"), {}, &box);
        // This kind of button shows no text, so the name it is given has to serve both as the tool
        // tip and as what a screen reader says.
        auto *icon = new IconButton(QStringLiteral("refresh"), QStringLiteral("刷新"), ColorRole::primary, 24, &box);
        QCOMPARE(filled->accessibleName(), QStringLiteral("发送"));
        QCOMPARE(filled->property("kitButton").toString(), QStringLiteral("filled"));
        QVERIFY(!filled->icon().isNull());
        // An empty icon name means no icon, not an empty picture that would still take up room
        // beside the caption.
        QVERIFY(plain->icon().isNull());
        QCOMPARE(icon->accessibleName(), QStringLiteral("刷新"));
        QCOMPARE(icon->toolTip(), QStringLiteral("刷新"));
        QVERIFY(!icon->icon().isNull());
        QCOMPARE(unnamedInteractive(&box), QStringList());
    }

    void messageBarShowsOneAtATimeAndHidesOnTheClock()
    {
        FakeClock clock;
        QWidget window;
        window.resize(800, 600);
        auto *child = new QWidget(&window);
        MessageArea *area = MessageArea::install(&window, clock);
        // Installing again on the same window returns the area already there. Two areas would each
        // show a bar of their own and break the rule of one at a time.
        QCOMPARE(MessageArea::install(&window, clock), area);
        QCOMPARE(MessageArea::of(child), area);
        QCOMPARE(MessageArea::of(new QWidget()), nullptr);
        settle(&window);

        area->show({QStringLiteral("已保存"), std::nullopt, 4000});
        QVERIFY(area->current());
        QCOMPARE(area->current()->text(), QStringLiteral("已保存"));
        // Floating at the bottom edge, centred.
        const QRect bar = area->current()->geometry();
        // QRect::bottom is the last row inside the rectangle, y + height - 1. With a margin of 16
        // below the bar in a window 600 high this is 583.
        QCOMPARE(bar.bottom(), 600 - 16 - 1);
        QCOMPARE(bar.center().x(), window.rect().center().x());

        clock.advance(2000);
        // Replaces the first bar at 2000, halfway through its time. The new one has its own 4000
        // and is due at 6000.
        area->show({QStringLiteral("<b>第二条</b>"), std::nullopt, 4000});
        drainEvents();
        const auto bars = window.findChildren<MessageBar *>();
        QCOMPARE(std::count_if(bars.begin(), bars.end(), [](MessageBar *b) { return b->isVisible(); }), 1);
        QCOMPARE(area->current()->text(), QStringLiteral("<b>第二条</b>"));
        // This brings the clock to 5999, past the 4000 at which the first message was due. The bar
        // is still there, so the first timer must have been cancelled and not left to hide its
        // successor; the next single step reaches 6000.
        clock.advance(3999);
        QVERIFY(area->current());
        clock.advance(1);
        QVERIFY(!area->current());
        // Nothing may be left waiting on the clock once the bar is gone, neither from the first
        // message nor from the second.
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void messageBarActionRunsAndHides()
    {
        FakeClock clock;
        QWidget window;
        window.resize(600, 400);
        MessageArea *area = MessageArea::install(&window, clock);
        settle(&window);
        int undone = 0;
        area->show({QStringLiteral("已删除"), MessageBarAction{QStringLiteral("撤销"), [&] { ++undone; }}, 4000});
        QPushButton *action = area->current()->actionButton();
        QVERIFY(action);
        QCOMPARE(action->accessibleName(), QStringLiteral("撤销"));
        QTest::mouseClick(action, Qt::LeftButton);
        QCOMPARE(undone, 1);
        QVERIFY(!area->current());
        // The click closes the bar before its time, so the timer has to be cancelled with it. Left
        // alone, it could later hide a message shown in the meantime.
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void themeFollowsModeAndSystem_data()
    {
        QTest::addColumn<ThemeMode>("mode");
        QTest::addColumn<Brightness>("system");
        QTest::addColumn<Brightness>("expected");
        QTest::newRow("system light") << ThemeMode::system << Brightness::light << Brightness::light;
        QTest::newRow("system dark") << ThemeMode::system << Brightness::dark << Brightness::dark;
        QTest::newRow("light despite a dark system") << ThemeMode::light << Brightness::dark << Brightness::light;
        QTest::newRow("dark despite a light system") << ThemeMode::dark << Brightness::light << Brightness::dark;
    }
    void themeFollowsModeAndSystem()
    {
        QFETCH(ThemeMode, mode);
        QFETCH(Brightness, system);
        QFETCH(Brightness, expected);
        auto *controller = AppThemeController::instance();
        controller->setTransitionDuration(0); // the fade is tested with the theme packs
        controller->setThemes(AppTheme::light(), AppTheme::dark());
        // The captured copy stands in for the platform's setting, so the outcome does not depend
        // on how the machine running the test is set up.
        controller->setSystemBrightnessSource([system] { return system; });
        controller->setMode(mode);
        const ThemeData want = expected == Brightness::dark ? AppTheme::dark() : AppTheme::light();
        QCOMPARE(KitTheme::theme().brightness(), expected);
        // The brightness alone would also fit some other theme of the same kind. Comparing the
        // whole theme, and then the palette's window colour, shows that it is the one given to the
        // controller and that it has reached the application.
        QVERIFY(KitTheme::theme() == want);
        QCOMPARE(QApplication::palette().color(QPalette::Window), want.color(ColorRole::surface));
        // The controller is shared by all tests, so the mode and the source are put back before
        // leaving.
        controller->setMode(ThemeMode::system);
        controller->setSystemBrightnessSource({});
    }

    void themeFollowsAChangeOfTheSystem()
    {
        auto *controller = AppThemeController::instance();
        Brightness system = Brightness::light;
        // Captured by reference, so that changing the local variable later is seen by the
        // controller. The source must therefore be removed before this function returns.
        controller->setSystemBrightnessSource([&system] { return system; });
        controller->setMode(ThemeMode::system);
        QCOMPARE(KitTheme::theme().brightness(), Brightness::light);
        system = Brightness::dark;
        QEvent themeChange(QEvent::ThemeChange);
        // Changing the variable alone has no effect. The controller asks its source again when the
        // application receives this event, which is how Qt announces a change of the system theme.
        QCoreApplication::sendEvent(qApp, &themeChange);
        QCOMPARE(KitTheme::theme().brightness(), Brightness::dark);
        // A fixed mode ignores the system.
        controller->setMode(ThemeMode::light);
        system = Brightness::dark;
        QCoreApplication::sendEvent(qApp, &themeChange);
        QCOMPARE(KitTheme::theme().brightness(), Brightness::light);
        controller->setMode(ThemeMode::system);
        // Required and not just tidy: the source refers to the local `system`, and a later theme
        // change would read it after it is gone.
        controller->setSystemBrightnessSource({});
    }

    void themeModeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<ThemeMode>("mode");
        QTest::newRow("system") << QStringLiteral("system") << ThemeMode::system;
        QTest::newRow("light") << QStringLiteral("light") << ThemeMode::light;
        QTest::newRow("dark") << QStringLiteral("dark") << ThemeMode::dark;
        // Names are matched with their case, so "Dark" is as unknown as any other text and falls
        // back to the system mode.
        QTest::newRow("unknown text gives system") << QStringLiteral("Dark") << ThemeMode::system;
        QTest::newRow("empty gives system") << QString() << ThemeMode::system;
    }
    void themeModeNames()
    {
        QFETCH(QString, name);
        QFETCH(ThemeMode, mode);
        QCOMPARE(themeModeFromName(name), mode);
        // The way back is checked only for names in their proper form. "Dark" and the empty text
        // both lead to the system mode, whose name is "system", so they cannot return to
        // themselves.
        if (!name.isEmpty() && name == name.toLower())
            QCOMPARE(themeModeName(mode), name);
    }

    // A change of theme keeps the application sheet and reaches what it drew: a shown input's
    // outline, an input shown only later, a kit button's fill and a bound colour.
    void themeChangeRestylesWithoutANewApplicationSheet()
    {
        const ThemeData light = fallbackTheme(Brightness::light);
        const ThemeData dark = fallbackTheme(Brightness::dark);
        KitTheme::install(light);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *shownInput = new QLineEdit(&window);
        column->addWidget(shownInput);
        auto *laterInput = new QLineEdit(&window);
        column->addWidget(laterInput);
        QPushButton *button = makeButton(ButtonVariant::filled, QStringLiteral("Send"), {}, &window);
        column->addWidget(button);
        auto *label = new QLabel(QStringLiteral("bound"), &window);
        KitTheme::bindColor(label, ColorRole::primary);
        column->addWidget(label);
        window.resize(320, 240);
        window.show();
        // Hidden explicitly after the window is shown, so it is not on screen during the change to
        // dark. It has to pick up the new colours later, when it is shown.
        laterInput->hide();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        button->setFocus(); // the inputs show their resting outline
        // Kept to prove that installing a theme leaves this text alone. The new colours must
        // arrive by another way, such as the palettes compared below.
        const QString sheet = qApp->styleSheet();
        const auto outlineOf = [](QWidget *input) {
            const QImage picture = input->grab().toImage();
            // The middle of the topmost row lies on the outline, away from the corners. grab()
            // draws the widget anew at the moment of the call, so the colour is current.
            return picture.pixelColor(picture.width() / 2, 0);
        };
        const auto fillOf = [](QWidget *widget) {
            const QImage picture = widget->grab().toImage();
            // Three rows down is past the button's edge, so the pixel shows the fill.
            return picture.pixelColor(picture.width() / 2, 3);
        };
        QCOMPARE(outlineOf(shownInput), light.color(ColorRole::outline));
        QCOMPARE(fillOf(button), light.color(ColorRole::primary));

        KitTheme::install(dark);
        QCOMPARE(qApp->styleSheet(), sheet);
        QCOMPARE(outlineOf(shownInput), dark.color(ColorRole::outline));
        QCOMPARE(fillOf(button), dark.color(ColorRole::primary));
        QCOMPARE(label->palette().color(QPalette::WindowText), dark.color(ColorRole::primary));
        QCOMPARE(label->palette().color(QPalette::Window), dark.color(ColorRole::surface));
        QCOMPARE(shownInput->palette().color(QPalette::Text), dark.color(ColorRole::onSurface));
        // Nothing is installed between the showing and the checks: the input must already carry
        // the dark colours although it was hidden when the theme changed.
        laterInput->show();
        QCOMPARE(outlineOf(laterInput), dark.color(ColorRole::outline));
        QCOMPARE(laterInput->palette().color(QPalette::Text), dark.color(ColorRole::onSurface));

        // Going back covers the input that was shown late. It must follow further changes like the
        // others and not stay with the colours it picked up when it appeared.
        KitTheme::install(light);
        QCOMPARE(outlineOf(laterInput), light.color(ColorRole::outline));
        QCOMPARE(label->palette().color(QPalette::WindowText), light.color(ColorRole::primary));
    }

    void themeInstallReachesPaletteAndBoundColours()
    {
        QLabel label;
        // Binding applies the colour of the current theme at once, which init has set to light,
        // and keeps the label updated after that. The label has no parent and is never shown, so
        // neither is needed.
        KitTheme::bindColor(&label, ColorRole::primary);
        QCOMPARE(label.palette().color(QPalette::WindowText), fallbackTheme(Brightness::light).color(ColorRole::primary));
        QSignalSpy changed(KitTheme::instance(), &KitTheme::changed);
        KitTheme::install(fallbackTheme(Brightness::dark));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(QApplication::palette().color(QPalette::Window), fallbackTheme(Brightness::dark).color(ColorRole::surface));
        QCOMPARE(label.palette().color(QPalette::WindowText), fallbackTheme(Brightness::dark).color(ColorRole::primary));
        // Installing an equal theme is recognised and sends no signal, which spares the listeners
        // a pointless restyling.
        KitTheme::install(fallbackTheme(Brightness::dark));
        QCOMPARE(changed.count(), 1); // nothing changed, nothing announced
    }
};

LETTRA_TEST_MAIN(tst_widgets, TestWidgets)
#include "tst_widgets.moc"
