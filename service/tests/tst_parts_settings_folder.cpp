/*
 * Checks the choice of the folder the settings are read from. The function gets the folder of the
 * running program, the folder programs are installed to and the settings folder that goes with it.
 * It gives back the settings folder when the first two are the same, and the program's own folder
 * otherwise. All of this is done on texts passed in, so the rows need no such folders on the disk.
 */
#include "settings_folder.h"

#include <QtTest>

class TestSettingsFolder : public QObject {
    Q_OBJECT

private slots:
    void folder_data();
    void folder();
};

void TestSettingsFolder::folder_data() {
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("installedBin");
    QTest::addColumn<QString>("installedSettings");
    QTest::addColumn<QString>("expected");
    QTest::newRow("installed") << "/usr/bin"
                               << "/usr/bin"
                               << "/etc/quenlith"
                               << "/etc/quenlith";
    // Paths are brought to a plain form before they are compared: "/usr/bin/" and "/usr//bin" both
    // become "/usr/bin". The result is cleaned as well and loses its final slash.
    QTest::newRow("installed, paths not clean") << "/usr/bin/"
                                                << "/usr//bin"
                                                << "/etc/quenlith/"
                                                << "/etc/quenlith";
    QTest::newRow("under another prefix") << "/opt/q/bin"
                                          << "/opt/q/bin"
                                          << "/opt/q/etc/quenlith"
                                          << "/opt/q/etc/quenlith";
    // The path ends in "/usr/bin" but is another folder, so the whole path has to be equal. An
    // unpacked copy then keeps to its own folder and does not pick up the settings of the
    // installed program.
    QTest::newRow("unpacked copy of the package") << "/tmp/x/usr/bin"
                                                  << "/usr/bin"
                                                  << "/etc/quenlith"
                                                  << "/tmp/x/usr/bin";
    QTest::newRow("build tree") << "/work/build/service"
                                << "/usr/local/bin"
                                << "/usr/local/etc/quenlith"
                                << "/work/build/service";
    QTest::newRow("a folder inside the installed one") << "/usr/bin/sub"
                                                       << "/usr/bin"
                                                       << "/etc/quenlith"
                                                       << "/usr/bin/sub";
    // "/usr/bin2" begins with "/usr/bin", so a comparison of beginnings would wrongly match here.
    QTest::newRow("a name that starts like it") << "/usr/bin2"
                                                << "/usr/bin"
                                                << "/etc/quenlith"
                                                << "/usr/bin2";
    QTest::newRow("case differs (Linux tells them apart)") << "/usr/Bin"
                                                           << "/usr/bin"
                                                           << "/etc/quenlith"
                                                           << "/usr/Bin";
    // With both install folders empty there is nothing to match, and the program's folder is the
    // answer.
    QTest::newRow("Windows: installs nowhere fixed") << "C:/Program Files/quenlith"
                                                     << ""
                                                     << ""
                                                     << "C:/Program Files/quenlith";
    // The program folders match, but an empty settings folder must not be returned, so the choice
    // falls back to the program's folder.
    QTest::newRow("no settings folder given") << "/usr/bin"
                                              << "/usr/bin"
                                              << ""
                                              << "/usr/bin";
    // Both texts are "bin", yet a relative path depends on the current folder and so proves
    // nothing about where the program is. Equal text is not enough: the install folder must be
    // absolute.
    QTest::newRow("relative install folder is never matched") << "bin"
                                                              << "bin"
                                                              << "/etc/quenlith"
                                                              << "bin";
}

void TestSettingsFolder::folder() {
    QFETCH(QString, executable);
    QFETCH(QString, installedBin);
    QFETCH(QString, installedSettings);
    QFETCH(QString, expected);
    QCOMPARE(settingsFolderFor(executable, installedBin, installedSettings), expected);
}

QTEST_APPLESS_MAIN(TestSettingsFolder)
#include "tst_parts_settings_folder.moc"
