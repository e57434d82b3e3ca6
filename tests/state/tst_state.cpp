// The state scope: provider kinds, watch and read, families, overrides, disposal, errors,
// and the widget-side watcher.
#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/stream.h"
#include "platform/async/wait.h"
#include "platform/state/async_notifier.h"
#include "platform/state/await_value.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"
#include "platform/state/provider_scope.h"
#include "platform/state/stream_provider.h"
#include "platform/ui/provider_watcher.h"
#include "support/lettra_test_main.h"

#include <QApplication>
#include <QtTest>

#include <stdexcept>

namespace {

// What the test providers did, reset before every test.
struct Log {
    // Disposal entries in the order they ran, so a test can compare the order as well as the
    // presence. Builds are kept apart in the map below, since for them the tests ask only how
    // often.
    QStringList events;
    // Counts run from the start of the test and are not cleared in between, so an expected 2 means
    // one first build plus one rebuild. A name that was never built reads as 0, because operator[]
    // inserts a default value.
    QMap<QString, int> builds;
    void build(const QString &name) { ++builds[name]; }
    void dispose(const QString &name) { events << "dispose:" + name; }
};
// The provider lambdas capture nothing and reach the log through this function. The instance is
// static, so disposal callbacks that run while a scope is being destroyed still have a log to
// write to.
Log &log()
{
    static Log instance;
    return instance;
}

// Held through a shared pointer, so tests compare addresses to tell a kept instance from a newly
// built one, even where the names are equal.
struct Thing {
    explicit Thing(QString n) : name(std::move(n)) {}
    QString name;
};
using ThingPtr = std::shared_ptr<Thing>;

// The root of most dependency chains here: a test changes this state and then looks at which
// providers were rebuilt, and how often.
class CounterController : public Notifier<int> {
public:
    int build(Ref &) override
    {
        log().build("counter");
        return 0;
    }
    void increment() { setState(state() + 1); }
    // Setting the value already held is not a change and tells nobody. Tests use this to jump to a
    // chosen number, where increment() always gives a new one.
    void set(int v) { setState(v); }
};
inline const NotifierProvider<CounterController> counterProvider{"counterProvider"};

// doubled watches counter; label watches doubled; both register disposal callbacks.
inline const Provider<int> doubledProvider{"doubledProvider", [](Ref &ref) {
                                               // Logged as the first step, so the count covers each
                                               // start of the build. With the counter at 1 the
                                               // value is 2, which label turns into "2".
                                               log().build("doubled");
                                               ref.onDispose([] { log().dispose("doubled"); });
                                               return ref.watch(counterProvider) * 2;
                                           }};
inline const Provider<QString> labelProvider{"labelProvider", [](Ref &ref) {
                                                 log().build("label");
                                                 ref.onDispose([] { log().dispose("label"); });
                                                 return QString::number(ref.watch(doubledProvider));
                                             }};
// Reads the counter once: never rebuilt by its changes.
inline const Provider<int> snapshotProvider{"snapshotProvider", [](Ref &ref) {
                                                log().build("snapshot");
                                                return ref.read(counterProvider);
                                            }};
// Watches the counter but gives the same value for every counter value.
inline const Provider<bool> constantProvider{"constantProvider", [](Ref &ref) {
                                                 log().build("constant");
                                                 // The tests move the counter from 0 to 5, and both
                                                 // give true. The watch makes this provider rebuild,
                                                 // while the equal result keeps the change from
                                                 // reaching afterConstant.
                                                 return ref.watch(counterProvider) >= 0;
                                             }};
inline const Provider<QString> afterConstantProvider{"afterConstantProvider", [](Ref &ref) {
                                                         log().build("afterConstant");
                                                         return ref.watch(constantProvider) ? QString("yes")
                                                                                             : QString("no");
                                                     }};
inline const Provider<ThingPtr> thingProvider{"thingProvider", [](Ref &ref) {
                                                  log().build("thing");
                                                  ref.onDispose([] { log().dispose("thing"); });
                                                  return std::make_shared<Thing>("thing");
                                              }};
inline const Provider<ThingPtr> userOfThingProvider{"userOfThingProvider", [](Ref &ref) {
                                                        // The watch comes first, so thing is fully built
                                                        // before this build registers its own disposal. At
                                                        // the end of the scope the order is reversed: the
                                                        // user goes before the thing it uses.
                                                        auto thing = ref.watch(thingProvider);
                                                        ref.onDispose([] { log().dispose("userOfThing"); });
                                                        return std::make_shared<Thing>("user of " + thing->name);
                                                    }};

// The start-up data: must be overridden by whoever creates the scope.
struct Startup {
    ThingPtr database;
};
// The return type is written out because the body only throws: without it the lambda would return
// void and could not serve as a build that gives a Startup.
inline const Provider<Startup> startupProvider{"bootstrapProvider", [](Ref &) -> Startup {
                                                   throw StateError(
                                                       QStringLiteral("bootstrapProvider 必须被 override —— 见 lib/bootstrap"));
                                               }};
// Without an override the startup build throws, and the error passes through this watch to whoever
// reads the database, with its message unchanged.
inline const Provider<ThingPtr> databaseProvider{"databaseProvider",
                                                 [](Ref &ref) { return ref.watch(startupProvider).database; }};
// The inner lambda is wrapped in std::function explicitly so that the build returns the provider's
// value type. The default does nothing; a test overrides it with a callback that counts its calls.
inline const Provider<std::function<void()>> retryProvider{"bootstrapRetryProvider",
                                                           [](Ref &) { return std::function<void()>([] {}); }};

// Families.
inline const ProviderFamily<ThingPtr, QString> thingByIdProvider{"thingByIdProvider",
                                                                 [](Ref &, const QString &id) {
                                                                     // Logged before the check below, so failed builds
                                                                     // are counted too. That is how a test shows that a
                                                                     // second read of a missing id does not run the build
                                                                     // again.
                                                                     log().build("thingById:" + id);
                                                                     if (id.startsWith("missing"))
                                                                         throw StateError("实例不存在：" + id);
                                                                     return std::make_shared<Thing>(id);
                                                                 }};

// An argument whose equality ignores the order of its boxes (like a mail list query).
struct Query {
    QList<int> boxes;
    bool unreadOnly = false;
    // For lists of distinct boxes, as the tests use, equal length and containment in one direction
    // mean the same set, so {1, 2, 3} equals {3, 1, 2}. The flag must match as well.
    bool operator==(const Query &o) const
    {
        if (unreadOnly != o.unreadOnly || boxes.size() != o.boxes.size())
            return false;
        for (int b : boxes)
            if (!o.boxes.contains(b))
                return false;
        return true;
    }
};
// Has to agree with operator==: queries that compare equal must hash alike, or a family could make
// two members for one query. Any field added to the comparison needs thought here too.
size_t qHash(const Query &q, size_t seed = 0)
{
    size_t h = 0;
    // Addition gives the same sum in any order. The call is written ::qHash because the overload
    // in this namespace hides the global ones, and it does not take an int.
    for (int b : q.boxes)
        h += ::qHash(b); // order-independent
    return qHashMulti(seed, h, q.unreadOnly);
}

class WindowController : public Notifier<int> {
public:
    // The family passes its argument to the constructor, so each distinct query gets a controller
    // of its own with its own state.
    explicit WindowController(const Query &q) : query(q) {}
    int build(Ref &) override { return 200; }
    // Zero and negative steps are ignored, so the window can only grow. One call with the default
    // step takes it from 200 to 250.
    void revealMore(int by = 50)
    {
        if (by > 0)
            setState(state() + by);
    }
    Query query;
};
inline const NotifierProviderFamily<WindowController, Query> windowProvider{"windowProvider"};

// Cycles: a watches b, b watches a.
const Provider<int> &cycleB();
// cycleBProvider is defined further down, so it is reached through a function declared in advance.
// The call happens only when the build runs, by which time both providers exist.
inline const Provider<int> cycleAProvider{"cycleAProvider", [](Ref &ref) { return ref.watch(cycleB()) + 1; }};
inline const Provider<int> cycleBProvider{"cycleBProvider", [](Ref &ref) { return ref.watch(cycleAProvider) + 1; }};
const Provider<int> &cycleB()
{
    return cycleBProvider;
}
// Stands outside the loop and leads into it, so a test can check that the error names only the
// providers of the loop and not the way there.
inline const Provider<int> aboveCycleProvider{"aboveCycleProvider",
                                              [](Ref &ref) { return ref.watch(cycleAProvider); }};

// A build that fails while the counter is odd.
inline const Provider<int> oddFailsProvider{"oddFailsProvider", [](Ref &ref) {
                                                log().build("oddFails");
                                                // The watch must come before the throw. It records
                                                // the dependency even for a build that then fails,
                                                // and that lets the provider recover when the
                                                // counter moves on from 1 to 2.
                                                const int c = ref.watch(counterProvider);
                                                if (c % 2)
                                                    throw std::runtime_error("odd counter");
                                                return c;
                                            }};
inline const Provider<int> afterOddFailsProvider{"afterOddFailsProvider", [](Ref &ref) {
                                                     log().build("afterOddFails");
                                                     // With the counter at 0 this gives 100, at 2 it
                                                     // gives 102. At 1 the watch throws the error of
                                                     // oddFails, so this build fails with the same
                                                     // exception type.
                                                     return ref.watch(oddFailsProvider) + 100;
                                                 }};

// Streams: the tests feed these controllers.
std::shared_ptr<StreamController<int>> &numbers()
{
    // Returned by reference so that init() can put a new controller in place for each test. The
    // pointer is null until the first init() has run.
    static std::shared_ptr<StreamController<int>> c;
    return c;
}
std::shared_ptr<StreamController<AsyncValue<int>>> &results()
{
    // The items are whole AsyncValues, so a test can send a failure as an ordinary item, which a
    // stream of plain ints would not allow.
    static std::shared_ptr<StreamController<AsyncValue<int>>> c;
    return c;
}
inline const StreamProvider<int> numbersProvider{"numbersProvider", [](Ref &ref) {
                                                     // The value is not used: the call is there only to
                                                     // record the dependency. Each counter change makes
                                                     // the provider ask for the stream again and replace
                                                     // its subscription.
                                                     ref.watch(counterProvider); // restarted by the counter
                                                     log().build("numbers");
                                                     return numbers()->stream();
                                                 }};
inline const StreamProvider<int> resultsProvider{"resultsProvider",
                                                 [](Ref &) { return results()->stream(); }};
// As the body only throws, the lambda needs its return type spelled out. The provider turns the
// exception into an error value, so reading it does not throw.
inline const StreamProvider<int> brokenStreamProvider{"brokenStreamProvider", [](Ref &) -> Stream<int> {
                                                          throw std::runtime_error("no stream");
                                                      }};

// An asynchronous controller whose build waits for a value from `gate`.
std::shared_ptr<StreamController<int>> &gate()
{
    static std::shared_ptr<StreamController<int>> c;
    return c;
}
// The result joins the counter seen at the start with the number that arrived, as in "1/9". The
// text therefore shows which build produced it, which matters when several builds overlap.
class LoaderController : public AsyncNotifier<QString> {
public:
    // The ref is taken by value, so the coroutine frame holds its own copy across the suspension.
    // A reference parameter could refer to an object that is gone when the build resumes.
    QCoro::Task<QString> build(Ref ref) override
    {
        log().build("loader");
        const int counter = ref.watch(counterProvider);
        // The local copy also shares ownership of the controller. A test may replace gate() while
        // this build is suspended, and the build goes on waiting on the old one.
        auto waitingOn = gate(); // the gate of the moment this build started
        // The result is empty when the stream closes without another value. cleanup() relies on
        // this: closing the gate sends a waiting build into the "gate closed" error instead of
        // leaving it suspended.
        auto next = co_await waitingOn->stream().next();
        if (!next)
            throw std::runtime_error("gate closed");
        // A negative number is the tests' way to make a build fail after it has suspended, as
        // opposed to failing before the first wait.
        if (*next < 0)
            throw std::runtime_error("negative");
        co_return QString("%1/%2").arg(counter).arg(*next);
    }
    // Sets the state directly, without a build, as an operation on loaded data would. The next
    // change of the counter starts a normal reload over it.
    void rename(const QString &text) { setData(text); }
};
inline const AsyncNotifierProvider<LoaderController> loaderProvider{"loaderProvider"};

// Watches only after its first suspension.
class LateWatchController : public AsyncNotifier<int> {
public:
    QCoro::Task<int> build(Ref ref) override
    {
        auto waitingOn = gate();
        auto next = co_await waitingOn->stream().next();
        // The dependency is recorded although the call that started the build returned long ago.
        // If it were lost, later counter changes would leave the old result in place.
        const int counter = ref.watch(counterProvider);
        // The counter takes the hundreds and the gate value the rest: counter 1 and value 8 give
        // 108. A closed gate counts as -1 here and is not an error.
        co_return counter * 100 + next.value_or(-1);
    }
};
inline const AsyncNotifierProvider<LateWatchController> lateWatchProvider{"lateWatchProvider"};

// A state type without operator==: every setState counts as a change.
struct Opaque {
    int n = 0;
};
class OpaqueController : public Notifier<Opaque> {
public:
    Opaque build(Ref &) override { return {}; }
    // Writes back the very same state. For an int this would be no change, but without an equality
    // to compare with the scope has to tell its listeners.
    void touch() { setState(state()); }
};
inline const NotifierProvider<OpaqueController> opaqueProvider{"opaqueProvider"};

// Families of the stream and asynchronous kinds.
inline const StreamProviderFamily<int, int> offsetNumbersProvider{"offsetNumbersProvider",
                                                                  [](Ref &, const int &) {
                                                                      // One name for all members, so the count tells how
                                                                      // many members were built. They also share one
                                                                      // controller, so a single added number reaches each
                                                                      // of them.
                                                                      log().build("offsetNumbers");
                                                                      return numbers()->stream();
                                                                  }};
// Members released when nothing watches them; a watcher of one of them.
inline const StreamProviderFamily<int, int> releasedNumbersProvider{
    "releasedNumbersProvider",
    [](Ref &ref, const int &arg) {
        log().build(QStringLiteral("released%1").arg(arg));
        // The argument is captured by value because the callback runs long after the build has
        // returned, when the reference parameter is no longer valid.
        ref.onDispose([arg] { log().dispose(QStringLiteral("released%1").arg(arg)); });
        return numbers()->stream();
    },
    ReleaseWhenUnwatched{}};
inline const Provider<int> watchesReleasedProvider{"watchesReleasedProvider", [](Ref &ref) {
    // The counter selects the member: 0 watches member 0, and after an increment the rebuild
    // watches member 1 and lets go of member 0. While the member is loading the result is -1.
    return ref.watch(releasedNumbersProvider(ref.watch(counterProvider))).valueOr(-1);
}};

// One controller per page argument, dropped when its last page goes.
class PageController : public Notifier<int> {
public:
    explicit PageController(int arg) : _arg(arg) {}
    int build(Ref &) override { return _arg; }

private:
    int _arg;
};
// The release marker makes a member's life depend on being watched. The other controller family,
// windowProvider, has none, so its members stay in the scope.
inline const NotifierProviderFamily<PageController, int> pageProvider{"pageProvider", ReleaseWhenUnwatched{}};

class EchoController : public AsyncNotifier<QString> {
public:
    explicit EchoController(const QString &text) : _text(text) {}
    // Nothing is awaited, so the task is already finished when the call returns. This is the case
    // where an asynchronous provider has data on the very first read.
    QCoro::Task<QString> build(Ref) override
    {
        QString result = _text + "!"; // a local, not the member: co_return moves from lvalues
        co_return result;
    }

private:
    QString _text;
};
inline const AsyncNotifierProviderFamily<EchoController, QString> echoProvider{"echoProvider"};

template<typename T>
QString errorText(const AsyncValue<T> &v)
{
    return v.errorMessage();
}

} // namespace

// The providers are global constants, but their values live in a scope. As each test makes its own
// scope, nothing built in one test is seen by the next; the shared log and stream controllers are
// renewed in init().
class TestState : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        log() = Log();
        // New controllers each time: a closed one could not serve the next test, and listeners
        // left over from the last test stay with the old object.
        numbers() = std::make_shared<StreamController<int>>();
        results() = std::make_shared<StreamController<AsyncValue<int>>>();
        gate() = std::make_shared<StreamController<int>>();
    }
    void cleanup()
    {
        // This closes the gate currently in place. A test that swaps the gate has to finish the
        // builds waiting on the earlier one itself.
        gate()->close(); // builds still waiting end (and free themselves)
        // The woken builds resume on the event loop. Running it here lets them finish before the
        // next init() replaces the log they could write to.
        drainEvents();
    }

    void watchedChangeRebuildsDependentsTransitively()
    {
        ProviderScope scope;
        QCOMPARE(scope.read(labelProvider), QString("0"));
        QCOMPARE(scope.read(snapshotProvider), 0);
        // Cleared after the first builds, so the comparison below holds just the disposals caused
        // by the increment.
        log().events.clear();

        scope.read(counterProvider.notifier)->increment();
        // Dependents are stale at once: a read right away sees the new value...
        QCOMPARE(scope.read(labelProvider), QString("2"));
        // ...and each was rebuilt once, its disposal callbacks running before the rebuild.
        QCOMPARE(log().builds["doubled"], 2);
        QCOMPARE(log().builds["label"], 2);
        QCOMPARE(log().events, QStringList({"dispose:doubled", "dispose:label"}));

        scope.read(counterProvider.notifier)->increment();
        scope.flush(); // rebuilds without anyone reading
        QCOMPARE(log().builds["doubled"], 3);
        QCOMPARE(log().builds["label"], 3);
        QCOMPARE(scope.read(labelProvider), QString("4"));

        // read() in a build does not subscribe.
        QCOMPARE(scope.read(snapshotProvider), 0);
        QCOMPARE(log().builds["snapshot"], 1);
        // The controller survives rebuilds and is built once.
        QCOMPARE(log().builds["counter"], 1);
    }

    void equalValueStopsPropagation()
    {
        ProviderScope scope;
        QCOMPARE(scope.read(afterConstantProvider), QString("yes"));
        // Builds a second dependent of the counter whose value does change, from 0 to 10. It shows
        // that the change was passed on and only the unchanged branch stopped.
        QCOMPARE(scope.read(doubledProvider), 0);
        auto counter = scope.read(counterProvider.notifier);
        counter->set(0); // same state: nobody is told
        scope.flush();
        QCOMPARE(log().builds["doubled"], 1);
        QCOMPARE(log().builds["constant"], 1);
        counter->set(5); // constant is rebuilt, gives the same value, its dependent is not
        scope.flush();
        QCOMPARE(log().builds["constant"], 2);
        QCOMPARE(log().builds["afterConstant"], 1);
        QCOMPARE(log().builds["doubled"], 2);
    }

    void valuesWithoutEqualityAlwaysNotify()
    {
        ProviderScope scope;
        int heard = 0;
        auto sub = scope.listen(opaqueProvider, [&](const Opaque &) { ++heard; });
        // Each touch gets its own flush because changes made before one flush are joined into a
        // single call; two touches followed by one flush would not give two calls.
        scope.read(opaqueProvider.notifier)->touch();
        scope.flush();
        scope.read(opaqueProvider.notifier)->touch();
        scope.flush();
        QCOMPARE(heard, 2);
    }

    void scopeEndedByAListenerStopsTheFlush()
    {
        // Held by a unique_ptr so that a listener can destroy the scope in the middle of its own
        // flush. Both subscriptions then outlive the scope they came from.
        auto scope = std::make_unique<ProviderScope>();
        int later = 0;
        auto first = scope->listen(labelProvider, [&](const QString &) { scope.reset(); });
        auto second = scope->listen(labelProvider, [&](const QString &) { ++later; });
        scope->read(counterProvider.notifier)->increment();
        // The first listener empties the unique_ptr while flush() is still running, so the call is
        // made through a plain pointer taken beforehand.
        auto *raw = scope.get();
        raw->flush();
        QVERIFY(!scope);
        QCOMPARE(later, 0);
        // The first two entries come from the rebuild during the flush, doubled before the label
        // that watches it. The last two come from the end of the scope, in the opposite order.
        QCOMPARE(log().events, QStringList({"dispose:doubled", "dispose:label", "dispose:label", "dispose:doubled"}));
    }

    void awaitingAsyncValues()
    {
        auto scope = std::make_unique<ProviderScope>();
        QVERIFY(scope->read(loaderProvider).isLoading()); // its build waits for the gate
        // The value is added before anyone runs the event loop, so syncWait has something to
        // deliver. The build has already subscribed during the read above; the gate must not be
        // fed earlier than that.
        gate()->add(4); // delivered once the wait runs the event loop
        QCOMPARE(syncWait(awaitValue(*scope, loaderProvider)), QString("0/4"));
        // No further number is added before this call, so it can only finish because the settled
        // value is returned without a new build.
        QCOMPARE(syncWait(awaitValue(*scope, loaderProvider)), QString("0/4")); // settled: at once
        scope->read(counterProvider.notifier)->increment();
        QVERIFY(scope->read(loaderProvider).isLoading());
        gate()->add(-1);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, syncWait(awaitValue(*scope, loaderProvider)));
        // A scope that ends while someone waits wakes the waiter with a state error.
        scope->read(counterProvider.notifier)->increment();
        // The wait has to begin while the scope exists; it is then still pending when the scope
        // goes. The task is moved into syncWait afterwards, where the stored error is thrown.
        auto waiting = awaitValue(*scope, loaderProvider);
        scope.reset();
        QVERIFY_THROWS_EXCEPTION(StateError, syncWait(std::move(waiting)));
    }

    void listenersRunFromFlushOnlyOnChange()
    {
        ProviderScope scope;
        QList<QString> seen;
        auto sub = scope.listen(labelProvider, [&](const QString &v) { seen << v; });
        auto counter = scope.read(counterProvider.notifier);
        // The counter goes 0, 1, 2 before the flush, so label passes from "0" to "4". The
        // intermediate "2" is never reported, because listeners see only the value at the time of
        // the flush.
        counter->increment();
        counter->increment();
        QVERIFY(seen.isEmpty()); // never inside the changing call
        scope.flush();
        QCOMPARE(seen, QList<QString>{"4"}); // one call with the latest value
        counter->set(2);
        scope.flush();
        QCOMPARE(seen, QList<QString>{"4"}); // unchanged value: no call
        // The scope flushes by itself on the event loop.
        counter->increment();
        drainEvents();
        QCOMPARE(seen, QList<QString>({"4", "6"}));
        sub.cancel();
        counter->increment();
        scope.flush();
        QCOMPARE(seen.size(), 2);
    }

    void refListenRunsUntilRebuild()
    {
        QStringList heard;
        // Both the list and this provider are declared before the scope. They are therefore
        // destroyed after it, and the callbacks can refer to them for as long as the scope lives.
        const Provider<int> listener{"listenerProvider", [&](Ref &ref) {
                                         ref.listen(counterProvider, [&](const int &v) { heard << QString::number(v); });
                                         // snapshot only reads the counter, so this watch adds no
                                         // hidden dependency on it. If the provider were rebuilt
                                         // by the counter, the test could not tell a listen from a
                                         // watch.
                                         return ref.watch(snapshotProvider);
                                     }};
        ProviderScope scope;
        scope.read(listener);
        auto counter = scope.read(counterProvider.notifier);
        counter->increment();
        scope.flush();
        QCOMPARE(heard, QStringList{"1"});
        // A listen does not rebuild the listening provider.
        QCOMPARE(log().builds["snapshot"], 1);
        // If the old listen survived the rebuild, the next increment would be heard twice and the
        // list would end in "1", "2", "2".
        scope.invalidate(listener); // the rebuild ends the first listen and starts a new one
        scope.flush();
        counter->increment();
        scope.flush();
        QCOMPARE(heard, QStringList({"1", "2"}));
    }

    void keptRefReadsWithoutRecording()
    {
        // A value that keeps its build's ref for later operations (like a list controller).
        struct Holder {
            Ref ref;
        };
        int holderBuilds = 0;
        const Provider<std::shared_ptr<Holder>> holder{"holderProvider", [&](Ref &ref) {
                                                           ++holderBuilds;
                                                           // The ref is copied into the value, so it is still
                                                           // usable after the build has returned.
                                                           return std::make_shared<Holder>(Holder{ref});
                                                       }};
        ProviderScope scope;
        auto h = scope.read(holder);
        // If this call recorded a dependency, the increment and flush below would rebuild the
        // holder and the count would be 2.
        QCOMPARE(h->ref.watch(counterProvider), 0); // after the build: a plain read
        scope.read(counterProvider.notifier)->increment();
        scope.flush();
        QCOMPARE(holderBuilds, 1);
        QCOMPARE(h->ref.read(counterProvider), 1);
        QCOMPARE(h->ref.name(), QString("holder"));
    }

    void listenerFeedbackLoopDoesNotHang()
    {
        ProviderScope scope;
        auto counter = scope.read(counterProvider.notifier);
        // Each call changes the counter again, so every round of the flush creates work for the
        // next one. Without a limit on rounds the flush would not return.
        auto sub = scope.listen(counterProvider, [&](const int &v) { counter->set(v + 1); });
        counter->increment();
        // Must be set before the flush that prints the warning. Qt Test also fails the test if the
        // message never arrives, so this line checks the warning as well.
        QTest::ignoreMessage(QtWarningMsg, "provider scope: changes keep coming from listeners; continuing later");
        scope.flush(); // returns after a bounded number of rounds
        QVERIFY(counter->state() > 1);
        // Cancelled before the event loop runs, because the flush put off until later would
        // otherwise start the loop of changes again.
        sub.cancel();
        drainEvents();
    }

    void familyGivesOneInstancePerEqualArgument()
    {
        ProviderScope scope;
        auto a1 = scope.read(thingByIdProvider("a"));
        auto a2 = scope.read(thingByIdProvider(QString("a")));
        auto b = scope.read(thingByIdProvider("b"));
        QCOMPARE(a1.get(), a2.get());
        QVERIFY(a1.get() != b.get());
        QCOMPARE(log().builds["thingById:a"], 1);
        QCOMPARE(log().builds["thingById:b"], 1);
        QCOMPARE(thingByIdProvider("a").name(), QString("thingById(a)"));

        // Equality and hash of the argument decide: boxes in another order are the same query.
        auto w1 = scope.read(windowProvider(Query{{1, 2, 3}, false}).notifier);
        // The hash adds up the boxes, so 3, 1, 2 gives the same sum as 1, 2, 3, and the comparison
        // then confirms the match. The third query differs only in its flag and gets its own
        // controller.
        auto w2 = scope.read(windowProvider(Query{{3, 1, 2}, false}).notifier);
        auto w3 = scope.read(windowProvider(Query{{1, 2, 3}, true}).notifier);
        QCOMPARE(w1.get(), w2.get());
        QVERIFY(w1.get() != w3.get());
        w1->revealMore();
        // Asked for in a third order to show that the state, not just the controller, is shared:
        // 200 plus the default step of 50. The query with the other flag keeps 200.
        QCOMPARE(scope.read(windowProvider(Query{{2, 3, 1}, false})), 250);
        QCOMPARE(scope.read(windowProvider(Query{{1, 2, 3}, true})), 200);
    }

    void streamAndAsyncFamilies()
    {
        ProviderScope scope;
        QVERIFY(scope.read(offsetNumbersProvider(1)).isLoading());
        QVERIFY(scope.read(offsetNumbersProvider(2)).isLoading());
        // Reads member 1 a second time; the expected count of 2 stands for two members, not for
        // three reads.
        scope.read(offsetNumbersProvider(1));
        QCOMPARE(log().builds["offsetNumbers"], 2);
        numbers()->add(5);
        drainEvents();
        QCOMPARE(scope.read(offsetNumbersProvider(1)), AsyncValue<int>::data(5));
        // The variant holds an int, the argument type of this family, so it names the same member
        // as a direct call with 2.
        QCOMPARE(scope.read(offsetNumbersProvider.fromVariant(QVariant(2))), AsyncValue<int>::data(5));

        // An asynchronous build that does not suspend gives its data within the read.
        QCOMPARE(scope.read(echoProvider("hi")), AsyncValue<QString>::data("hi!"));
        QVERIFY(scope.read(echoProvider("hi").notifier) == scope.read(echoProvider("hi").notifier));
        QVERIFY(scope.read(echoProvider("hi").notifier) != scope.read(echoProvider("ho").notifier));
        // QVariant itself could turn the number into text, but the family wants the exact type and
        // refuses instead of looking up "1".
        QVERIFY_THROWS_EXCEPTION(StateError, echoProvider.fromVariant(QVariant(1)));

        ProviderScope faked({offsetNumbersProvider.overrideWith([](Ref &, const int &) {
                                 // Nothing is ever added to this local controller, so the member
                                 // stays in its loading state. The override also shows that a
                                 // build may give AsyncValue items where the original gives plain
                                 // numbers.
                                 StreamController<AsyncValue<int>> closed;
                                 return closed.stream();
                             }),
                             echoProvider.overrideWith([](const QString &) {
                                 return std::make_shared<EchoController>(QString("fake"));
                             }),
                             numbersProvider.overrideWithValue(AsyncValue<int>::data(11))});
        QVERIFY(faked.read(offsetNumbersProvider(1)).isLoading());
        // Only the making of the controller is overridden. Its own build still runs on the
        // replaced text, hence "fake!" with the exclamation mark, whatever the argument was.
        QCOMPARE(faked.read(echoProvider("hi")), AsyncValue<QString>::data("fake!"));
        QCOMPARE(faked.read(numbersProvider), AsyncValue<int>::data(11));
    }

    // A member of a releasing family lives while something listens to it or watches it; then
    // its disposal runs (its stream is cancelled) and a later use builds it afresh.
    void unwatchedMembersAreReleased()
    {
        ProviderScope scope;
        auto sub = scope.listen(releasedNumbersProvider(1), [](const AsyncValue<int> &) {});
        scope.flush();
        QVERIFY(scope.contains(releasedNumbersProvider(1)));
        QCOMPARE(numbers()->stream().listenerCount(), 1);
        sub.cancel();
        scope.flush();
        QVERIFY(!scope.contains(releasedNumbersProvider(1)));
        QCOMPARE(log().events, QStringList{"dispose:released1"});
        QCOMPARE(numbers()->stream().listenerCount(), 0);

        // Watched by another provider: kept until that one watches another member.
        QCOMPARE(scope.read(watchesReleasedProvider), -1);
        // This flush would drop an unwatched member. Member 0 survives since watchesReleased
        // depends on it, although nobody listens to watchesReleased itself.
        scope.flush();
        QVERIFY(scope.contains(releasedNumbersProvider(0)));
        scope.read(counterProvider.notifier)->increment();
        scope.flush();
        QVERIFY(!scope.contains(releasedNumbersProvider(0)));
        QVERIFY(scope.contains(releasedNumbersProvider(1)));
        // Built once for the listener at the start, released, and built again for the watching
        // provider. A count of 1 would mean the released member had been kept.
        QCOMPARE(log().builds["released1"], 2);
        numbers()->add(7);
        drainEvents();
        QCOMPARE(scope.read(watchesReleasedProvider), 7);

        // A read alone keeps nothing alive; members of ordinary families stay.
        scope.read(releasedNumbersProvider(5));
        scope.read(offsetNumbersProvider(5));
        scope.flush();
        QVERIFY(!scope.contains(releasedNumbersProvider(5)));
        QVERIFY(scope.contains(offsetNumbersProvider(5)));
    }

    // A controller of a releasing family reports disposed once its last listener went, so its
    // late steps write nothing; a new use makes a new controller.
    void unwatchedControllersAreReleased()
    {
        ProviderScope scope;
        auto sub = scope.listen(pageProvider(3), [](const int &) {});
        scope.flush();
        // The test's own pointer keeps the object alive after its release. That allows the
        // disposed state to be checked, and it means the new controller cannot have the same
        // address in the comparison below.
        const auto first = scope.read(pageProvider(3).notifier);
        QVERIFY(!first->isDisposed());
        sub.cancel();
        scope.flush();
        QVERIFY(!scope.contains(pageProvider(3)));
        QVERIFY(first->isDisposed());
        auto again = scope.listen(pageProvider(3), [](const int &) {});
        QVERIFY(scope.read(pageProvider(3).notifier) != first);
        QCOMPARE(scope.read(pageProvider(3)), 3);
    }

    void familyArgumentErrors()
    {
        ProviderScope scope;
        // An unknown argument: the build's error reaches every reader, the scope carries on.
        try {
            scope.read(thingByIdProvider("missing-1"));
            // QFAIL leaves the test function at once and is reached only if the read did not
            // throw. The catch is written out, instead of using the macro, to look at the message.
            QFAIL("expected a state error");
        } catch (const StateError &e) {
            QCOMPARE(e.message(), QString("实例不存在：missing-1"));
        }
        QVERIFY_THROWS_EXCEPTION(StateError, scope.read(thingByIdProvider("missing-1")));
        QCOMPARE(log().builds["thingById:missing-1"], 1); // the failure is kept, not rebuilt
        QCOMPARE(scope.read(thingByIdProvider("ok"))->name, QString("ok"));
        // An argument of the wrong type.
        try {
            thingByIdProvider.fromVariant(QVariant(42));
            QFAIL("expected a state error");
        } catch (const StateError &e) {
            QCOMPARE(e.message(), QString("thingById: the argument is int where QString is expected"));
        }
        // An empty variant holds no type at all and is refused in the same way as a wrong one,
        // rather than standing for an empty id.
        QVERIFY_THROWS_EXCEPTION(StateError, thingByIdProvider.fromVariant(QVariant()));
        QCOMPARE(scope.read(thingByIdProvider.fromVariant(QVariant(QString("ok"))))->name, QString("ok"));
        // The direct call and the variant led to the same member, so only the first of them ran
        // the build.
        QCOMPARE(log().builds["thingById:ok"], 1);
    }

    void missingOverrideFailsWithStateError()
    {
        ProviderScope scope;
        // The second round meets the failure already kept in the scope and must report the same
        // message as the first.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                scope.read(databaseProvider);
                QFAIL("expected a state error");
            } catch (const StateError &e) {
                QCOMPARE(e.message(), QString("bootstrapProvider 必须被 override —— 见 lib/bootstrap"));
            }
        }
        // The default retry callback is harmless.
        scope.read(retryProvider)();
    }

    void overridesAndNewScopes()
    {
        auto db1 = std::make_shared<Thing>("db1");
        int retries = 0;
        // This scope stays alive until the end of the test, next to the two made later. Each of
        // them must keep to its own overrides and its own instances.
        auto scope1 = std::make_unique<ProviderScope>(std::vector<Override>{
            startupProvider.overrideWithValue(Startup{db1}),
            retryProvider.overrideWithValue([&retries] { ++retries; })});
        QCOMPARE(scope1->read(databaseProvider).get(), db1.get());
        scope1->read(retryProvider)();
        QCOMPARE(retries, 1);
        auto thing1 = scope1->read(userOfThingProvider);
        QCOMPARE(scope1->read(userOfThingProvider).get(), thing1.get()); // same object within a scope

        // A new start-up result: a new scope in which everything is built afresh.
        auto db2 = std::make_shared<Thing>("db2");
        ProviderScope scope2({startupProvider.overrideWithValue(Startup{db2})});
        QCOMPARE(scope2.read(databaseProvider).get(), db2.get());
        auto thing2 = scope2.read(userOfThingProvider);
        QVERIFY(thing2.get() != thing1.get());
        // One build in each of the two scopes; the repeated read in the first adds none.
        QCOMPARE(log().builds["thing"], 2);

        // Overriding a build, a family, and a controller.
        ProviderScope scope3({thingProvider.overrideWith([](Ref &) { return std::make_shared<Thing>("fake"); }),
                              thingByIdProvider.overrideWith(
                                  [](Ref &, const QString &id) { return std::make_shared<Thing>("fake " + id); }),
                              counterProvider.overrideWith([] {
                                  // Deriving from the real controller keeps its operations and
                                  // replaces only the starting state. doubled is not overridden,
                                  // yet gives 82, twice 41, as it watches the counter through the
                                  // scope.
                                  struct Fake : CounterController {
                                      int build(Ref &) override { return 41; }
                                  };
                                  return std::make_shared<Fake>();
                              })});
        // userOfThing keeps its own build and still sees the replaced thing: an override takes
        // effect for dependents, not just for direct reads.
        QCOMPARE(scope3.read(userOfThingProvider)->name, QString("user of fake"));
        QCOMPARE(scope3.read(thingByIdProvider("x"))->name, QString("fake x"));
        QCOMPARE(scope3.read(doubledProvider), 82);
    }

    void scopeEndRunsDisposalsInReverseOrder()
    {
        // A weak pointer, so the test itself does not keep the object alive and can see whether
        // the scope released it.
        std::weak_ptr<Thing> thing;
        std::shared_ptr<CounterController> counter;
        {
            ProviderScope scope;
            scope.read(labelProvider);
            thing = scope.read(userOfThingProvider); // creates thing, then userOfThing
            counter = scope.read(counterProvider.notifier);
            QVERIFY(!counter->isDisposed());
            log().events.clear();
        }
        // Dependents go before what they depend on, so a disposal callback can still use the
        // values its provider was built from.
        QCOMPARE(log().events,
                 QStringList({"dispose:userOfThing", "dispose:thing", "dispose:label", "dispose:doubled"}));
        QVERIFY(thing.expired()); // values are released with the scope
        // A controller kept past its scope does nothing.
        QVERIFY(counter->isDisposed());
        // There is no scope left to tell about a change. The call must simply return, as a late
        // callback holding the controller would expect.
        counter->set(3);
    }

    void cycleIsAStateError()
    {
        ProviderScope scope;
        try {
            scope.read(aboveCycleProvider);
            QFAIL("expected a state error");
        } catch (const StateError &e) {
            // The path begins at the first provider that is met twice, so aboveCycle, where the
            // read started, does not appear.
            QCOMPARE(e.message(), QString("cyclic provider dependency: cycleA -> cycleB -> cycleA"));
        }
        // Entering the loop from its other side must fail too, and the read after it shows that no
        // provider is left marked as being built.
        QVERIFY_THROWS_EXCEPTION(StateError, scope.read(cycleBProvider));
        QCOMPARE(scope.read(labelProvider), QString("0")); // the scope still works
    }

    void failedBuildIsKeptAndReachesDependents()
    {
        ProviderScope scope;
        QList<bool> heardError;
        // Listening builds the provider right away, and that first value is not reported: the list
        // below starts with the error.
        auto sub = scope.listen(
            afterOddFailsProvider, [&](const int &) { heardError << false; },
            [&](std::exception_ptr) { heardError << true; });
        QCOMPARE(scope.read(afterOddFailsProvider), 100);
        auto counter = scope.read(counterProvider.notifier);
        counter->set(1);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, scope.read(afterOddFailsProvider));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, scope.read(oddFailsProvider));
        // One build at counter 0 and one at counter 1. The two failed reads above share the second
        // one.
        QCOMPARE(log().builds["oddFails"], 2); // kept, not rebuilt per read
        scope.flush();
        QCOMPARE(heardError, QList<bool>{true});
        counter->set(2); // the failed build recovers when its dependency changes
        scope.flush();
        QCOMPARE(scope.read(afterOddFailsProvider), 102);
        // The failure was reported once, to the error callback, and the recovery once to the value
        // callback, in that order.
        QCOMPARE(heardError, QList<bool>({true, false}));
    }

    void streamProviderLoadingDataError()
    {
        ProviderScope scope;
        auto v = scope.read(resultsProvider);
        QVERIFY(v.isLoading());
        QVERIFY(!v.hasValue());
        results()->add(AsyncValue<int>::data(7));
        drainEvents();
        v = scope.read(resultsProvider);
        QVERIFY(!v.isLoading());
        QCOMPARE(v.valueOrNull(), std::optional<int>(7));
        results()->add(AsyncValue<int>::failure(std::runtime_error("lost connection")));
        drainEvents();
        v = scope.read(resultsProvider);
        QVERIFY(v.hasError());
        QCOMPARE(errorText(v), QString("lost connection"));
        // The failure item carried no data of its own; the provider joined it to the 7 that came
        // before. So hasError() and a present value can be true together, and callers must not
        // treat them as exclusive.
        QCOMPARE(v.valueOrNull(), std::optional<int>(7)); // the previous data stays
        QCOMPARE(v.when([](const int &) { return QString("data"); }, [] { return QString("loading"); },
                        [](std::exception_ptr) { return QString("error"); }),
                 QString("error"));
        // The kept 7 does not help here: with an error present requireValue() throws it, whereas
        // valueOrNull() returns the old data.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, v.requireValue());

        // A build that throws gives an error value, not a failed read.
        QVERIFY(scope.read(brokenStreamProvider).hasError());
        QCOMPARE(scope.read(brokenStreamProvider).errorMessage(), QString("no stream"));
    }

    void streamProviderRestartsKeepingData()
    {
        ProviderScope scope;
        QList<AsyncValue<int>> seen;
        auto sub = scope.listen(numbersProvider, [&](const AsyncValue<int> &v) { seen << v; });
        numbers()->add(1);
        numbers()->add(2);
        drainEvents();
        QCOMPARE(scope.read(numbersProvider).valueOrNull(), std::optional<int>(2));
        QCOMPARE(numbers()->stream().listenerCount(), 1);
        scope.read(counterProvider.notifier)->increment(); // the stream provider is rebuilt
        // The read does the rebuild on the spot, before the event loop runs, so the loading state
        // with the old 2 in it can be observed.
        auto v = scope.read(numbersProvider);
        QVERIFY(v.isLoading());
        QCOMPARE(v.valueOrNull(), std::optional<int>(2));
        // Both builds use the same controller, so a subscription that was not ended would show up
        // as a second listener and deliver each number twice.
        QCOMPARE(numbers()->stream().listenerCount(), 1); // the old subscription ended
        numbers()->add(3);
        drainEvents();
        QCOMPARE(scope.read(numbersProvider), AsyncValue<int>::data(3));
        // Only the last entry is checked, since the states passed through on the way depend on how
        // the changes were joined into flushes.
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.last(), AsyncValue<int>::data(3));
    }

    void asyncNotifierLoadsReloadsAndFails()
    {
        ProviderScope scope;
        auto v = scope.read(loaderProvider);
        QVERIFY(v.isLoading());
        gate()->add(5);
        drainEvents();
        QCOMPARE(scope.read(loaderProvider), AsyncValue<QString>::data("0/5"));

        // A watched change reloads, keeping the previous data while loading.
        scope.read(counterProvider.notifier)->increment();
        v = scope.read(loaderProvider);
        QVERIFY(v.isLoading());
        QCOMPARE(v.valueOrNull(), std::optional<QString>("0/5"));
        // A second change before the first reload finished: the overtaken build is ignored,
        // also when it finishes last.
        auto firstGate = gate();
        gate() = std::make_shared<StreamController<int>>();
        scope.read(counterProvider.notifier)->increment();
        QVERIFY(scope.read(loaderProvider).isLoading());
        gate()->add(6);
        drainEvents();
        QCOMPARE(scope.read(loaderProvider), AsyncValue<QString>::data("2/6"));
        // Wakes the overtaken build, which would give "1/9". The state must stay at "2/6", the
        // result of the newest build.
        firstGate->add(9);
        drainEvents();
        QCOMPARE(scope.read(loaderProvider), AsyncValue<QString>::data("2/6"));
        QCOMPARE(log().builds["loader"], 3);

        // An operation replaces the state.
        scope.read(loaderProvider.notifier)->rename("renamed");
        QCOMPARE(scope.read(loaderProvider).valueOrNull(), std::optional<QString>("renamed"));

        // A failing build gives an error that keeps the previous data.
        scope.read(counterProvider.notifier)->increment();
        QVERIFY(scope.read(loaderProvider).isLoading());
        gate()->add(-1);
        drainEvents();
        v = scope.read(loaderProvider);
        QVERIFY(v.hasError());
        QCOMPARE(v.errorMessage(), QString("negative"));
        // The kept data is the text written by rename(), not the "2/6" of the last finished build:
        // a reload keeps whatever state was current.
        QCOMPARE(v.valueOrNull(), std::optional<QString>("renamed"));
    }

    void asyncBuildWatchesAfterSuspending()
    {
        ProviderScope scope;
        QVERIFY(scope.read(lateWatchProvider).isLoading());
        gate()->add(7);
        drainEvents();
        // The counter is 0, so the result is just the gate's 7.
        QCOMPARE(scope.read(lateWatchProvider), AsyncValue<int>::data(7));
        scope.read(counterProvider.notifier)->increment();
        QVERIFY(scope.read(lateWatchProvider).isLoading()); // the late watch was recorded
        gate()->add(8);
        drainEvents();
        QCOMPARE(scope.read(lateWatchProvider), AsyncValue<int>::data(108));
    }

    void asyncBuildOutlivingItsScopeIsHarmless()
    {
        std::weak_ptr<LoaderController> controller;
        {
            ProviderScope scope;
            scope.read(loaderProvider);
            controller = scope.read(loaderProvider.notifier);
        }
        // The scope is gone and the test holds only a weak pointer, so the suspended build is what
        // still owns the controller. If it did not, the coroutine would resume with a dangling
        // this.
        QVERIFY(!controller.expired()); // kept alive by its running build
        gate()->add(1);
        drainEvents();
        QVERIFY(controller.expired()); // released once the build finished, result dropped
    }

    void diagnosticNames()
    {
        QCOMPARE(databaseProvider.name(), QString("database"));
        QCOMPARE(counterProvider.name(), QString("counter"));
        QCOMPARE(counterProvider.notifier.name(), QString("counter"));
        QCOMPARE(thingByIdProvider.name(), QString("thingById"));
        ProviderScope scope;
        scope.read(labelProvider);
        // The names stand in the order in which the read reached them: label asked for doubled,
        // which asked for the counter.
        QCOMPARE(scope.builtNames(), QStringList({"label", "doubled", "counter"}));
    }

    void watcherRefreshesItsWidgetAndStopsWithIt()
    {
        ProviderScope scope;
        QWidget root;
        // Makes the scope findable from the widget tree: a watcher on a child finds it through the
        // parents. The scope is declared before the root widget and so outlives it.
        scope.attachTo(&root);
        auto *child = new QWidget(&root);
        int refreshes = 0;
        auto *watcher = new ProviderWatcher(child, [&] { ++refreshes; });
        QCOMPARE(&watcher->scope(), &scope);
        QCOMPARE(watcher->watch(labelProvider), QString("0"));
        watcher->watch(labelProvider); // one subscription per provider
        QCOMPARE(watcher->watch(doubledProvider), 0);
        auto counter = scope.read(counterProvider.notifier);
        counter->increment();
        QCOMPARE(refreshes, 0);
        scope.flush();
        QCOMPARE(refreshes, 1); // both watched providers changed: one refresh
        // The watcher belongs to the child and goes with it. The counter still changes afterwards,
        // so a subscription left behind would call back into a deleted object.
        delete child;
        counter->increment();
        scope.flush();
        QCOMPARE(refreshes, 1);
    }

    void widgetDeletedDuringAFlushIsNotCalled()
    {
        ProviderScope scope;
        QWidget root;
        scope.attachTo(&root);
        // QPointer turns null when the widget is deleted, which lets the test confirm that the
        // first refresh really removed the second widget.
        QPointer<QWidget> first = new QWidget(&root);
        QPointer<QWidget> second = new QWidget(&root);
        int secondRefreshes = 0;
        // The first widget's refresh deletes the second one before it hears of the change.
        auto *w1 = new ProviderWatcher(first, [&] { delete second.data(); });
        auto *w2 = new ProviderWatcher(second, [&] { ++secondRefreshes; });
        w1->watch(counterProvider);
        w2->watch(counterProvider);
        scope.read(counterProvider.notifier)->increment();
        scope.flush();
        QVERIFY(!second);
        QCOMPARE(secondRefreshes, 0);
    }

    void watcherWithoutScopeIsAStateError()
    {
        QWidget lonely;
        // Declared after its widget, so it is destroyed first and takes itself off the parent's
        // child list; the widget then does not try to delete an object on the stack.
        ProviderWatcher watcher(&lonely);
        QVERIFY_THROWS_EXCEPTION(StateError, watcher.watch(labelProvider));
        // A scope that ends before the widget leaves a harmless watcher behind.
        QWidget root;
        auto *child = new QWidget(&root);
        auto *w = new ProviderWatcher(child);
        {
            // The scope ends at the closing brace while the root and the watcher live on, the
            // reverse of the usual order of destruction.
            ProviderScope scope;
            scope.attachTo(&root);
            w->watch(labelProvider);
        }
        QVERIFY(!ProviderScope::of(child));
        QVERIFY_THROWS_EXCEPTION(StateError, w->watch(labelProvider));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it is included
// at the end, once the full class has been seen.
LETTRA_TEST_MAIN(tst_state, TestState)
#include "tst_state.moc"
