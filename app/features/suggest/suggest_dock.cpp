/*
 * Keeps two small states: the mail the dock is open for with its finished result, and the mail
 * waiting to open it. A snapshot is accepted only while the dock is open for the same mail, so a
 * result that arrives after a switch or a close is dropped. Both states start empty.
 */
#include "features/suggest/suggest_dock.h"

#include "platform/state/provider_scope.h"

#include <QHashFunctions>

QString SuggestDockState::toString() const
{
    return QStringLiteral("SuggestDockState(openFor: ") + (openFor ? openFor->toString() : QStringLiteral("null"))
           + QStringLiteral(", snapshot: ") + (snapshot ? QStringLiteral("true") : QStringLiteral("false"))
           + QLatin1Char(')');
}

size_t qHash(const SuggestDockState &state, size_t seed) noexcept
{
    const size_t mail = state.openFor ? qHash(*state.openFor, seed) : seed;
    // Hashes the snapshot's address because operator== compares the pointers: two snapshots with
    // equal contents are different states in both.
    return qHashMulti(seed, mail, quintptr(state.snapshot.get()));
}

SuggestDockState SuggestDockController::build(Ref &)
{
    return {};
}

void SuggestDockController::open(const MailRef &mail)
{
    if (state().isOpenFor(mail))
        return;
    setState({mail, nullptr});
}

void SuggestDockController::publish(const MailRef &mail, std::shared_ptr<const SuggestSnapshot> snapshot)
{
    if (!state().isOpenFor(mail))
        return;
    setState({mail, std::move(snapshot)});
}

void SuggestDockController::close()
{
    if (state().isEmpty())
        return;
    setState({});
}

const NotifierProvider<SuggestDockController> suggestDockStateProvider{"suggestDockStateProvider"};

std::optional<MailRef> SuggestDockRequest::build(Ref &)
{
    return std::nullopt;
}

void SuggestDockRequest::consume(const MailRef &mail)
{
    // A request for another mail stays pending for that mail's own detail.
    if (state() == mail)
        setState(std::nullopt);
}

const NotifierProvider<SuggestDockRequest> suggestDockRequestProvider{"suggestDockRequestProvider"};

void closeSuggestDock(ProviderScope &scope)
{
    try {
        scope.read(suggestDockStateProvider.notifier)->close();
    } catch (...) {
    }
}
