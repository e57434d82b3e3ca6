#pragma once

#include <QFrame>

class QLabel;

namespace tavrin {

// The add-on's mark on the About page: its logo, the edition badge and a verified sign.
class AboutBrandCard : public QFrame {
    Q_OBJECT
public:
    // `logoPath` is the add-on's logo; when it cannot be loaded a premium badge stands in.
    explicit AboutBrandCard(const QString &logoPath = QStringLiteral(":/tavrin_mail_pro/assets/pro_logo.svg"),
                            QWidget *parent = nullptr);

    QLabel *badge() const { return _badge; }
    bool showsLogo() const { return _showsLogo; }

private:
    QLabel *_badge;
    bool _showsLogo = false;
};

} // namespace tavrin
