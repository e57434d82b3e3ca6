#pragma once

#include "core/model/mail_ref.h"
#include "features/ai/suggestion_parser.h"
#include "features/suggest/suggest_input.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

#include <memory>
#include <optional>

// A finished suggestion kept outside the panel: the parse result and the input it came from.
struct SuggestSnapshot {
    SuggestionParseResult result;
    SuggestInput input;
};

// The mail the suggestion dock under the mail detail is open for, and the last finished
// result shown in it. Equal when `openFor` is equal and the very same snapshot is held.
struct SuggestDockState {
    std::optional<MailRef> openFor;
    std::shared_ptr<const SuggestSnapshot> snapshot;

    bool isOpenFor(const MailRef &mail) const { return openFor && *openFor == mail; }
    bool isEmpty() const { return !openFor && !snapshot; }
    // "SuggestDockState(openFor: MailRef(p#1), snapshot: true)".
    QString toString() const;

    bool operator==(const SuggestDockState &other) const
    {
        return openFor == other.openFor && snapshot == other.snapshot;
    }
};

size_t qHash(const SuggestDockState &state, size_t seed = 0) noexcept;

// Opens, fills and closes the dock; application-wide, never stored.
class SuggestDockController : public Notifier<SuggestDockState> {
public:
    SuggestDockState build(Ref &ref) override;

    // Open for `mail`; already open for it: the snapshot stays.
    void open(const MailRef &mail);
    // Keeps `snapshot` while the dock is open for `mail`; other mails are ignored.
    void publish(const MailRef &mail, std::shared_ptr<const SuggestSnapshot> snapshot);
    // Empties the state; an empty state stays untouched.
    void close();
};
extern const NotifierProvider<SuggestDockController> suggestDockStateProvider;

class ProviderScope;
// Closes the dock (the mail lists call it when they clear their selection); never throws.
void closeSuggestDock(ProviderScope &scope);

// The mail whose detail should open the dock once it is on screen; none when nothing waits.
class SuggestDockRequest : public Notifier<std::optional<MailRef>> {
public:
    std::optional<MailRef> build(Ref &ref) override;

    void request(const MailRef &mail) { setState(mail); }
    // Clears the pending request when it is for `mail`.
    void consume(const MailRef &mail);
};
extern const NotifierProvider<SuggestDockRequest> suggestDockRequestProvider;
