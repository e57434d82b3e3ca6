#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class DeltaController;
class QLineEdit;
class QPushButton;

// What the link dialog answers: the checked address, or the request to remove the link.
struct LinkResult {
    std::optional<QString> address;
    bool remove = false;
    bool operator==(const LinkResult &) const = default;
};

// The link dialog ("链接"): one address field ("link-input", hint "example.com") holding the
// current link, "移除链接" ("link-remove", only when there is a current link), "取消" and
// "确定" ("link-ok"). Enter or "确定" checks the address with `LinkInsert::normalize`; an
// address that does not pass calls the invalid-address action and the dialog stays open.
//
// `ask` opens it with open() (never exec(): no nested event loop) and completes with the
// result, or none for "取消", Escape, closing the window or the parent going away. Tests answer
// the next dialog with `setNextAnswer`: the text is typed into the field and the button
// pressed right after the dialog shows, through the same checks as a user's.
class LinkDialog : public QDialog {
    Q_OBJECT
public:
    enum class Button { ok, remove, cancel };

    LinkDialog(const std::optional<QString> &current, std::function<void()> invalidAddress, QWidget *parent = nullptr);

    QLineEdit *input() const { return _input; }
    QPushButton *okButton() const { return _ok; }
    QPushButton *removeButton() const { return _remove; }
    const std::optional<LinkResult> &linkResult() const { return _result; }

    static QCoro::Task<std::optional<LinkResult>> ask(QWidget *parent, std::optional<QString> current,
                                                      std::function<void()> invalidAddress);

    // Test hook: what the next opened dialog is answered with (once).
    static void setNextAnswer(const QString &typed, Button button);
    static void clearNextAnswer();

private:
    void submit();

    QLineEdit *_input;
    QPushButton *_ok;
    QPushButton *_remove = nullptr;
    std::function<void()> _invalidAddress;
    std::optional<LinkResult> _result;
};

// The text shown when the dialog refuses an address.
QString invalidLinkMessage();

// The link flow of the compose toolbar: remembers the selection, asks with the link at the
// selection (when it is a text), gives focus back to the body, then links the remembered
// selection (or inserts the address there), removes its link, or changes nothing.
QCoro::Task<> editLink(QWidget *parent, DeltaController *controller, std::function<void()> focusBody,
                       std::function<void()> invalidAddress);
