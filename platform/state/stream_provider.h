#pragma once

#include "platform/async/stream.h"
#include "platform/state/async_value.h"
#include "platform/state/provider.h"
#include "platform/state/ref.h"

#include <QVariant>

#include <memory>
#include <type_traits>

namespace state_detail {

// E is T (a plain stream) or AsyncValue<T> (a stream whose events may also be errors).
template<typename T, typename E>
class StreamRecipe final : public TypedRecipe<AsyncValue<T>> {
public:
    using Build = std::function<Stream<E>(Ref &)>;
    explicit StreamRecipe(Build build, bool released = false) : _build(std::move(build)), _released(released) {}

    bool releasedWhenUnwatched() const override { return _released; }

    void build(Ref &ref) const override
    {
        publish(ref, AsyncValue<T>::loading());
        Stream<E> stream;
        try {
            stream = _build(ref);
        } catch (...) {
            publish(ref, AsyncValue<T>::failure(std::current_exception()));
            return;
        }
        auto subscription = std::make_shared<Subscription>(stream.listen([ref](const E &event) {
            if constexpr (std::is_same_v<E, T>)
                publish(ref, AsyncValue<T>::data(event));
            else
                publish(ref, event);
        }));
        ref.onDispose([subscription] { subscription->cancel(); });
    }

    // Stores `next`, carrying the data of the current value while `next` has none.
    static void publish(const Ref &ref, const AsyncValue<T> &next)
    {
        auto current = RefAccess::value(ref);
        auto value = current ? next.withPrevious(*static_cast<const AsyncValue<T> *>(current.get())) : next;
        RefAccess::setValue(ref, std::make_shared<const AsyncValue<T>>(std::move(value)));
    }

private:
    Build _build;
    bool _released = false;
};

template<typename S>
struct StreamElement;
template<typename E>
struct StreamElement<Stream<E>> {
    using type = E;
};
template<typename F, typename... Args>
using StreamEventOf = typename StreamElement<std::decay_t<std::invoke_result_t<F, Args...>>>::type;

} // namespace state_detail

// A provider whose build returns a Stream; its value is an AsyncValue<T>: loading until the
// first event, then the latest event as data. A build that throws gives an error value. When
// the build's stream carries AsyncValue<T> events, error events become error values. Loading
// (after a rebuild) and error values keep the previous data.
//
//   inline const StreamProvider<QList<Profile>> profilesProvider{
//       "profilesProvider", [](Ref &ref) { return ref.watch(profileRepositoryProvider)->watchAll(); }};
template<typename T>
class StreamProvider : public TypedProvider<AsyncValue<T>> {
public:
    template<typename F>
    StreamProvider(const char *name, F build) : TypedProvider<AsyncValue<T>>(name, makeRecipe(std::move(build)))
    {
    }

    template<typename F>
    Override overrideWith(F build) const
    {
        return Override::forProvider(*this, makeRecipe(std::move(build)));
    }
    Override overrideWithValue(AsyncValue<T> value) const
    {
        return Override::forProvider(
            *this, std::make_shared<state_detail::ValueRecipe<AsyncValue<T>>>([value](Ref &) { return value; }));
    }

private:
    template<typename, typename>
    friend class StreamProviderFamily;
    StreamProvider(std::shared_ptr<const QString> familyName, std::shared_ptr<const state_detail::ArgBox> arg,
                   std::shared_ptr<const state_detail::Recipe> recipe)
        : TypedProvider<AsyncValue<T>>(std::move(familyName), std::move(arg), std::move(recipe))
    {
    }
    template<typename F>
    static std::shared_ptr<const state_detail::Recipe> makeRecipe(F build)
    {
        using E = state_detail::StreamEventOf<F, Ref &>;
        static_assert(std::is_same_v<E, T> || std::is_same_v<E, AsyncValue<T>>,
                      "the build must return Stream<T> or Stream<AsyncValue<T>>");
        return std::make_shared<state_detail::StreamRecipe<T, E>>(std::move(build));
    }
};

// A family of stream providers; the build takes (Ref &, const Arg &) and returns Stream<T>
// or Stream<AsyncValue<T>>. Members stay for the scope's life unless the family is made with
// ReleaseWhenUnwatched.
template<typename T, typename Arg>
class StreamProviderFamily : public FamilyBase {
    static_assert(state_detail::FamilyArgument<Arg>, "a family argument needs operator== and qHash or std::hash");

public:
    template<typename F>
    StreamProviderFamily(const char *name, F build)
        : FamilyBase(name), _factory(std::make_shared<const Factory>(factoryFor(std::move(build), false)))
    {
    }
    template<typename F>
    StreamProviderFamily(const char *name, F build, ReleaseWhenUnwatched)
        : FamilyBase(name), _factory(std::make_shared<const Factory>(factoryFor(std::move(build), true)))
    {
    }

    StreamProvider<T> operator()(Arg arg) const
    {
        auto box = std::make_shared<const state_detail::TypedArgBox<Arg>>(std::move(arg));
        return StreamProvider<T>(sharedName(), box, (*_factory)(box->value));
    }

    StreamProvider<T> fromVariant(const QVariant &arg) const
    {
        if (arg.metaType() != QMetaType::fromType<Arg>())
            throwArgumentType(arg.typeName(), QMetaType::fromType<Arg>().name());
        return (*this)(arg.value<Arg>());
    }

    template<typename F>
    Override overrideWith(F build) const
    {
        auto factory = std::make_shared<const Factory>(factoryFor(std::move(build), false));
        return Override::forFamily(sharedName(), [factory](const state_detail::ArgBox &box) {
            return (*factory)(static_cast<const state_detail::TypedArgBox<Arg> &>(box).value);
        });
    }

private:
    using Factory = std::function<std::shared_ptr<const state_detail::Recipe>(const Arg &)>;

    template<typename F>
    static Factory factoryFor(F build, bool released)
    {
        using E = state_detail::StreamEventOf<F, Ref &, const Arg &>;
        static_assert(std::is_same_v<E, T> || std::is_same_v<E, AsyncValue<T>>,
                      "the build must return Stream<T> or Stream<AsyncValue<T>>");
        auto shared = std::make_shared<const F>(std::move(build));
        return [shared, released](const Arg &arg) -> std::shared_ptr<const state_detail::Recipe> {
            return std::make_shared<state_detail::StreamRecipe<T, E>>(
                [shared, arg](Ref &ref) { return (*shared)(ref, arg); }, released);
        };
    }
    std::shared_ptr<const Factory> _factory;
};
