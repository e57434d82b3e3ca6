#pragma once

#include "platform/state/async_value.h"
#include "platform/state/notifier.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// A controller whose state arrives asynchronously: the provider's value is AsyncValue<S>,
// loading while build() runs (keeping the previous data on a rebuild), then its result or
// its error (also keeping the previous data). build() takes the Ref by value because it is a
// coroutine; a build that was overtaken by a newer one (a dependency changed meanwhile) is
// ignored when it finishes. The controller stays alive until its running build finishes,
// even when the scope ends first.
//
//   class SettingsController : public AsyncNotifier<Settings> {
//   public:
//       QCoro::Task<Settings> build(Ref ref) override { co_return co_await load(ref.watch(storeProvider)); }
//       QCoro::Task<void> save(Settings s) { ...; setData(s); }
//   };
template<typename S>
class AsyncNotifier : public state_detail::NotifierCore {
public:
    using State = AsyncValue<S>;

    virtual QCoro::Task<S> build(Ref ref) = 0;

    AsyncValue<S> state() const { return *static_cast<const AsyncValue<S> *>(rawState().get()); }
    void setState(AsyncValue<S> state) { setRawState(std::make_shared<const AsyncValue<S>>(std::move(state))); }
    void setData(S data) { setState(AsyncValue<S>::data(std::move(data))); }
};

namespace state_detail {

template<typename S>
void publishAsync(const Ref &ref, AsyncValue<S> next)
{
    if (auto current = RefAccess::value(ref))
        next = next.withPrevious(*static_cast<const AsyncValue<S> *>(current.get()));
    RefAccess::setValue(ref, std::make_shared<const AsyncValue<S>>(std::move(next)));
}

template<typename S>
QCoro::Task<void> finishAsyncBuild(std::shared_ptr<void> keepAlive, QCoro::Task<S> task, Ref ref)
{
    std::optional<AsyncValue<S>> next;
    try {
        next.emplace(AsyncValue<S>::data(co_await std::move(task)));
    } catch (...) {
        next.emplace(AsyncValue<S>::failure(std::current_exception()));
    }
    RefAccess::endAsyncBuild(ref);
    publishAsync(ref, std::move(*next));
    keepAlive.reset();
}

template<typename N>
class AsyncNotifierRecipe final : public TypedRecipe<typename N::State> {
public:
    using Create = std::function<std::shared_ptr<N>()>;
    using S = typename N::State::ValueType;
    explicit AsyncNotifierRecipe(Create create) : _create(std::move(create)) {}

    void build(Ref &ref) const override
    {
        auto controller = std::static_pointer_cast<N>(RefAccess::controller(ref));
        if (!controller) {
            controller = _create();
            if (!controller)
                throw StateError(ref.name() + QStringLiteral(": the controller factory returned nothing"));
            RefAccess::attachController(ref, controller, controller.get());
        }
        publishAsync(ref, AsyncValue<S>::loading());
        RefAccess::beginAsyncBuild(ref);
        // Tasks start eagerly; the finishing coroutine owns itself until the build is done.
        finishAsyncBuild<S>(controller, controller->build(ref), ref);
    }

private:
    Create _create;
};

} // namespace state_detail

// A provider whose value is the AsyncValue state of an AsyncNotifier controller.
//   scope.read(aiSettingsProvider)           -> AsyncValue<AiSettings>
//   scope.read(aiSettingsProvider.notifier)  -> std::shared_ptr<AiSettingsController>
template<typename N>
class AsyncNotifierProvider : public TypedProvider<typename N::State> {
public:
    using Create = std::function<std::shared_ptr<N>()>;

    explicit AsyncNotifierProvider(const char *name, Create create = [] { return std::make_shared<N>(); })
        : TypedProvider<typename N::State>(name, makeRecipe(std::move(create))), notifier(*this)
    {
        static_assert(std::is_base_of_v<AsyncNotifier<typename N::State::ValueType>, N>,
                      "N must derive from AsyncNotifier<S>");
    }

    Override overrideWith(Create create) const { return Override::forProvider(*this, makeRecipe(std::move(create))); }

    NotifierOf<N> notifier;

private:
    template<typename, typename>
    friend class AsyncNotifierProviderFamily;
    AsyncNotifierProvider(std::shared_ptr<const QString> familyName, std::shared_ptr<const state_detail::ArgBox> arg,
                          std::shared_ptr<const state_detail::Recipe> recipe)
        : TypedProvider<typename N::State>(std::move(familyName), std::move(arg), std::move(recipe)), notifier(*this)
    {
    }
    static std::shared_ptr<const state_detail::Recipe> makeRecipe(Create create)
    {
        return std::make_shared<state_detail::AsyncNotifierRecipe<N>>(std::move(create));
    }
};

// A family of asynchronous notifier providers; by default the controller is made with
// `std::make_shared<N>(arg)`.
template<typename N, typename Arg>
class AsyncNotifierProviderFamily : public FamilyBase {
    static_assert(state_detail::FamilyArgument<Arg>, "a family argument needs operator== and qHash or std::hash");

public:
    using Create = std::function<std::shared_ptr<N>(const Arg &)>;

    explicit AsyncNotifierProviderFamily(const char *name,
                                         Create create = [](const Arg &arg) { return std::make_shared<N>(arg); })
        : FamilyBase(name), _create(std::make_shared<const Create>(std::move(create)))
    {
    }

    AsyncNotifierProvider<N> operator()(Arg arg) const
    {
        auto box = std::make_shared<const state_detail::TypedArgBox<Arg>>(std::move(arg));
        return AsyncNotifierProvider<N>(sharedName(), box, recipeFor(_create, box->value));
    }

    AsyncNotifierProvider<N> fromVariant(const QVariant &arg) const
    {
        if (arg.metaType() != QMetaType::fromType<Arg>())
            throwArgumentType(arg.typeName(), QMetaType::fromType<Arg>().name());
        return (*this)(arg.value<Arg>());
    }

    Override overrideWith(Create create) const
    {
        auto shared = std::make_shared<const Create>(std::move(create));
        return Override::forFamily(sharedName(), [shared](const state_detail::ArgBox &box) {
            return recipeFor(shared, static_cast<const state_detail::TypedArgBox<Arg> &>(box).value);
        });
    }

private:
    static std::shared_ptr<const state_detail::Recipe> recipeFor(std::shared_ptr<const Create> create, Arg arg)
    {
        return std::make_shared<state_detail::AsyncNotifierRecipe<N>>(
            [create = std::move(create), arg = std::move(arg)] { return (*create)(arg); });
    }
    std::shared_ptr<const Create> _create;
};
