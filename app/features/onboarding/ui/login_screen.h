#pragma once

#include "ui/screen_navigation.h"

#include <QWidget>

#include <exception>

class AppBar;
class IconButton;
class ProviderWatcher;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;

// Signs one stored instance in with an email address and a password, at "/login/<id>". After
// the sign-in it goes to "/settings" when the location says "next=settings", else to
// "/mail/all". When there is no way back and nobody is signed in, it also offers to remove
// the instance. A plain-http address on another machine gets a warning, and the first sign-in
// asks to confirm before the password travels unencrypted.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    LoginScreen(QString profileId, ScreenNavigation navigation, QWidget *parent = nullptr);

    const QString &profileId() const { return _profileId; }
    QLineEdit *emailField() const { return _email; }
    QLineEdit *passwordField() const { return _password; }
    QPushButton *submitButton() const { return _submit; }
    QPushButton *removeButton() const { return _remove; }
    QFrame *errorCard() const { return _errorCard; }
    QLabel *errorLabel() const { return _errorText; }
    QLabel *hintLabel() const { return _errorHint; }
    QFrame *httpWarning() const { return _httpWarning; }
    QFrame *secureStoreWarning() const { return _secureStoreWarning; }
    QLabel *notFoundLabel() const { return _notFound; }
    AppBar *appBar() const { return _bar; }
    bool isSubmitting() const { return _submitting; }

    void submit();
    void removeInstance();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void showError(std::exception_ptr error);
    void showRequired(const QString &message);
    void setSubmitting(bool submitting);
    void leave();
    QString afterSignIn() const;

    QString _profileId;
    ScreenNavigation _nav;
    QString _next; // the location's "next" when the screen was built
    ProviderWatcher *_watcher;
    AppBar *_bar;
    QStackedLayout *_pages;
    QLabel *_notFound;
    QLabel *_header;
    QFrame *_expired;
    QFrame *_httpWarning;
    QFrame *_secureStoreWarning;
    QLineEdit *_email;
    QLineEdit *_password;
    IconButton *_reveal;
    QFrame *_errorCard;
    QLabel *_errorText;
    QLabel *_errorHint;
    QPushButton *_submit;
    QPushButton *_remove;
    bool _prefilled = false;
    bool _submitting = false;
    bool _removing = false;
    bool _clearTextConfirmed = false;
};
