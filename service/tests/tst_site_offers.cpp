// Allowing a refused site without editing files: the real Window on a desktop
// with a tray (Xvfb and trayer), real sockets on port 21187, and a settings
// store of the test's own.
#include "page_support.h"
#include "refusal_log.h"
#include "service_test_case.h"
#include "sites/site_consent.h"
#include "window.h"
#include "window_probe.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

using protocol_test::kPort;
using protocol_test::Page;
using protocol_test::trayMessage;
using protocol_test::trayMessageText;

// The port is deliberately not 443, the default of https, so tests can tell an origin with its
// port from the same host without one.
const char kPortal[] = "https://portal.test:8443";

// The administrator's settings file lies beside the test program, outside the temporary folder, so
// cleanup() has to delete it by name.
QString iniPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quenlith.ini");
}

// Call this before constructing the Window that is to read the file. A QVERIFY that fails in here
// marks the test as failed but returns only from this helper, so the caller runs on.
void writeIni(const QByteArray &content) {
    QFile file(iniPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// A browser page of one origin; an empty origin sends no header at all.
class PageFrom : public Page {
public:
    // A null QString stands for a program that sends no Origin header, which the service treats
    // differently from a page whose origin is the text "null".
    explicit PageFrom(const QString &origin)
        : Page(QStringLiteral("127.0.0.1"), QStringLiteral("/"), origin) {}

    // True once connected, false once refused.
    bool connects() {
        // The wait ends on whichever comes first, the connected state or an error, so a refusal is
        // known at once and does not cost the whole five seconds. The state is read once more
        // afterwards because the wait also succeeds on an error. Running out of time gives false
        // as well.
        QSignalSpy failed(&socket, &WebSocketClient::error);
        const auto connected = [this] { return socket.state() == QAbstractSocket::ConnectedState; };
        return QTest::qWaitFor([&] { return connected() || !failed.isEmpty(); }, 5000) &&
               connected();
    }
};

// The page is destroyed on return, so its connection does not outlast the call. Tests that count
// clients or watch a connection close keep a PageFrom of their own instead.
bool pageConnects(const QString &origin) {
    PageFrom page(origin);
    return page.connects();
}

// GET /status as a page's fetch() sends it; the answer's JSON body.
QJsonObject status(const QString &origin) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, kPort);
    // With no connection the result is an empty object, and the callers' comparisons of its values
    // then fail.
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /status HTTP/1.1\r\nHost: 127.0.0.1:21187\r\nOrigin: " + origin.toLatin1() +
                 "\r\n\r\n");
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    // The loop ends when the server closes the connection, or after five seconds. It waits with
    // qWait and not with a blocking socket call because the Window lives in this same thread and
    // needs the event loop to run.
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 5000) {
        QTest::qWait(5);
        answer += socket.readAll();
    }
    // Bytes that arrived together with the disconnect are still in the buffer once the loop has
    // ended. If the blank line after the headers is missing, indexOf gives -1, the cut starts at
    // 3, and what remains does not parse as JSON, so the object is empty.
    answer += socket.readAll();
    return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
}

// A separator has no text of its own and is written as "|", so one comparison covers both the
// entries and where the groups divide. Mnemonic ampersands stay in the text.
QStringList actionTexts(const QMenu *menu) {
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return texts;
}

// A host of the longest kind that starts as another's and ends as its own.
QString lookAlikeHost(int length = kMaxSiteHostChars) {
    QString host = QStringLiteral("portal.test.");
    const QString end = QStringLiteral(".attacker.example");
    // The filler is hyphens with a dot wherever the index is 59, 119 and so on, which keeps each
    // label under the 63 characters DNS allows: the first filler label runs from index 12 to 58
    // and is 47 long, a full one after it is 59. The loop stops where the ending just fits, so the
    // result has exactly the asked length.
    while (host.size() < length - end.size())
        host += (host.size() % 60 == 59) ? QLatin1Char('.') : QLatin1Char('-');
    return host + end;
}

// Whether the row's text ends as given and fits the list's width.
bool showsEnd(const QListWidget *list, int row, const QString &end) {
    const QString text = list->item(row)->text();
    // The width is measured in the list's own font, since what fits depends on pixels and not on
    // the number of characters. The numbers are printed on a mismatch because a bare false would
    // not tell a wrong ending from a text too wide.
    const int width = list->fontMetrics().horizontalAdvance(text);
    const bool shows = text.endsWith(end) && width <= list->viewport()->width();
    if (!shows)
        qWarning("row %d: %d of %d pixels: %s", row, width, list->viewport()->width(),
                 qPrintable(text));
    return shows;
}

// These are the texts as displayed, so a long origin appears shortened here. Its full form is in
// the row's tooltip.
QStringList rows(const QListWidget *list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

} // namespace

// Qt Test runs the private slots in the order declared, with init() and cleanup() around each test
// and each data row. A slot ending in _data fills the table for the test of the same name. Each
// test builds its own Window as a local, so the port is given up before the next test needs it.
class SiteOffersTest : public ServiceTestCase {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusedSiteIsOfferedAndTheTrayMenuAllowsIt();
    void trayMessageOpensTheWindowWhereOneClickAllows();
    void removingASiteRefusesItAgain();
    void dismissingAnOfferTakesItAway();
    void aTakenPortIsSaidInTheTray();
    void neverOffered_data();
    void neverOffered();
    void offersAreRateLimitedAndBounded();
    void floodingSiteCannotHideAnother();
    void longHostShowsItsEnd();
    void administratorSitesStillWorkAndStay();
    void allowedSitesSurviveARestart();
    void storeThatRefusesIsToldInTheLogAndTheTray();
    void statusRequestIsLoggedButNotOffered();
    void textsAreInBothCatalogues_data();
    void textsAreInBothCatalogues();

private:
    // The folder is deleted with this object. It is reset in cleanup(), after the test's local
    // Window is gone, so the store stays in place for as long as a Window may write to it.
    std::unique_ptr<QTemporaryDir> settingsDir;
};

void SiteOffersTest::initTestCase() {
    // This slot hides the base class's slot of the same name, so the base set-up runs only because
    // it is called here. The same holds for init().
    ServiceTestCase::initTestCase();
    // Qt would otherwise ask the application to quit when the last visible window closes, while
    // later tests still need the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    // A failure here makes Qt Test skip the test functions, so a missing tray is reported once and
    // not as a failure in each test.
    QVERIFY2(QSystemTrayIcon::isSystemTrayAvailable(),
             "needs a tray host: run it through ctest (Xvfb with trayer)");
}

// Every test starts with no allowed sites in a store of its own, never the
// user's: the per-user settings and the autostart entry both go there.
void SiteOffersTest::init() {
    ServiceTestCase::init();
    settingsDir = std::make_unique<QTemporaryDir>();
    QVERIFY(settingsDir->isValid());
    // setPath does not affect QSettings objects that exist already, so this has to come before a
    // test constructs its Window. The environment variable covers code that finds the
    // configuration folder without QSettings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir->path());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsDir->path()));
}

void SiteOffersTest::cleanup() {
    // Most tests write no such file. Removing a missing file just returns false, and the result is
    // ignored.
    QFile::remove(iniPath());
    settingsDir.reset();
}

void SiteOffersTest::refusedSiteIsOfferedAndTheTrayMenuAllowsIt() {
    Window window;
    WindowProbe probe(window);
    const QString portal = QLatin1String(kPortal);
    // isHidden() looks at the list's own flag, so it tells something even while the window itself
    // is not shown. isVisible() would be false here in either case.
    QVERIFY(probe.offersList()->isHidden());
    QVERIFY(!pageConnects(portal));

    // The offer may reach the list a little after the page has seen its refusal, so the comparison
    // is retried.
    QTRY_COMPARE(rows(probe.offersList()), QStringList{portal});
    QVERIFY(!probe.offersList()->isHidden());
    QVERIFY(probe.allowButton()->isEnabled());
    // The offer stands above the separator and the fixed entries. Other tests rely on this order
    // when they trigger the menu's first action to allow a site.
    QCOMPARE(actionTexts(probe.trayMenu()),
             QStringList({"Allow " + portal, "|", "&Hide Window", "&Show Window"}));
    QWidget *message = trayMessage();
    QVERIFY(message);
    QVERIFY2(trayMessageText(message).contains(portal), qPrintable(trayMessageText(message)));
    // Still refused: nobody said yes yet.
    QVERIFY(!pageConnects(portal));
    // Neither refused attempt may leave an entry in the list of connected clients.
    QVERIFY(probe.clients().isEmpty());

    // Triggering the action does its whole work before it returns, so the checks after it need no
    // retry.
    probe.trayMenu()->actions().first()->trigger();
    QCOMPARE(probe.logLines().last(), "Pages from " + portal + " may connect now");
    QCOMPARE(actionTexts(probe.trayMenu()), QStringList({"&Hide Window", "&Show Window"}));
    QVERIFY(probe.offersList()->isHidden());
    QCOMPARE(rows(probe.sitesList()), QStringList{portal});

    // This page is kept open in a local, because the client count below is 1 only while it is
    // connected.
    PageFrom page(portal);
    QVERIFY(page.connects());
    QTRY_COMPARE(probe.clients().size(), 1);
    // The origin is judged as the handshake judges it: case and default port.
    QVERIFY(pageConnects(QStringLiteral("HTTPS://Portal.Test:8443")));
    // Without a port, https means 443, which is not the allowed 8443. The next line keeps the port
    // and changes the scheme. Scheme, host and port must all match.
    QVERIFY(!pageConnects(QStringLiteral("https://portal.test")));
    QVERIFY(!pageConnects(QStringLiteral("http://portal.test:8443")));
}

void SiteOffersTest::trayMessageOpensTheWindowWhereOneClickAllows() {
    Window window;
    WindowProbe probe(window);
    QVERIFY(!pageConnects(QStringLiteral("https://first.example")));
    // Waiting for the first message before the second site knocks fixes the order, so the message
    // read further down has to be the one for the second site.
    QTRY_VERIFY(trayMessage());
    QVERIFY(!pageConnects(QStringLiteral("https://second.example")));
    QTRY_COMPARE(probe.offersList()->count(), 2);
    // Two sites asked: none is chosen for the person.
    QVERIFY(!probe.allowButton()->isEnabled());

    QWidget *message = trayMessage();
    QVERIFY(message);
    QVERIFY(trayMessageText(message).contains(QStringLiteral("https://second.example")));
    QTest::mouseClick(message, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QTRY_VERIFY(window.isVisible());
    // A click on the message allows nothing by itself.
    QVERIFY(probe.sitesList()->count() == 0);
    // The click selects the site the message named, although an older offer is in the list too.
    // That selection is what enables the button.
    QCOMPARE(probe.offersList()->currentItem()->text(), QStringLiteral("https://second.example"));
    QVERIFY(probe.allowButton()->isEnabled());

    // The button acts on the selected row alone: the second site moves to the allowed list and the
    // first stays on offer.
    QTest::mouseClick(probe.allowButton(), Qt::LeftButton);
    QCOMPARE(rows(probe.sitesList()), QStringList{"https://second.example"});
    QCOMPARE(rows(probe.offersList()), QStringList{"https://first.example"});
    QVERIFY(pageConnects(QStringLiteral("https://second.example")));
    QVERIFY(!pageConnects(QStringLiteral("https://first.example")));
}

void SiteOffersTest::removingASiteRefusesItAgain() {
    const QString portal = QLatin1String(kPortal);
    Window window;
    WindowProbe probe(window);
    QVERIFY(!pageConnects(portal));
    QTRY_COMPARE(probe.offersList()->count(), 1);
    // The buttons are clicked with real mouse events here, so the window has to be on screen. A
    // single offer is selected already, which is why Allow works without choosing a row.
    window.show();
    QTest::mouseClick(probe.allowButton(), Qt::LeftButton);
    QCOMPARE(rows(probe.sitesList()), QStringList{portal});

    PageFrom open(portal);
    QVERIFY(open.connects());
    // This client sends no Origin header. It is here to show that removing a site closes that
    // site's pages and not every connection.
    PageFrom local{QString()};
    QVERIFY(local.connects());
    QTRY_COMPARE(probe.clients().size(), 2);

    QVERIFY(!probe.removeButton()->isEnabled());
    probe.sitesList()->setCurrentRow(0);
    QVERIFY(probe.removeButton()->isEnabled());
    // The spy is set up before the click so that a close during the click is counted too.
    QSignalSpy closed(&open.socket, &WebSocketClient::disconnected);
    QTest::mouseClick(probe.removeButton(), Qt::LeftButton);
    QVERIFY(probe.logLines().contains("Pages from " + portal + " may no longer connect"));
    QCOMPARE(probe.sitesList()->count(), 0);
    QVERIFY(!probe.removeButton()->isEnabled());

    // Its open page goes; a program without an Origin stays.
    QTRY_COMPARE(closed.count(), 1);
    // The close code tells the page that it was shut out by policy, as opposed to a network error
    // or a service that stopped.
    QCOMPARE(open.socket.closeCode(), quint16(websocket::ClosePolicyViolated));
    QTRY_COMPARE(probe.clients().size(), 1);
    QCOMPARE(local.socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(!pageConnects(portal));
    // QSettings objects for the same store share their values within a process, so this one sees
    // the removal even if it has not been written out yet. With the last site gone the key itself
    // must be gone, not left behind as an empty list.
    QSettings stored(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ORVEN"),
                     QStringLiteral("Tessaport"));
    QVERIFY(!stored.contains(QStringLiteral("Security/AllowedSites")));
}

void SiteOffersTest::dismissingAnOfferTakesItAway() {
    const QString portal = QLatin1String(kPortal);
    Window window;
    WindowProbe probe(window);
    QVERIFY(!pageConnects(portal));
    QTRY_COMPARE(probe.offersList()->count(), 1);
    window.show();
    QVERIFY(probe.dismissButton()->isVisible());
    QVERIFY(probe.dismissButton()->isEnabled());

    // As the only offer it is selected already, so Dismiss is enabled and acts on it at once.
    QTest::mouseClick(probe.dismissButton(), Qt::LeftButton);
    QVERIFY(probe.logLines().contains("Not allowed: " + portal +
                                      ", which is not offered again for 10 minutes"));
    QCOMPARE(probe.offersList()->count(), 0);
    QVERIFY(!probe.dismissButton()->isVisible());
    QCOMPARE(probe.sitesList()->count(), 0);
    // Nothing was allowed, and the tray menu offers it no more.
    QVERIFY(!pageConnects(portal));
    for (QAction *item : probe.trayMenu()->actions())
        QVERIFY(!item->text().startsWith(QStringLiteral("Allow ")));
    // The attempt above came within the ten minutes after the dismissal, so it was refused without
    // putting the row back.
    QCOMPARE(probe.offersList()->count(), 0);
}

// Started at logon nobody reads a terminal: the tray says it, and says again
// when the port is free.
void SiteOffersTest::aTakenPortIsSaidInTheTray() {
    // The port has to be occupied before the Window is constructed, so that the service finds it
    // taken when it starts.
    auto squatter = std::make_unique<QTcpServer>();
    QVERIFY(squatter->listen(QHostAddress::LocalHost, kPort));
    Window window;
    WindowProbe probe(window);
    QTRY_VERIFY(trayMessage());
    // The message's icon is a label without text.
    const QString text = trayMessageText(trayMessage()).trimmed();
    // Only the start is compared, because what follows "taken by" depends on the machine.
    QVERIFY2(text.startsWith(QStringLiteral("Web pages cannot reach the fingerprint reader\n"
                                            "Port 21187 on 127.0.0.1 is taken by ")),
             qPrintable(text));
    // Cutting off the first line leaves the message without its title, and that part must be in
    // the log word for word.
    QVERIFY(probe.logLines().contains(text.section(QLatin1Char('\n'), 1)));

    squatter.reset();
    // Nothing tells the Window that the port is free, so it has to notice by itself, and the wait
    // is longer than the usual five seconds. trayMessage() is tested first because there may be no
    // message between the old one and the new. The old text begins "Web pages cannot", so it does
    // not match this prefix.
    QTRY_VERIFY_WITH_TIMEOUT(trayMessage() &&
                                 trayMessageText(trayMessage())
                                     .trimmed()
                                     .startsWith(QStringLiteral("Web pages can reach")),
                             10000);
    QCOMPARE(trayMessageText(trayMessage()).trimmed(),
             QStringLiteral("Web pages can reach the fingerprint reader\nPort 21187 is free now: "
                            "web pages can reach the fingerprint reader."));
}

void SiteOffersTest::neverOffered_data() {
    QTest::addColumn<QString>("origin");
    // The second column is the origin as the log shows it, with characters such as * and <
    // percent-encoded: "*" becomes "%2A", while colons and slashes stay as they are.
    QTest::addColumn<QString>("logged");
    QTest::newRow("file page or sandbox") << "null"
                                          << "null";
    QTest::newRow("star") << "*"
                          << "%2A";
    QTest::newRow("file scheme") << "file://"
                                 << "file://";
    QTest::newRow("extension") << "chrome-extension://abcdef"
                               << "chrome-extension://abcdef";
    QTest::newRow("markup") << "https://<b>x</b>"
                            << "https://%3Cb%3Ex%3C/b%3E";
    // An origin is a scheme, a host and perhaps a port. With a path behind it, it is not offered,
    // although scheme and host alone would be acceptable.
    QTest::newRow("path") << "https://a.example/app"
                          << "https://a.example/app";
    // The longest origin a browser sends is logged whole (longHostShowsItsEnd).
    const QString pastTheBound = "https://" + lookAlikeHost(kMaxSiteHostChars + 1) + ":65535";
    // The longest acceptable origin fills the log's limit exactly, so one more character in the
    // host pushes the last digit of the port out: ":65535" is logged as ":6553".
    QTest::newRow("host one past the bound, logged cut")
        << pastTheBound << pastTheBound.left(kMaxLoggedOriginChars);
}

void SiteOffersTest::neverOffered() {
    QFETCH(QString, origin);
    QFETCH(QString, logged);
    Window window;
    WindowProbe probe(window);
    QVERIFY(!pageConnects(origin));
    QTRY_COMPARE(probe.logLines().last(), "Refused a page from origin " + logged);
    // An offer that must not come cannot be waited for, so the test gives it 50 ms after the log
    // line before checking that the list, the menu and the tray stayed empty.
    QTest::qWait(50);
    QCOMPARE(probe.offersList()->count(), 0);
    QVERIFY(probe.offersList()->isHidden());
    QCOMPARE(actionTexts(probe.trayMenu()), QStringList({"&Hide Window", "&Show Window"}));
    QVERIFY(!trayMessage());
}

void SiteOffersTest::offersAreRateLimitedAndBounded() {
    Window window;
    WindowProbe probe(window);
    // Three refusals of one origin have to end up as a single row.
    for (int knock = 0; knock < 3; ++knock)
        QVERIFY(!pageConnects(QStringLiteral("https://knocker.example")));
    QTest::qWait(50);
    QCOMPARE(rows(probe.offersList()), QStringList{"https://knocker.example"});

    // Past the bound the oldest offer goes, from the window and the tray.
    QStringList expected;
    // With the earlier knocker these make six offers, and the list keeps five: the knocker drops
    // out and site1 to site5 remain, oldest first. Each has a registrable domain of its own, so
    // the limit per site does not interfere.
    for (int i = 1; i <= 5; ++i) {
        const QString site = QStringLiteral("https://site%1.example").arg(i);
        QVERIFY(!pageConnects(site));
        expected << site;
    }
    QTRY_COMPARE(rows(probe.offersList()), expected);
    QStringList menu;
    for (const QString &site : expected)
        menu << "Allow " + site;
    menu << "|"
         << "&Hide Window"
         << "&Show Window";
    QCOMPARE(actionTexts(probe.trayMenu()), menu);
}

// Twenty sub-domains of one site, each an origin of its own, knock first.
void SiteOffersTest::floodingSiteCannotHideAnother() {
    Window window;
    WindowProbe probe(window);
    for (int i = 1; i <= 20; ++i)
        QVERIFY(!pageConnects(QStringLiteral("https://a%1.attacker.example").arg(i)));
    const QString portal = QLatin1String(kPortal);
    // The other site knocks last, when the sub-domains have already used up what their site may
    // have. It must still get its row, its menu entry, its log line and its tray message.
    QVERIFY(!pageConnects(portal));

    QTRY_VERIFY(rows(probe.offersList()).contains(portal));
    QVERIFY(actionTexts(probe.trayMenu()).contains("Allow " + portal));
    QVERIFY(probe.logLines().contains("Refused a page from origin " + portal));
    QTRY_VERIFY(trayMessage() && trayMessageText(trayMessage()).contains(portal));
    // The flood had its site's share and no more.
    QCOMPARE(probe.logLines().filter(QStringLiteral("attacker.example")).size(),
             RefusalLog::kMaxPerSite);
    // The same limit holds for the offers as for the log, and it counts a1 to a20 together
    // although their origins differ.
    QCOMPARE(rows(probe.offersList()).filter(QStringLiteral("attacker.example")).size(),
             RefusalLog::kMaxPerSite);
}

// The end of a host says whose it is, so the window, the tray and the log
// show it, and a row's tooltip the whole origin.
void SiteOffersTest::longHostShowsItsEnd() {
    // The longest origin a browser sends.
    const QString origin = "https://" + lookAlikeHost() + ":65535";
    QCOMPARE(origin.size(), kMaxLoggedOriginChars);
    const QString end = QStringLiteral(".attacker.example:65535");
    Window window;
    WindowProbe probe(window);
    window.show();
    // Until the window is exposed the list has no settled width, and the pixel comparison in
    // showsEnd() would mean nothing.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!pageConnects(origin));
    QTRY_COMPARE(probe.offersList()->count(), 1);

    QVERIFY(probe.logLines().contains("Refused a page from origin " + origin));
    QVERIFY(showsEnd(probe.offersList(), 0, end));
    QCOMPARE(probe.offersList()->item(0)->toolTip(), origin);
    QTRY_VERIFY(trayMessage());
    // An origin holds no spaces, so splitting at white space isolates it as one word, whatever the
    // sentence around it says.
    const QStringList words = trayMessageText(trayMessage()).split(QRegularExpression("\\s"));
    const QStringList named = words.filter(QStringLiteral("attacker.example"));
    QCOMPARE(named.size(), 1);
    // The shortening drops the middle: the scheme stays, an ellipsis follows, and the end of the
    // host with its port is kept. The menu entry below must carry the very same form.
    QVERIFY2(named.first().startsWith(QStringLiteral("https://\u2026")) &&
                 named.first().endsWith(end),
             qPrintable(named.first()));
    QCOMPARE(actionTexts(probe.trayMenu()).first(), "Allow " + named.first());

    // The menu shows the shortened text but has to allow the full origin, which the tooltip and
    // the connection below confirm.
    probe.trayMenu()->actions().first()->trigger();
    QCOMPARE(probe.sitesList()->count(), 1);
    QVERIFY(showsEnd(probe.sitesList(), 0, end));
    QCOMPARE(probe.sitesList()->item(0)->toolTip(), origin);
    QVERIFY(pageConnects(origin));

    // A narrower window shortens it again.
    const int wide = probe.sitesList()->viewport()->width();
    // The test waits until the list has really become narrower. Otherwise the last check could
    // pass on the old text at the old width.
    window.resize(window.minimumSizeHint().width(), window.height());
    QTRY_VERIFY(probe.sitesList()->viewport()->width() < wide);
    QTRY_VERIFY(showsEnd(probe.sitesList(), 0, end));
}

void SiteOffersTest::administratorSitesStillWorkAndStay() {
    // The file is written before the Window is constructed. The space after the comma must not
    // become part of the second entry. "null" is accepted here because the administrator named it,
    // although it is not offered to the person.
    writeIni("[Security]\nAllowedOrigins=https://app.example, null\n");
    Window window;
    WindowProbe probe(window);
    QVERIFY(pageConnects(QStringLiteral("https://app.example")));
    QVERIFY(pageConnects(QStringLiteral("null")));
    QVERIFY(!pageConnects(QLatin1String(kPortal)));
    QTRY_COMPARE(probe.offersList()->count(), 1);
    probe.trayMenu()->actions().first()->trigger();

    // The administrator's entries come first, in the order of the file, and the person's own site
    // follows at row 2.
    QCOMPARE(rows(probe.sitesList()),
             QStringList({"https://app.example (set by the administrator)",
                          "null (set by the administrator)", QLatin1String(kPortal)}));
    // Only the person's own site can be chosen for removal.
    for (int row = 0; row < 2; ++row) {
        QVERIFY(!(probe.sitesList()->item(row)->flags() & Qt::ItemIsSelectable));
        // A row can be made current from code even if it cannot be selected, so the button must
        // not be enabled merely because there is a current row. Clicking it while disabled does
        // nothing, and the count stays at 3.
        probe.sitesList()->setCurrentRow(row);
        QVERIFY(!probe.removeButton()->isEnabled());
        probe.removeButton()->click();
    }
    QCOMPARE(probe.sitesList()->count(), 3);
    QVERIFY(pageConnects(QStringLiteral("https://app.example")));
    probe.sitesList()->setCurrentRow(2);
    QVERIFY(probe.removeButton()->isEnabled());
    probe.removeButton()->click();
    QCOMPARE(probe.sitesList()->count(), 2);
    QVERIFY(!pageConnects(QLatin1String(kPortal)));
    QVERIFY(pageConnects(QStringLiteral("https://app.example")));
}

void SiteOffersTest::allowedSitesSurviveARestart() {
    const QString portal = QLatin1String(kPortal);
    {
        // The inner block destroys the first Window before the second is constructed. That frees
        // the port and stands for the restart.
        Window window;
        WindowProbe probe(window);
        QVERIFY(!pageConnects(portal));
        QTRY_COMPARE(probe.offersList()->count(), 1);
        probe.trayMenu()->actions().first()->trigger();
    }
    // The file is read directly because another QSettings object could answer from values held in
    // memory, which would not prove that anything reached the disk.
    QFile stored(settingsDir->filePath(QStringLiteral("ORVEN/Tessaport.conf")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll().contains("AllowedSites=https://portal.test:8443"));

    Window again;
    WindowProbe probe(again);
    QCOMPARE(rows(probe.sitesList()), QStringList{portal});
    QVERIFY(pageConnects(portal));
    QCOMPARE(probe.offersList()->count(), 0);
}

// A file where the store's folder should be refuses the write, even root's.
void SiteOffersTest::storeThatRefusesIsToldInTheLogAndTheTray() {
    QFile blocker(settingsDir->filePath(QStringLiteral("ORVEN")));
    // The store needs a folder of this name, and none can be created where a plain file exists.
    // This fails whoever runs the test, which taking away write permission would not do for root.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString portal = QLatin1String(kPortal);
    Window window;
    WindowProbe probe(window);
    QVERIFY(!pageConnects(portal));
    QTRY_COMPARE(probe.offersList()->count(), 1);

    probe.trayMenu()->actions().first()->trigger();
    const QString stored = settingsDir->filePath(QStringLiteral("ORVEN/Tessaport.conf"));
    // The last two log lines are compared in order: first that saving failed, then that the site
    // may connect. The failed write does not undo the permission.
    QCOMPARE(probe.logLines().mid(probe.logLines().size() - 2),
             QStringList({"The allowed sites could not be saved to " + stored +
                              ", so this change holds only until quenlith stops. Make that file "
                              "writable, then make the change again.",
                          "Pages from " + portal + " may connect now"}));
    QWidget *message = trayMessage();
    QVERIFY(message);
    QVERIFY2(trayMessageText(message).contains(QStringLiteral("The allowed sites were not saved")),
             qPrintable(trayMessageText(message)));
    // It holds for this run.
    QVERIFY(pageConnects(portal));
}

// Any page may read /status, so reading it offers nothing; a page that tries
// to connect is offered.
void SiteOffersTest::statusRequestIsLoggedButNotOffered() {
    const QString portal = QLatin1String(kPortal);
    const QString line = "Refused a page from origin " + portal;
    Window window;
    WindowProbe probe(window);
    QJsonObject answer = status(portal);
    QCOMPARE(answer.value(QStringLiteral("origin")).toString(), portal);
    // A missing key gives an undefined value, which is not equal to false, so this also proves
    // that the answer contains the field.
    QCOMPARE(answer.value(QStringLiteral("originAllowed")), QJsonValue(false));
    QTRY_VERIFY(probe.logLines().contains(line));
    QTest::qWait(50);
    QCOMPARE(probe.offersList()->count(), 0);
    QCOMPARE(actionTexts(probe.trayMenu()), QStringList({"&Hide Window", "&Show Window"}));
    QVERIFY(!trayMessage());

    QVERIFY(!pageConnects(portal));
    QTRY_COMPARE(rows(probe.offersList()), QStringList{portal});
    // One line for both within the minute.
    QCOMPARE(probe.logLines().filter(line).size(), 1);
    // The service answers /status from the current permissions, so the same request made before
    // and after this action gives false and then true.
    probe.trayMenu()->actions().first()->trigger();
    answer = status(portal);
    QCOMPARE(answer.value(QStringLiteral("originAllowed")), QJsonValue(true));
    QVERIFY(pageConnects(portal));
}

// The source texts must match those in the program character for character, including & and %1,
// because the source text is the key for the lookup.
void SiteOffersTest::textsAreInBothCatalogues_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("chinese");
    QTest::newRow("group") << "Sites"
                           << "网站";
    QTest::newRow("asked") << "Asked to connect:"
                           << "请求连接的网站：";
    QTest::newRow("allow button") << "&Allow"
                                  << "允许(&A)";
    QTest::newRow("allowed") << "Allowed sites:"
                             << "已允许的网站：";
    QTest::newRow("remove button") << "Re&move"
                                   << "移除(&M)";
    QTest::newRow("dismiss button") << "&Dismiss"
                                    << "忽略(&D)";
    QTest::newRow("dismissed line") << "Not allowed: %1, which is not offered again for %2 minutes"
                                    << "未允许 %1，%2 分钟内不再提示该网站";
    QTest::newRow("message title") << "A site asks to use the fingerprint reader"
                                   << "有网站请求使用指纹设备";
    QTest::newRow("message") << "%1 may not connect. Click here, or use the tray menu, to allow it."
                             << "%1 未被允许连接。点击此处或使用托盘菜单即可允许。";
    QTest::newRow("tray item") << "Allow %1"
                               << "允许 %1";
    QTest::newRow("administrator's") << "%1 (set by the administrator)"
                                     << "%1（由管理员设置）";
    QTest::newRow("allowed line") << "Pages from %1 may connect now"
                                  << "已允许来自 %1 的网页连接";
    QTest::newRow("removed line") << "Pages from %1 may no longer connect"
                                  << "已不再允许来自 %1 的网页连接";
    QTest::newRow("not saved title") << "The allowed sites were not saved"
                                     << "允许的网站未能保存";
    QTest::newRow("not saved") << "The allowed sites could not be saved to %1, so this change "
                                  "holds only until quenlith stops. Make that file writable, then "
                                  "make the change again."
                               << "无法将允许的网站保存到 %1，此次更改仅在 quenlith "
                                  "停止前有效。请让该文件可写，然后重新进行更改。";
}

void SiteOffersTest::textsAreInBothCatalogues() {
    QFETCH(QString, source);
    QFETCH(QString, chinese);
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/English.qm")));
    // translate() returns an empty string for a text it does not know. English maps each text to
    // itself, so equality shows that the entry exists. The translators are not installed and leave
    // the texts of other tests alone.
    QCOMPARE(english.translate("Window", source.toUtf8().constData()), source);
    QTranslator zh;
    QVERIFY(zh.load(QStringLiteral(":/Chinese.qm")));
    QCOMPARE(zh.translate("Window", source.toUtf8().constData()), chinese);
}

// The macro supplies main() with the application object that widgets need. The .moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(SiteOffersTest)
#include "tst_site_offers.moc"
