#pragma once

#include <QFrame>
#include <QUrl>

#include <functional>

class ElidedLabel;
class QBoxLayout;
class QPushButton;

// The project's source repository page.
namespace GithubRepo {
QUrl url();
// The address without its leading "https://".
QString displayAddress();
} // namespace GithubRepo

// Opens a web address with the system's browser; true when that worked.
using UrlOpener = std::function<bool(const QUrl &url)>;
bool openUrlWithSystem(const QUrl &url);

// Opens the repository page with the system's browser. When that fails (or throws, which is
// also logged), and `context` is still on screen and has a message area, a short message
// says so in the active language.
void openGithubRepo(QWidget *context, const UrlOpener &opener = openUrlWithSystem);

// A card inviting the user to star the repository: the repository mark, its address and a
// "Star on GitHub" button. The whole card and the button run `onTap`. At least 360 wide the
// parts stand in one row; narrower, the button goes below.
class GithubStarCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int rowFrom = 360;

    explicit GithubStarCard(std::function<void()> onTap, QWidget *parent = nullptr);

    bool isRow() const { return _row; }
    QPushButton *button() const { return _button; }
    ElidedLabel *addressLabel() const { return _address; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void arrange(bool row);

    std::function<void()> _onTap;
    QBoxLayout *_layout;
    ElidedLabel *_address;
    QPushButton *_button;
    bool _row = true;
    bool _pressed = false;
};
