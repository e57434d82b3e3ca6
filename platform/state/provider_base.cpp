/*
 * Gives providers, families and overrides their identity and diagnostic names. Each declared
 * provider or family allocates one name string, and the address of that string, not its text, is
 * its identity: two declarations with equal names stay distinct, while copies of a handle match. A
 * family member adds its boxed argument to the family's string, and an override carries the origin
 * of what it replaces.
 */
#include "platform/state/provider_base.h"

namespace state_detail {

bool ProviderKey::operator==(const ProviderKey &other) const
{
    if (origin != other.origin)
        return false;
    if (!arg || !other.arg)
        return !arg && !other.arg;
    // Copies of one handle share a box; handles made separately for the same argument do not, so
    // they need the comparison by value.
    return arg == other.arg || arg->equals(*other.arg);
}

std::size_t ProviderKey::hash() const
{
    const auto base = std::hash<const void *>{}(origin.get());
    // Members of one family share `base`, so the argument's hash must be mixed in to spread them.
    // Equal keys still hash alike because the box hashes by value.
    return arg ? base ^ (arg->hash() + 0x9e3779b97f4a7c15ULL + (base << 6) + (base >> 2)) : base;
}

QString diagnosticName(const char *declaredName)
{
    auto name = QString::fromUtf8(declaredName);
    const QLatin1String suffix("Provider");
    // The size test keeps a name that is just "Provider" from becoming empty.
    if (name.endsWith(suffix) && name.size() > suffix.size())
        name.chop(suffix.size());
    return name;
}

} // namespace state_detail

ProviderBase::ProviderBase(const char *declaredName, std::shared_ptr<const state_detail::Recipe> recipe)
    : _name(std::make_shared<const QString>(state_detail::diagnosticName(declaredName))), _recipe(std::move(recipe))
{
    _key.origin = _name;
}

ProviderBase::ProviderBase(std::shared_ptr<const QString> familyName, std::shared_ptr<const state_detail::ArgBox> arg,
                           std::shared_ptr<const state_detail::Recipe> recipe)
    : _name(std::move(familyName)), _recipe(std::move(recipe))
{
    _key.origin = _name;
    _key.arg = std::move(arg);
}

QString ProviderBase::name() const
{
    if (!_key.arg)
        return *_name;
    return *_name + QLatin1Char('(') + _key.arg->describe() + QLatin1Char(')');
}

FamilyBase::FamilyBase(const char *declaredName)
    : _name(std::make_shared<const QString>(state_detail::diagnosticName(declaredName)))
{
}

void FamilyBase::throwArgumentType(const char *actualType, const char *expectedType) const
{
    // An invalid QVariant has no type name, hence the null check.
    throw StateError(QStringLiteral("%1: the argument is %2 where %3 is expected")
                         .arg(*_name, actualType ? QString::fromUtf8(actualType) : QStringLiteral("empty"),
                              QString::fromUtf8(expectedType)));
}

Override Override::forProvider(const ProviderBase &provider, std::shared_ptr<const state_detail::Recipe> recipe)
{
    Override o;
    o._key = provider.key();
    o._recipe = std::move(recipe);
    return o;
}

Override Override::forFamily(std::shared_ptr<const QString> familyOrigin, state_detail::FamilyRecipeFactory factory)
{
    Override o;
    o._key.origin = std::move(familyOrigin);
    // The key's `arg` and the recipe stay null: the factory makes a recipe from a member's
    // argument.
    o._familyFactory = std::move(factory);
    return o;
}
