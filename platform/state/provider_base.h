#pragma once

#include "platform/async/errors.h"

#include <QDebug>
#include <QString>
#include <QtCore/qtypeinfo.h>

#include <concepts>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

class Ref;

// The type-erased pieces shared by every provider kind. The typed provider classes
// (provider.h, stream_provider.h, notifier.h, async_notifier.h) are thin templates over them;
// the container itself (ScopeCore) lives in the .cpp files.
namespace state_detail {

class ScopeCore;
struct Element;

// A family argument: hashed and compared by value. Arguments of different types never match.
class ArgBox {
public:
    virtual ~ArgBox() = default;
    virtual std::size_t hash() const = 0;
    virtual bool equals(const ArgBox &other) const = 0;
    virtual QString describe() const = 0;
};

template<typename A>
concept QHashableArg = requires(const A &a) {
    { qHash(a, std::size_t(0)) } -> std::convertible_to<std::size_t>;
};
template<typename A>
concept StdHashableArg = requires(const A &a) {
    { std::hash<A>{}(a) } -> std::convertible_to<std::size_t>;
};
template<typename A>
concept FamilyArgument = std::equality_comparable<A> && std::copy_constructible<A>
    && (QHashableArg<A> || StdHashableArg<A>);
template<typename A>
concept DebugPrintable = requires(QDebug d, const A &a) { d << a; };

template<typename A>
class TypedArgBox final : public ArgBox {
public:
    explicit TypedArgBox(A v) : value(std::move(v)) {}

    std::size_t hash() const override
    {
        if constexpr (QHashableArg<A>)
            return qHash(value, std::size_t(0));
        else
            return std::hash<A>{}(value);
    }
    bool equals(const ArgBox &other) const override
    {
        const auto *o = dynamic_cast<const TypedArgBox<A> *>(&other);
        return o && o->value == value;
    }
    QString describe() const override
    {
        if constexpr (DebugPrintable<A>) {
            QString text;
            QDebug(&text).noquote().nospace() << value;
            return text;
        } else {
            return QStringLiteral("…");
        }
    }

    const A value;
};

// Identity of a provider (or of one member of a family) within a scope.
struct ProviderKey {
    // The provider, or the family: its name object, which identifies it and which the key keeps
    // alive so that no later provider can take its address.
    std::shared_ptr<const QString> origin;
    std::shared_ptr<const ArgBox> arg; // set for family members
    bool operator==(const ProviderKey &other) const;
    std::size_t hash() const;
};

// How a provider builds: runs the user's build with `ref` and stores the result through
// RefAccess. `sameValue` decides whether a new value is a change worth telling watchers.
class Recipe {
public:
    virtual ~Recipe() = default;
    virtual void build(Ref &ref) const = 0;
    virtual bool sameValue(const void *a, const void *b) const = 0;
    // Whether the instance is released once nothing watches or listens to it any more.
    virtual bool releasedWhenUnwatched() const { return false; }
};

} // namespace state_detail

// Opt-in for a family whose members are released when nothing watches or listens to them any
// more: the member's disposal callbacks run (a stream is cancelled, a controller dropped) at
// the next flush, and a later use builds it afresh. For families asked with ever new
// arguments, or whose members belong to pages that come and go.
struct ReleaseWhenUnwatched {};

namespace state_detail {

template<typename V>
class TypedRecipe : public Recipe {
public:
    bool sameValue(const void *a, const void *b) const override
    {
        if constexpr (QTypeTraits::has_operator_equal_v<V>)
            return *static_cast<const V *>(a) == *static_cast<const V *>(b);
        else
            return false; // not comparable: every new value counts as a change
    }
};

using RawListener = std::function<void(const std::shared_ptr<const void> &value, std::exception_ptr error)>;
using FamilyRecipeFactory = std::function<std::shared_ptr<const Recipe>(const ArgBox &arg)>;

// "databaseProvider" -> "database".
QString diagnosticName(const char *declaredName);

} // namespace state_detail

// The untyped part of every provider handle. Handles are cheap to copy; copies (and equal
// family members) name the same provider.
class ProviderBase {
public:
    // Diagnostic name: the declared name without the ending "Provider"; family members add
    // their argument, "profileById(p1)".
    QString name() const;
    bool sameProvider(const ProviderBase &other) const { return _key == other._key; }

    const state_detail::ProviderKey &key() const { return _key; }
    const std::shared_ptr<const state_detail::Recipe> &recipe() const { return _recipe; }

protected:
    ProviderBase(const char *declaredName, std::shared_ptr<const state_detail::Recipe> recipe);
    ProviderBase(std::shared_ptr<const QString> familyName, std::shared_ptr<const state_detail::ArgBox> arg,
                 std::shared_ptr<const state_detail::Recipe> recipe);

private:
    std::shared_ptr<const QString> _name;
    state_detail::ProviderKey _key;
    std::shared_ptr<const state_detail::Recipe> _recipe;
};

// A provider handle whose reads give a `V`.
template<typename V>
class TypedProvider : public ProviderBase {
public:
    using Value = V;
    static constexpr bool kReadsController = false;
    static V fromRaw(const std::shared_ptr<const void> &raw) { return *static_cast<const V *>(raw.get()); }

protected:
    using ProviderBase::ProviderBase;
};

// The untyped part of a family: its name (also its identity) and how member handles are made.
class FamilyBase {
public:
    QString name() const { return *_name; }

protected:
    explicit FamilyBase(const char *declaredName);
    const std::shared_ptr<const QString> &sharedName() const { return _name; }
    [[noreturn]] void throwArgumentType(const char *actualType, const char *expectedType) const;

private:
    std::shared_ptr<const QString> _name;
};

// Replaces a provider (or a whole family) for one scope; given to the scope at creation.
class Override {
public:
    static Override forProvider(const ProviderBase &provider, std::shared_ptr<const state_detail::Recipe> recipe);
    static Override forFamily(std::shared_ptr<const QString> familyOrigin, state_detail::FamilyRecipeFactory factory);

private:
    friend class state_detail::ScopeCore;
    Override() = default;
    state_detail::ProviderKey _key;
    std::shared_ptr<const state_detail::Recipe> _recipe;
    state_detail::FamilyRecipeFactory _familyFactory;
};
