#include "autorun_entry.h"

#include <QtTest>

class TestAutoRunEntry : public QObject {
    Q_OBJECT

private slots:
    void quotedNativePath_data();
    void quotedNativePath();
    void execRoundTrip_data();
    void execRoundTrip();
    void execValues_data();
    void execValues();
    void desktopFiles_data();
    void desktopFiles();
    void writtenFile();
};

void TestAutoRunEntry::quotedNativePath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("entry");
    QTest::newRow("spaces") << "C:/Program Files/ORVEN/quenlith.exe"
                            << "\"C:\\Program Files\\ORVEN\\quenlith.exe\"";
    QTest::newRow("no spaces") << "D:/q/quenlith.exe"
                               << "\"D:\\q\\quenlith.exe\"";
    QTest::newRow("UNC") << "//server/share/quenlith.exe"
                         << "\"\\\\server\\share\\quenlith.exe\"";
    QTest::newRow("letter case kept") << "c:/PROGRAM files/Q.EXE"
                                      << "\"c:\\PROGRAM files\\Q.EXE\"";
    QTest::newRow("non-ASCII") << QString::fromUtf8("C:/指纹/quenlith.exe")
                               << QString::fromUtf8("\"C:\\指纹\\quenlith.exe\"");
    QTest::newRow("empty") << ""
                           << "";
}

void TestAutoRunEntry::quotedNativePath() {
    QFETCH(QString, path);
    QFETCH(QString, entry);
    QCOMPARE(::quotedNativePath(path), entry);
    // The unquoted form an older version wrote never counts as this entry.
    if (!path.isEmpty()) {
        QVERIFY(::quotedNativePath(path) != QString(path).replace('/', '\\'));
    }
}

void TestAutoRunEntry::execRoundTrip_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec"); // as it stands in the file
    QTest::newRow("plain") << "/usr/bin/quenlith"
                           << "\"/usr/bin/quenlith\"";
    QTest::newRow("spaces") << "/opt/Fingerprint Bridge/quenlith"
                            << "\"/opt/Fingerprint Bridge/quenlith\"";
    QTest::newRow("double quote") << "/opt/a\"b/q"
                                  << R"("/opt/a\\"b/q")";
    QTest::newRow("backslash is four") << "/opt/a\\b/q"
                                       << R"("/opt/a\\\\b/q")";
    QTest::newRow("dollar") << "/opt/$HOME/q"
                            << R"("/opt/\\$HOME/q")";
    QTest::newRow("backtick") << "/opt/`id`/q"
                              << R"("/opt/\\`id\\`/q")";
    QTest::newRow("percent doubled") << "/opt/100%u/q"
                                     << "\"/opt/100%%u/q\"";
    QTest::newRow("newline and tab") << "/opt/a\nb\tc/q"
                                     << "\"/opt/a\\nb\\tc/q\"";
    QTest::newRow("shell characters") << "/opt/a;b&c|d<e>f'g*h?i#j(k)~/q"
                                      << "\"/opt/a;b&c|d<e>f'g*h?i#j(k)~/q\"";
    QTest::newRow("equals and brackets") << "/opt/[x]=y/q"
                                         << "\"/opt/[x]=y/q\"";
    QTest::newRow("non-ASCII") << QString::fromUtf8("/home/李/指纹/quenlith")
                               << QString::fromUtf8("\"/home/李/指纹/quenlith\"");
    QTest::newRow("trailing space") << "/opt/q "
                                    << "\"/opt/q \"";
}

void TestAutoRunEntry::execRoundTrip() {
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QCOMPARE(desktopExecValue(program), exec);
    QCOMPARE(programFromDesktopExec(exec), program);
    QCOMPARE(programFromDesktopEntry(desktopEntryFile(program)), program);
}

void TestAutoRunEntry::execValues_data() {
    // Exec values written by hand or by other programs.
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("program");
    QTest::newRow("unquoted") << "/usr/bin/quenlith"
                              << "/usr/bin/quenlith";
    QTest::newRow("surrounding blanks") << "  \"/usr/bin/quenlith\"  "
                                        << "/usr/bin/quenlith";
    QTest::newRow("escaped space still separates") << "/opt/a\\sb"
                                                   << "";
    QTest::newRow("quoted in part") << "/opt/\"a b\"/q"
                                    << "/opt/a b/q";
    QTest::newRow("unknown escape kept") << "\"/opt/a\\\\xb\""
                                         << "/opt/a\\xb";
    QTest::newRow("an argument") << "/usr/bin/quenlith --hidden"
                                 << "";
    QTest::newRow("a field code") << "/usr/bin/quenlith %u"
                                  << "";
    QTest::newRow("field code in the program") << "/usr/bin/quen%flith"
                                               << "";
    QTest::newRow("unquoted space") << "/opt/Fingerprint Bridge/quenlith"
                                    << "";
    QTest::newRow("open quote") << "\"/usr/bin/quenlith"
                                << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("empty quotes") << "\"\""
                                  << "";
}

void TestAutoRunEntry::execValues() {
    QFETCH(QString, exec);
    QFETCH(QString, program);
    QCOMPARE(programFromDesktopExec(exec), program);
}

void TestAutoRunEntry::desktopFiles_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("program");
    QTest::newRow("written by us") << desktopEntryFile("/opt/q b/quenlith") << "/opt/q b/quenlith";
    QTest::newRow("written by a version without Icon")
        << QByteArray(
               "[Desktop Entry]\nType=Application\nName=Tessaport\nExec=\"/opt/q b/quenlith\"\n"
               "Terminal=false\n")
        << "/opt/q b/quenlith";
    QTest::newRow("Icon before Exec")
        << QByteArray("[Desktop Entry]\nIcon=/opt/other\nExec=/opt/q\n") << "/opt/q";
    QTest::newRow("Icon is not Exec") << QByteArray("[Desktop Entry]\nIcon=/opt/q\n") << "";
    QTest::newRow("spaces around equals")
        << QByteArray("[Desktop Entry]\nExec = /opt/q\n") << "/opt/q";
    QTest::newRow("CRLF") << QByteArray("[Desktop Entry]\r\nExec=\"/opt/q\"\r\n") << "/opt/q";
    QTest::newRow("comments and other keys")
        << QByteArray("# made by hand\n[Desktop Entry]\nName=x\n#Exec=/bad\nExec=/opt/q\n")
        << "/opt/q";
    QTest::newRow("Exec of another group")
        << QByteArray("[Desktop Action x]\nExec=/opt/q\n[Desktop Entry]\nName=x\n") << "";
    QTest::newRow("localised key is not Exec")
        << QByteArray("[Desktop Entry]\nExec[de]=/opt/q\n") << "";
    QTest::newRow("first Exec counts") << QByteArray("[Desktop Entry]\nExec=/a\nExec=/b\n") << "/a";
    QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=/opt/q\nHidden=true\n") << "";
    QTest::newRow("not hidden") << QByteArray("[Desktop Entry]\nHidden=false\nExec=/opt/q\n")
                                << "/opt/q";
    QTest::newRow("no Exec") << QByteArray("[Desktop Entry]\nName=x\n") << "";
    QTest::newRow("no group") << QByteArray("Exec=/opt/q\n") << "";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("binary") << QByteArray("\x00\xff[Desktop Entry]\n\x00=\n", 22) << "";
}

void TestAutoRunEntry::desktopFiles() {
    QFETCH(QByteArray, file);
    QFETCH(QString, program);
    QCOMPARE(programFromDesktopEntry(file), program);
}

// The whole file, so that a key lost or misspelt shows: the icon is the one
// the package installs (hicolor apps/quenlith.png), named as in quenlith.desktop.
void TestAutoRunEntry::writtenFile() {
    QCOMPARE(desktopEntryFile("/usr/bin/quenlith"),
             QByteArray("[Desktop Entry]\nType=Application\nName=Tessaport\n"
                        "Exec=\"/usr/bin/quenlith\"\nIcon=quenlith\nTerminal=false\n"));
}

QTEST_APPLESS_MAIN(TestAutoRunEntry)
#include "tst_parts_autorun_entry.moc"
