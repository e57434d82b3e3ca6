#pragma once

#include <QObject>

class TestHosts : public QObject {
    Q_OBJECT
private slots:
    void externalLinks();
    void currentMail_data();
    void currentMail();
    void shortcuts();
    void updateAnnouncedOnce();
};
