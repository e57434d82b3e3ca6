#pragma once

#include "platform/state/ref.h"

#include <QVariant>

#include <memory>
#include <type_traits>

namespace state_detail {

// The untyped part of a controller: its link to the provider that owns it.
class NotifierCore {
public:
    NotifierCore() = default;
    NotifierCore(const NotifierCore &) = delete;
    NotifierCore &operator=(const NotifierCore &) = delete;
    virtual ~NotifierCore();

    // True once the scope that owns this controller has ended (operations then do nothing).
    bool isDisposed() const;

protected:
    // For the controller's operations: reads other providers (never records dependencies).
    const Ref &ref() const { return _ref; }
    // The stored state; throws StateError before the first build has given one.
    std::shared_ptr<const void> rawState() const;
    // Replaces the state and tells watchers when it differs; ignored after the scope ended.
    void setRawState(std::shared_ptr<const void> state);

private:
    friend struct RefAccess;
    Ref _ref;
};

} // namespace state_detail

// A controller holding a state of type S. The provider creates the controller once per scope
// (per argument for families) and calls build() for the initial state, and again whenever a
// provider that build() watched changes; the controller object itself stays the same.
// Operations replace the state with setState(); watchers are told when it differs
// (operator== when S has one, otherwise on every call).
//
//   class CounterController : public Notifier<int> {
//   public:
//       int build(Ref &ref) override { return 0; }
//       void increment() { setState(state() + 1); }
//   };
template<typename S>
class Notifier : public state_detail::NotifierCore {
public:
    using State = S;

    virtual S build(Ref &ref) = 0;

    S state() const { return *static_cast<const S *>(rawState().get()); }
    void setState(S state) { setRawState(std::make_shared<const S>(std::move(state))); }
};

// Handle for reading a notifier provider's controller: `scope.read(counterProvider.notifier)`.
template<typename N>
class NotifierOf : public ProviderBase {
public:
    using Value = std::shared_ptr<N>;
    static constexpr bool kReadsController = true;
    static Value fromRaw(const std::shared_ptr<const void> &raw)
    {
        return std::static_pointer_cast<N>(std::const_pointer_cast<void>(raw));
    }
    explicit NotifierOf(const ProviderBase &provider) : ProviderBase(provider) {}
};

namespace state_detail {

template<typename N>
class NotifierRecipe final : public TypedRecipe<typename N::State> {
public:
    using Create = std::function<std::shared_ptr<N>()>;
    explicit NotifierRecipe(Create create, bool released = false) : _create(std::move(create)), _released(released) {}
    bool releasedWhenUnwatched() const override { return _released; }

    void build(Ref &ref) const override
    {
        auto controller = std::static_pointer_cast<N>(RefAccess::controller(ref));
        if (!controller) {
            controller = _create();
            if (!controller)
                throw StateError(ref.name() + QStringLiteral(": the controller factory returned nothing"));
            RefAccess::attachController(ref, controller, controller.get());
        }
        RefAccess::setValue(ref, std::make_shared<const typename N::State>(controller->build(ref)));
    }

private:
    Create _create;
    bool _released = false;
};

} // namespace state_detail

// A provider whose value is the state of a controller N (deriving from Notifier<S>).
//   inline const NotifierProvider<CounterController> counterProvider{"counterProvider"};
//   scope.read(counterProvider)            -> int
//   scope.read(counterProvider.notifier)   -> std::shared_ptr<CounterController>
template<typename N>
class NotifierProvider : public TypedProvider<typename N::State> {
public:
    using Create = std::function<std::shared_ptr<N>()>;

    explicit NotifierProvider(const char *name, Create create = [] { return std::make_shared<N>(); })
        : TypedProvider<typename N::State>(name, makeRecipe(std::move(create))), notifier(*this)
    {
        static_assert(std::is_base_of_v<Notifier<typename N::State>, N>, "N must derive from Notifier<S>");
    }

    // The same provider with another controller (a fake in tests).
    Override overrideWith(Create create) const { return Override::forProvider(*this, makeRecipe(std::move(create))); }

    NotifierOf<N> notifier;

private:
    template<typename, typename>
    friend class NotifierProviderFamily;
    NotifierProvider(std::shared_ptr<const QString> familyName, std::shared_ptr<const state_detail::ArgBox> arg,
                     std::shared_ptr<const state_detail::Recipe> recipe)
        : TypedProvider<typename N::State>(std::move(familyName), std::move(arg), std::move(recipe)), notifier(*this)
    {
    }
    static std::shared_ptr<const state_detail::Recipe> makeRecipe(Create create)
    {
        return std::make_shared<state_detail::NotifierRecipe<N>>(std::move(create));
    }
};

// A family of notifier providers: one controller per distinct argument.
//   inline const NotifierProviderFamily<WindowController, MailListQuery> windowProvider{"windowProvider"};
//   scope.read(windowProvider(query).notifier)->revealMore();
// By default the controller is made with `std::make_shared<N>(arg)`. Members stay for the
// scope's life unless the family is made with ReleaseWhenUnwatched: then a member nothing
// watches or listens to any more is dropped at the next flush (its controller reports
// isDisposed()), and a later use makes a new controller.
template<typename N, typename Arg>
class NotifierProviderFamily : public FamilyBase {
    static_assert(state_detail::FamilyArgument<Arg>, "a family argument needs operator== and qHash or std::hash");

public:
    using Create = std::function<std::shared_ptr<N>(const Arg &)>;

    explicit NotifierProviderFamily(const char *name,
                                    Create create = [](const Arg &arg) { return std::make_shared<N>(arg); })
        : FamilyBase(name), _create(std::make_shared<const Create>(std::move(create)))
    {
    }
    NotifierProviderFamily(const char *name, ReleaseWhenUnwatched, Create create = [](const Arg &arg) {
        return std::make_shared<N>(arg);
    })
        : FamilyBase(name), _create(std::make_shared<const Create>(std::move(create))), _released(true)
    {
    }

    NotifierProvider<N> operator()(Arg arg) const
    {
        auto box = std::make_shared<const state_detail::TypedArgBox<Arg>>(std::move(arg));
        return NotifierProvider<N>(sharedName(), box, recipeFor(_create, box->value, _released));
    }

    // A member from a loosely typed argument; StateError when the argument is not an Arg.
    NotifierProvider<N> fromVariant(const QVariant &arg) const
    {
        if (arg.metaType() != QMetaType::fromType<Arg>())
            throwArgumentType(arg.typeName(), QMetaType::fromType<Arg>().name());
        return (*this)(arg.value<Arg>());
    }

    Override overrideWith(Create create) const
    {
        auto shared = std::make_shared<const Create>(std::move(create));
        return Override::forFamily(sharedName(), [shared, released = _released](const state_detail::ArgBox &box) {
            return recipeFor(shared, static_cast<const state_detail::TypedArgBox<Arg> &>(box).value, released);
        });
    }

private:
    static std::shared_ptr<const state_detail::Recipe> recipeFor(std::shared_ptr<const Create> create, Arg arg,
                                                                 bool released)
    {
        return std::make_shared<state_detail::NotifierRecipe<N>>(
            [create = std::move(create), arg = std::move(arg)] { return (*create)(arg); }, released);
    }
    std::shared_ptr<const Create> _create;
    bool _released = false;
};
