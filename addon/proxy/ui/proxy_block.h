#pragma once

#include <QWidget>

class SwitchRow;

namespace tavrin {

// The image proxy at the end of the security settings: the auto-load switch, the proxy's
// address (selectable, to copy) and what the proxy does.
class ProxyBlock : public QWidget {
    Q_OBJECT
public:
    explicit ProxyBlock(const QString &proxyBaseAddress, QWidget *parent = nullptr);

    SwitchRow *autoLoadSwitch() const { return _switch; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    SwitchRow *_switch;
    bool _loaded = false;
};

} // namespace tavrin
