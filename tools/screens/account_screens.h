#pragma once

#include <QString>

// Renders the account page signed in with its devices ("account-…") and the sign-in page
// waiting for the system browser ("sso-login-…") and showing the provider's form inside the
// client ("sso-login-web-…").
bool saveAccountScreens(const QString &out, const QString &suffix);
