/*
 * Gives the abstract store's virtual destructor its single out-of-line definition.
 */
#include "data/repositories/capability_store.h"

CapabilityStore::~CapabilityStore() = default;
