#include "window.h"

#include "site_consent.h"
#include "websocket/websocket_page.h"

#include <QAction>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

namespace {

// How long the tray shows an offer; it stays in the tray menu and the window.
constexpr int kOfferMessageMs = 15000;

// The origin a list row stands for; none on the administrator's rows.
constexpr int kSiteRole = Qt::UserRole;

} // namespace

void Window::createSitesGroupBox() {
    siteConsent = new SiteConsent(this);

    sitesGroupBox = new QGroupBox(tr("Sites"));
    offersLabel = new QLabel(tr("Asked to connect:"));
    offersList = new QListWidget;
    offersList->setMaximumHeight(64);
    allowButton = new QPushButton(tr("&Allow"));
    auto *sitesLabel = new QLabel(tr("Allowed sites:"));
    sitesList = new QListWidget;
    sitesList->setMaximumHeight(80);
    removeButton = new QPushButton(tr("Re&move"));

    auto *sitesLayout = new QGridLayout;
    sitesLayout->setContentsMargins(4, 4, 4, 4);
    sitesLayout->addWidget(offersLabel, 0, 0, 1, 2);
    sitesLayout->addWidget(offersList, 1, 0);
    sitesLayout->addWidget(allowButton, 1, 1, Qt::AlignTop);
    sitesLayout->addWidget(sitesLabel, 2, 0, 1, 2);
    sitesLayout->addWidget(sitesList, 3, 0);
    sitesLayout->addWidget(removeButton, 3, 1, Qt::AlignTop);
    sitesLayout->setColumnStretch(0, 1);
    sitesGroupBox->setLayout(sitesLayout);

    connect(allowButton, &QPushButton::clicked, this, &Window::allowSelectedSite);
    connect(removeButton, &QPushButton::clicked, this, &Window::removeSelectedSite);
    connect(offersList, &QListWidget::currentItemChanged, this, &Window::updateSiteButtons);
    connect(sitesList, &QListWidget::currentItemChanged, this, &Window::updateSiteButtons);
    connect(siteConsent, &SiteConsent::offersChanged, this, &Window::showOffers);
    connect(siteConsent, &SiteConsent::sitesChanged, this, &Window::showAllowedSites);
    connect(siteConsent, &SiteConsent::notStored, this, &Window::sitesNotStored);

    offersLabel->hide();
    offersList->hide();
    allowButton->hide();
    showAllowedSites();
}

void Window::offerSite(const QString &origin) {
    // A refusal while the window is still being built is only logged.
    if (siteConsent == nullptr || trayIcon == nullptr || !siteConsent->offer(origin))
        return;
    offeredInTray = siteToRemember(origin);
    trayIcon->showMessage(
        tr("A site asks to use the fingerprint reader"),
        tr("%1 may not connect. Click here, or use the tray menu, to allow it.").arg(offeredInTray),
        QSystemTrayIcon::Information, kOfferMessageMs);
}

// Windows does not say which message was clicked when the person clicks an
// older one in its notification list. So a click allows nothing by itself: it
// opens the window with the last message's site chosen, and the person allows
// it there, seeing its name.
void Window::trayMessageClicked() {
    showNormal();
    activateWindow();
    const QList<QListWidgetItem *> rows = offersList->findItems(offeredInTray, Qt::MatchExactly);
    if (!rows.isEmpty())
        offersList->setCurrentItem(rows.first());
}

void Window::allowSelectedSite() {
    const QListWidgetItem *row = offersList->currentItem();
    if (row)
        allowSite(row->data(kSiteRole).toString());
}

void Window::removeSelectedSite() {
    const QListWidgetItem *row = sitesList->currentItem();
    if (!row)
        return;
    const QString site = row->data(kSiteRole).toString();
    if (site.isEmpty() || !siteConsent->remove(site))
        return;
    appendLog(tr("Pages from %1 may no longer connect").arg(site));
    closePagesNoLongerAccepted();
}

void Window::allowSite(const QString &site) {
    if (siteConsent->allow(site))
        appendLog(tr("Pages from %1 may connect now").arg(site));
}

void Window::showOffers() {
    const QStringList offers = siteConsent->offers();
    // A lone offer is chosen for the person. Among several only the row the
    // person chose stays chosen, so a site that asks later is never the one
    // the Allow button takes unseen.
    const QListWidgetItem *chosen = offersList->count() > 1 ? offersList->currentItem() : nullptr;
    const QString chosenSite = chosen ? chosen->data(kSiteRole).toString() : QString();
    offersList->clear();
    for (const QString &site : offers) {
        auto *row = new QListWidgetItem(site, offersList);
        row->setData(kSiteRole, site);
        if (site == chosenSite || offers.size() == 1)
            offersList->setCurrentItem(row);
    }
    const bool any = !offers.isEmpty();
    offersLabel->setVisible(any);
    offersList->setVisible(any);
    allowButton->setVisible(any);

    // The tray menu offers the same sites above its usual items.
    trayMenu->clear();
    for (const QString &site : offers) {
        QAction *allow = trayMenu->addAction(tr("Allow %1").arg(site));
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
    for (const ListedSite &site : listedSites(allowedOriginSetting, siteConsent->sites())) {
        if (site.byAdministrator) {
            auto *row = new QListWidgetItem(tr("%1 (set by the administrator)").arg(site.origin),
                                            sitesList);
            // Only quenlith.ini changes these.
            row->setFlags(Qt::ItemIsEnabled);
        } else {
            auto *row = new QListWidgetItem(site.origin, sitesList);
            row->setData(kSiteRole, site.origin);
        }
    }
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
