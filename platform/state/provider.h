#pragma once

#include "platform/state/ref.h"

#include <QVariant>

#include <memory>

namespace state_detail {

template<typename T>
class ValueRecipe final : public TypedRecipe<T> {
public:
    using Build = std::function<T(Ref &)>;
    explicit ValueRecipe(Build build) : _build(std::move(build)) {}

    void build(Ref &ref) const override { RefAccess::setValue(ref, std::make_shared<const T>(_build(ref))); }

private:
    Build _build;
};

} // namespace state_detail

// A provider whose value is what its build returns; typically a shared_ptr to a long-lived
// object or a small value type. Declared once, at namespace scope:
//
//   inline const Provider<std::shared_ptr<AppDatabase>> databaseProvider{
//       "databaseProvider", [](Ref &ref) { return ref.watch(bootstrapProvider).database; }};
template<typename T>
class Provider : public TypedProvider<T> {
public:
    using Build = std::function<T(Ref &)>;

    Provider(const char *name, Build build) : TypedProvider<T>(name, makeRecipe(std::move(build))) {}

    Override overrideWithValue(T value) const
    {
        return overrideWith([value = std::move(value)](Ref &) { return value; });
    }
    Override overrideWith(Build build) const { return Override::forProvider(*this, makeRecipe(std::move(build))); }

private:
    template<typename, typename>
    friend class ProviderFamily;
    Provider(std::shared_ptr<const QString> familyName, std::shared_ptr<const state_detail::ArgBox> arg,
             std::shared_ptr<const state_detail::Recipe> recipe)
        : TypedProvider<T>(std::move(familyName), std::move(arg), std::move(recipe))
    {
    }
    static std::shared_ptr<const state_detail::Recipe> makeRecipe(Build build)
    {
        return std::make_shared<state_detail::ValueRecipe<T>>(std::move(build));
    }
};

// A family of value providers, one member per distinct argument (compared with operator==,
// hashed with qHash or std::hash), built on first use:
//
//   inline const ProviderFamily<ProfilePtr, QString> profileByIdProvider{
//       "profileByIdProvider", [](Ref &ref, const QString &id) { ... }};
//   auto profile = scope.read(profileByIdProvider(id));
template<typename T, typename Arg>
class ProviderFamily : public FamilyBase {
    static_assert(state_detail::FamilyArgument<Arg>, "a family argument needs operator== and qHash or std::hash");

public:
    using Build = std::function<T(Ref &, const Arg &)>;

    ProviderFamily(const char *name, Build build)
        : FamilyBase(name), _build(std::make_shared<const Build>(std::move(build)))
    {
    }

    Provider<T> operator()(Arg arg) const
    {
        auto box = std::make_shared<const state_detail::TypedArgBox<Arg>>(std::move(arg));
        return Provider<T>(sharedName(), box, recipeFor(_build, box->value));
    }

    // A member from a loosely typed argument; StateError when the argument is not an Arg.
    Provider<T> fromVariant(const QVariant &arg) const
    {
        if (arg.metaType() != QMetaType::fromType<Arg>())
            throwArgumentType(arg.typeName(), QMetaType::fromType<Arg>().name());
        return (*this)(arg.value<Arg>());
    }

    // Replaces the build of every member.
    Override overrideWith(Build build) const
    {
        auto shared = std::make_shared<const Build>(std::move(build));
        return Override::forFamily(sharedName(), [shared](const state_detail::ArgBox &box) {
            return recipeFor(shared, static_cast<const state_detail::TypedArgBox<Arg> &>(box).value);
        });
    }

private:
    static std::shared_ptr<const state_detail::Recipe> recipeFor(std::shared_ptr<const Build> build, Arg arg)
    {
        return std::make_shared<state_detail::ValueRecipe<T>>(
            [build = std::move(build), arg = std::move(arg)](Ref &ref) { return (*build)(ref, arg); });
    }
    std::shared_ptr<const Build> _build;
};
