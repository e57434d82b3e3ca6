#pragma once

#include <QString>

#include <exception>

// Whether signing in to `baseUrl` would send the password unencrypted over the network: a
// plain "http://" address whose host is not this machine (localhost, 127.0.0.0/8, ::1).
bool sendsPasswordInClear(const QString &baseUrl);

// The text of a sign-in error: an application error's message, followed by its detail in
// full-width parentheses when it has a different one; any other error's own text.
QString describeSignInError(std::exception_ptr error);

// Whether the error may mean that another device's sign-in replaced this session (an expired
// session or an answer with code 401).
bool mayBeReplacedSession(std::exception_ptr error);
