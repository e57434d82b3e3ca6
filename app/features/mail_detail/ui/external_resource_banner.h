#pragma once

#include "features/mail_detail/external_resource_banner_model.h"

#include <QFrame>

class QVBoxLayout;
class QWidget;

// The card above a mail body that tells how much remote content was blocked or shown, offers
// "Show images" or "Block all", and folds out the resources by domain with per-resource show
// and block actions and "Always show" for a domain. It decides nothing: it draws the model
// built from the owner's policy and reports every action back.
class ExternalResourceBanner : public QFrame {
    Q_OBJECT
public:
    explicit ExternalResourceBanner(QWidget *parent = nullptr);

    // Rebuilds the card; the folded or expanded state survives.
    void setContent(const QList<ExternalResource> &resources, const ExternalResourcePolicy &policy,
                    bool quietTrackingPixels, bool offerAllowDomain, const ExternalLoadFailure &failureOf = {});

    const ExternalResourceBannerModel &model() const { return _model; }
    bool isExpanded() const { return _expanded; }
    void setExpanded(bool expanded);

signals:
    void enableRequested(const QString &url);
    void blockRequested(const QString &url);
    void enableAllRequested();
    void blockAllRequested();
    void allowDomainRequested(const QString &domain);
    // The card was rebuilt (its height may differ).
    void rebuilt();

private:
    void rebuild();
    QWidget *buildHeader();
    QWidget *buildDetails();

    ExternalResourceBannerModel _model;
    bool _expanded = false;
    QVBoxLayout *_layout;
    QWidget *_details = nullptr;
};
