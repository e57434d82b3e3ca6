#pragma once

#include "features/mail_detail/external_resource_banner_model.h"

#include <QFrame>

class QLabel;
class QPushButton;
class QToolButton;
class QVariantAnimation;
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
    // Folds the details in or out; animated (as the fold button does), the chevron turns half
    // a turn and the details slide, both over `foldMs`.
    void setExpanded(bool expanded, bool animated = false);

    static constexpr int foldMs = 250;
    // The fold's animation, from 0 to 1 (tests drive its time).
    QVariantAnimation *foldAnimation() const { return _fold; }
    // How far the chevron has turned: 0 pointing down (folded), 1 half a turn (expanded).
    qreal chevronTurn() const { return _turn; }
    // The details as shown (null while folded).
    QWidget *details() const { return _details; }

signals:
    void enableRequested(const QString &url);
    void blockRequested(const QString &url);
    void enableAllRequested();
    void blockAllRequested();
    void allowDomainRequested(const QString &domain);
    // The card was rebuilt or its height changed while the details slide.
    void rebuilt();

private:
    void rebuild();
    QWidget *buildHeader();
    // What the header is built for beyond its texts (tone and colours, main action, fold,
    // language): a header built for the same is kept and only its texts set.
    QString headerShape() const;
    QWidget *buildDetails();
    // One step of the fold, `progress` from 0 to 1 in the direction it runs.
    void applyFold(qreal progress);

    ExternalResourceBannerModel _model;
    bool _expanded = false;
    QVBoxLayout *_layout;
    QWidget *_details = nullptr;
    QWidget *_header = nullptr;
    QString _headerShape;
    QLabel *_title = nullptr;
    QLabel *_subtitle = nullptr;
    QPushButton *_mainAction = nullptr;
    QToolButton *_chevron = nullptr;
    QVariantAnimation *_fold;
    qreal _turn = 0;
    int _detailsHeight = 0;
};
