/*
 * Defines the interface's virtual destructor out of line; the other operations are pure virtual.
 */
#include "data/repositories/attachment_records.h"

AttachmentRecords::~AttachmentRecords() = default;
