#pragma once

#include "platform/http/tolvo_response.h"

#include <QString>

#include <exception>
#include <optional>

class TolvoException;

// The AppException kind a transport failure of the API client stands for (as an exception
// pointer, since the kinds are a family): the AppException it carries as cause when there is
// one, else the kind decided by the failure's kind.
std::exception_ptr mapTolvoException(const TolvoException &failure);

// A readable preview of a response body: texts as they are, other bodies as JSON text, cut
// to 500 characters plus "…"; nullopt when there is no body.
std::optional<QString> bodyPreview(const TolvoResponse::Body &body);
