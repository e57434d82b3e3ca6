#pragma once

#include "data/models/website_config.h"
#include "ui/screen_navigation.h"

#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The page on which the user adds an instance: the server address and an optional
// nickname, a connection test that shows what the instance reported, then "Add and sign in",
// which stores the profile and opens its sign-in page (returning to the settings after it).
class AddInstanceSection : public QWidget {
    Q_OBJECT
public:
    AddInstanceSection(std::function<void()> onBack, std::function<void()> onAdded, ScreenNavigation navigation,
                       QWidget *parent = nullptr);

    QLineEdit *addressField() const { return _address; }
    QLineEdit *nicknameField() const { return _nickname; }
    QPushButton *testButton() const { return _test; }
    QPushButton *addButton() const { return _add; }
    QFrame *connectedCard() const { return _connected; }
    QFrame *errorCard() const { return _errorCard; }
    QLabel *errorLabel() const { return _errorText; }
    bool isTesting() const { return _testing; }
    const std::optional<WebsiteConfig> &config() const { return _config; }

    void test();
    void create();

protected:
    // Built when first shown: the language is known once the page sits in the window.
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void refresh();
    void showError(std::exception_ptr error, const QString &text);
    void clearOutcome();

    std::function<void()> _onBack;
    std::function<void()> _onAdded;
    ScreenNavigation _nav;
    QLineEdit *_address = nullptr;
    QLineEdit *_nickname;
    QPushButton *_test;
    QLabel *_testing_label;
    QFrame *_connected;
    QVBoxLayout *_connectedRows;
    QWidget *_connectedBody = nullptr;
    QFrame *_errorCard;
    QLabel *_errorText;
    QPushButton *_add;
    std::optional<WebsiteConfig> _config;
    bool _hasError = false;
    bool _testing = false;
    bool _creating = false;
};

// The text of an error on the add-instance page: an application error's message, with its
// detail on a new line when it differs; any other error's text. An address that answers with a
// web page instead of the API is said in short, with the answer's HTTP status, never with the
// page's markup.
QString describeAddInstanceError(std::exception_ptr error, bool chinese = true);
