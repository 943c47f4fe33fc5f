#include "window.h"

#include "sites/site_policy.h"
#include "websocket/websocket_page.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QStyle>

namespace {

// How long the tray shows an offer; it stays in the tray menu and the window.
constexpr int kOfferMessageMs = 15000;

// Where a site is named in the tray, which may not wrap a long host and may
// cut it anywhere: this many characters at most, its end kept.
constexpr int kTraySiteChars = 64;

// The origin a list row stands for; none on the administrator's rows.
constexpr int kSiteRole = Qt::UserRole;
// What a row shows before it is shortened to the list's width, as an origin
// and the text around it.
constexpr int kWholeSiteRole = Qt::UserRole + 1;
constexpr int kRowFormatRole = Qt::UserRole + 2;

// The longest shortening of site that is at most width pixels wide.
QString fitSite(const QString &site, const QFontMetrics &metrics, int width) {
    if (metrics.horizontalAdvance(site) <= width)
        return site;
    int fits = 1;
    int tooLong = site.size();
    while (tooLong - fits > 1) {
        const int middle = (fits + tooLong) / 2;
        if (metrics.horizontalAdvance(elideSite(site, middle)) <= width)
            fits = middle;
        else
            tooLong = middle;
    }
    return elideSite(site, fits);
}

// A list left to itself cuts a long host at its right edge, which is the
// part that says whose it is; so rows shorten their site from the left.
void fitRows(QListWidget *list) {
    // A hidden list is fitted once it is shown, at the width it has then.
    const bool shown = list->viewport()->isVisible();
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    const QFontMetrics metrics = list->fontMetrics();
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *row = list->item(i);
        const QString site = row->data(kWholeSiteRole).toString();
        const QString format = row->data(kRowFormatRole).toString();
        const int width = list->viewport()->width() - 2 * margin -
                          metrics.horizontalAdvance(format.arg(QString()));
        const QString text = format.arg(shown ? fitSite(site, metrics, width) : site);
        if (row->text() != text)
            row->setText(text);
    }
}

class FitRowsToWidth : public QObject {
public:
    explicit FitRowsToWidth(QListWidget *list) : QObject(list), list(list) {
        list->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            fitRows(list);
        return QObject::eventFilter(watched, event);
    }

private:
    QListWidget *list;
};

QListWidgetItem *addSiteRow(QListWidget *list, const QString &site, const QString &format) {
    auto *row = new QListWidgetItem(format.arg(site), list);
    row->setData(kWholeSiteRole, site);
    row->setData(kRowFormatRole, format);
    row->setToolTip(site);
    return row;
}

QListWidgetItem *rowOfSite(const QListWidget *list, const QString &site) {
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(kSiteRole).toString() == site)
            return list->item(i);
    }
    return nullptr;
}

} // namespace

void Window::createSitesGroupBox() {
    sitesGroupBox = new QGroupBox(tr("Sites"));
    offersLabel = new QLabel(tr("Asked to connect:"));
    offersList = new QListWidget;
    offersList->setMaximumHeight(64);
    allowButton = new QPushButton(tr("&Allow"));
    dismissButton = new QPushButton(tr("&Dismiss"));
    auto *sitesLabel = new QLabel(tr("Allowed sites:"));
    sitesList = new QListWidget;
    sitesList->setMaximumHeight(80);
    removeButton = new QPushButton(tr("Re&move"));
    new FitRowsToWidth(offersList);
    new FitRowsToWidth(sitesList);

    auto *sitesLayout = new QGridLayout;
    sitesLayout->setContentsMargins(4, 4, 4, 4);
    sitesLayout->addWidget(offersLabel, 0, 0, 1, 2);
    sitesLayout->addWidget(offersList, 1, 0);
    auto *offerButtons = new QVBoxLayout;
    offerButtons->addWidget(allowButton);
    offerButtons->addWidget(dismissButton);
    offerButtons->addStretch();
    sitesLayout->addLayout(offerButtons, 1, 1);
    sitesLayout->addWidget(sitesLabel, 2, 0, 1, 2);
    sitesLayout->addWidget(sitesList, 3, 0);
    sitesLayout->addWidget(removeButton, 3, 1, Qt::AlignTop);
    sitesLayout->setColumnStretch(0, 1);
    sitesGroupBox->setLayout(sitesLayout);

    connect(allowButton, &QPushButton::clicked, this, &Window::allowSelectedSite);
    connect(dismissButton, &QPushButton::clicked, this, &Window::dismissSelectedSite);
    connect(removeButton, &QPushButton::clicked, this, &Window::removeSelectedSite);
    connect(offersList, &QListWidget::currentItemChanged, this, &Window::updateSiteButtons);
    connect(sitesList, &QListWidget::currentItemChanged, this, &Window::updateSiteButtons);
    connect(sites, &SitePolicy::offersChanged, this, &Window::showOffers);
    connect(sites, &SitePolicy::sitesChanged, this, &Window::showAllowedSites);
    connect(sites, &SitePolicy::notStored, this, &Window::sitesNotStored);
    connect(sites, &SitePolicy::offered, this, &Window::showOfferInTray);
    connect(sites, &SitePolicy::siteRemoved, this, &Window::closePagesNoLongerAccepted);

    offersLabel->hide();
    offersList->hide();
    allowButton->hide();
    dismissButton->hide();
    showAllowedSites();
}

void Window::showOfferInTray(const QString &site) {
    offeredInTray = site;
    trayIcon->showMessage(tr("A site asks to use the fingerprint reader"),
                          tr("%1 may not connect. Click here, or use the tray menu, to allow it.")
                              .arg(elideSite(offeredInTray, kTraySiteChars)),
                          QSystemTrayIcon::Information, kOfferMessageMs);
}

// Windows does not say which message was clicked when the person clicks an
// older one in its notification list. So a click allows nothing by itself: it
// opens the window with the last message's site chosen, and the person allows
// it there, seeing its name.
void Window::trayMessageClicked() {
    showNormal();
    activateWindow();
    if (QListWidgetItem *row = rowOfSite(offersList, offeredInTray))
        offersList->setCurrentItem(row);
}

void Window::allowSelectedSite() {
    const QListWidgetItem *row = offersList->currentItem();
    if (row)
        allowSite(row->data(kSiteRole).toString());
}

void Window::dismissSelectedSite() {
    const QListWidgetItem *row = offersList->currentItem();
    if (!row)
        return;
    sites->dismiss(row->data(kSiteRole).toString());
}

void Window::removeSelectedSite() {
    const QListWidgetItem *row = sitesList->currentItem();
    if (!row)
        return;
    // The site's open pages go through siteRemoved.
    sites->remove(row->data(kSiteRole).toString());
}

void Window::allowSite(const QString &site) {
    sites->allow(site);
}

void Window::showOffers() {
    const QStringList offers = sites->offers();
    // A lone offer is chosen for the person. Among several only the row the
    // person chose stays chosen, so a site that asks later is never the one
    // the Allow button takes unseen.
    const QListWidgetItem *chosen = offersList->count() > 1 ? offersList->currentItem() : nullptr;
    const QString chosenSite = chosen ? chosen->data(kSiteRole).toString() : QString();
    offersList->clear();
    for (const QString &site : offers) {
        QListWidgetItem *row = addSiteRow(offersList, site, QStringLiteral("%1"));
        row->setData(kSiteRole, site);
        if (site == chosenSite || offers.size() == 1)
            offersList->setCurrentItem(row);
    }
    fitRows(offersList);
    const bool any = !offers.isEmpty();
    offersLabel->setVisible(any);
    offersList->setVisible(any);
    allowButton->setVisible(any);
    dismissButton->setVisible(any);

    // The tray menu offers the same sites above its usual items.
    trayMenu->clear();
    for (const QString &site : offers) {
        QAction *allow = trayMenu->addAction(tr("Allow %1").arg(elideSite(site, kTraySiteChars)));
        connect(allow, &QAction::triggered, this, [this, site] { allowSite(site); });
    }
    if (any)
        trayMenu->addSeparator();
    trayMenu->addAction(hideAction);
    trayMenu->addAction(showAction);
    updateSiteButtons();
}

void Window::showAllowedSites() {
    sitesList->clear();
    for (const ListedSite &site : sites->listedSites()) {
        if (site.byAdministrator) {
            QListWidgetItem *row =
                addSiteRow(sitesList, site.origin, tr("%1 (set by the administrator)"));
            // Only quenlith.ini changes these.
            row->setFlags(Qt::ItemIsEnabled);
        } else {
            addSiteRow(sitesList, site.origin, QStringLiteral("%1"))
                ->setData(kSiteRole, site.origin);
        }
    }
    fitRows(sitesList);
    updateSiteButtons();
}

// Shown in the tray too: a site allowed from the tray menu leaves the window
// closed.
void Window::sitesNotStored(const QString &file) {
    const QString text = tr("The allowed sites could not be saved to %1, so this change holds "
                            "only until quenlith stops. Make that file writable, then make the "
                            "change again.")
                             .arg(QDir::toNativeSeparators(file));
    appendLog(text);
    // A click on this message opens the window with no site chosen.
    offeredInTray.clear();
    trayIcon->showMessage(tr("The allowed sites were not saved"), text, QSystemTrayIcon::Warning,
                          kOfferMessageMs);
}

void Window::updateSiteButtons() {
    allowButton->setEnabled(offersList->currentItem() != nullptr);
    dismissButton->setEnabled(offersList->currentItem() != nullptr);
    const QListWidgetItem *row = sitesList->currentItem();
    removeButton->setEnabled(row && !row->data(kSiteRole).toString().isEmpty());
}

// A site removed from the list loses the pages it has open, not only its
// next ones.
void Window::closePagesNoLongerAccepted() {
    const QList<WebSocketPage *> pages =
        findChildren<WebSocketPage *>(QString(), Qt::FindDirectChildrenOnly);
    for (WebSocketPage *page : pages) {
        if (page->state() == QAbstractSocket::ConnectedState && !originAccepted(page->origin()))
            page->close(websocket::ClosePolicyViolated,
                        QStringLiteral("This site is no longer allowed"));
    }
}
