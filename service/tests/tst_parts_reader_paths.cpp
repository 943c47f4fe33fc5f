/*
 * Checks how USB device paths are matched against the table of supported card readers, and how a
 * path is formed from udev properties on the way there. The first test pins the order of the
 * table, since the later tables name their expected result by its index, with -1 for no match.
 * Windows paths go straight to the lookup. For udev, three property texts are first joined into a
 * path of similar form, and that path then goes through the same lookup. The tests are
 * data-driven, keep no shared state and can run in any order.
 */
#include "reader_paths.h"

#include <QtTest>

class TestReaderPaths : public QObject {
    Q_OBJECT

private slots:
    void tableOrder();
    void containsBoth_data();
    void containsBoth();
    void windowsPaths_data();
    void windowsPaths();
    void udevPaths_data();
    void udevPaths();
};

void TestReaderPaths::tableOrder() {
    const QStringList rows = {"0483/5720", "2009/7638", "2109/7638", "2109/7368", "0453/9005"};
    // QCOMPARE leaves the function when it fails, so a table of another length stops here and the
    // loop cannot read past the end of rows.
    QCOMPARE(supportedReaderCount, rows.size());
    for (int i = 0; i < supportedReaderCount; ++i) {
        // Both halves are compared as one text, so a failure shows the whole pair that differs.
        // Index 3 must give "2109/7368", which differs from index 2 only in the order of the
        // product's digits.
        QCOMPARE(QString("%1/%2").arg(supportedReaders[i].vendor, supportedReaders[i].product),
                 rows.at(i));
    }
}

void TestReaderPaths::containsBoth_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("result");
    QTest::newRow("both, in order") << "VID_0483&PID_5720"
                                    << "0483"
                                    << "5720" << true;
    QTest::newRow("both, reversed") << "5720-0483"
                                    << "0483"
                                    << "5720" << true;
    // The two finds may share characters: "0483" covers positions 0 to 3 of the text and "8357"
    // positions 2 to 5, so "83" counts for both. Each is searched for on its own from the start.
    QTest::newRow("overlapping") << "048357"
                                 << "0483"
                                 << "8357" << true;
    QTest::newRow("first only") << "VID_0483"
                                << "0483"
                                << "5720" << false;
    QTest::newRow("second only") << "PID_5720"
                                 << "0483"
                                 << "5720" << false;
    QTest::newRow("case-sensitive") << "vid_abcd"
                                    << "VID"
                                    << "abcd" << false;
}

void TestReaderPaths::containsBoth() {
    QFETCH(QString, text);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, result);
    // The leading :: is needed because the test slot of the same name hides the free function
    // inside the class.
    QCOMPARE(::containsBoth(text, first, second), result);
}

// Ends each path the helper below builds. The whole path is searched for digits, so it matters
// that no vendor or product of the table occurs in this text.
static const char guid[] = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

void TestReaderPaths::windowsPaths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("row");
    auto path = [](const char *ids, const char *instance) {
        // With the escapes resolved, the first row becomes
        // \\?\USB#VID_0483&PID_5720#6&1a2b3c4&0&1# followed by the braces. The three parts go in
        // with one arg call, so a percent sign in one of them would not be taken for a place
        // marker.
        return QString("\\\\?\\USB#%1#%2#%3").arg(ids, instance, guid);
    };
    // The row names count from 1 while the expected value is the index from 0, so "row 1" expects
    // 0.
    QTest::newRow("row 1") << path("VID_0483&PID_5720", "6&1a2b3c4&0&1") << 0;
    QTest::newRow("row 2") << path("VID_2009&PID_7638", "5&2e6f&0&3") << 1;
    QTest::newRow("row 3") << path("VID_2109&PID_7638", "5&2e6f&0&3") << 2;
    QTest::newRow("row 4") << path("VID_2109&PID_7368", "5&2e6f&0&3") << 3;
    QTest::newRow("row 5") << path("VID_0453&PID_9005", "FP0001") << 4;
    // The path holds 2109, 7368 and also 7638 in its instance part, so indexes 2 and 3 both fit.
    // The lower index must win, which makes the order of the table part of the result.
    QTest::newRow("row 3 before row 4 when both products occur")
        << path("VID_2109&PID_7368", "7638") << 2;
    // 2009 and 7368 both occur in the table but in different rows. A match needs both numbers from
    // one row.
    QTest::newRow("vendor of row 2 with product of row 4")
        << path("VID_2009&PID_7368", "0001") << -1;
    // Written out in full because the helper puts in an upper-case USB. The search is
    // case-sensitive, yet the letters around the numbers do not matter, as the table's identifiers
    // are digits alone.
    QTest::newRow("lower-case hex") << "\\\\?\\usb#vid_2109&pid_7368#5&2e6f&0&3#{a5dcbf10-6530-"
                                       "11d2-901f-00c04fb951ed}"
                                    << 3;
    QTest::newRow("vendor only in the instance part") << path("VID_1A2B&PID_5720", "0483ABC") << 0;
    // "04535_9005" holds 0453 in its first four characters and 9005 in its last four. The lookup
    // does not care which part of the path a number stands in.
    QTest::newRow("both only in the instance part") << path("VID_1A2B&PID_3C4D", "04535_9005") << 4;
    QTest::newRow("identifiers swapped") << path("VID_5720&PID_0483", "1") << 0;
    QTest::newRow("unsupported mouse") << path("VID_046D&PID_C52B", "6&3b1c&0&2") << -1;
    QTest::newRow("supported vendor, other product") << path("VID_0483&PID_5740", "1") << -1;
    QTest::newRow("supported product, other vendor") << path("VID_0484&PID_5720", "1") << -1;
    // 04&83 has the right digits but no unbroken run 0483, so nothing is found.
    QTest::newRow("digits split by a separator") << path("VID_04&83&PID_5720", "1") << -1;
    QTest::newRow("empty") << QString() << -1;
}

void TestReaderPaths::windowsPaths() {
    QFETCH(QString, path);
    QFETCH(int, row);
    QCOMPARE(supportedReaderRow(path), row);
    // The yes-or-no function must agree with the lookup in each row: index 0 is a match too, so
    // the test is for 0 or more and not for a non-zero value.
    QCOMPARE(isSupportedReaderPath(path), row >= 0);
}

void TestReaderPaths::udevPaths_data() {
    QTest::addColumn<QString>("vendorId");
    QTest::addColumn<QString>("modelId");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("row");
    // The two ID properties and PRODUCT name the same device here. Later rows set them apart to
    // show which source is taken.
    QTest::newRow("ID properties") << "0483"
                                   << "5720"
                                   << "483/5720/200"
                                   << "USB\\VID_0483&PID_5720" << 0;
    // PRODUCT drops leading zeros, so 483 is padded to 0483 before it goes into the path. Without
    // the padding the lookup would miss index 0.
    QTest::newRow("PRODUCT without leading zeros") << ""
                                                   << ""
                                                   << "483/5720/200"
                                                   << "USB\\VID_0483&PID_5720" << 0;
    QTest::newRow("PRODUCT of row 5") << ""
                                      << ""
                                      << "453/9005/0"
                                      << "USB\\VID_0453&PID_9005" << 4;
    QTest::newRow("PRODUCT of row 4") << ""
                                      << ""
                                      << "2109/7368/1"
                                      << "USB\\VID_2109&PID_7368" << 3;
    // The third field is not needed: vendor and product are enough. With one field, as in a later
    // row, no path is formed.
    QTest::newRow("PRODUCT with two fields") << ""
                                             << ""
                                             << "2009/7638"
                                             << "USB\\VID_2009&PID_7638" << 1;
    // Hex letters come out in upper case, 046d as 046D, whichever source they came from.
    QTest::newRow("lower-case ID properties") << "046d"
                                              << "c52b"
                                              << ""
                                              << "USB\\VID_046D&PID_C52B" << -1;
    QTest::newRow("lower-case PRODUCT") << ""
                                        << ""
                                        << "46d/c52b/1201"
                                        << "USB\\VID_046D&PID_C52B" << -1;
    QTest::newRow("short ID properties padded") << "483"
                                                << "5720"
                                                << ""
                                                << "USB\\VID_0483&PID_5720" << 0;
    // The sources are not mixed: with the model empty, the vendor 1234 is dropped as well and both
    // numbers come from PRODUCT.
    QTest::newRow("model missing: PRODUCT used") << "1234"
                                                 << ""
                                                 << "483/5720/200"
                                                 << "USB\\VID_0483&PID_5720" << 0;
    // Five digits make the vendor unusable even though the model is fine, so the pair is taken
    // from PRODUCT and gives index 2. Cutting 04830 to four digits would have given index 0.
    QTest::newRow("bad ID: PRODUCT used") << "04830"
                                          << "5720"
                                          << "2109/7638/1"
                                          << "USB\\VID_2109&PID_7638" << 2;
    QTest::newRow("bus numbers do not leak in") << "1d6b"
                                                << "0002"
                                                << "1d6b/2/602"
                                                << "USB\\VID_1D6B&PID_0002" << -1;
    QTest::newRow("PRODUCT with one field") << ""
                                            << ""
                                            << "483"
                                            << "" << -1;
    QTest::newRow("PRODUCT with 0x") << ""
                                     << ""
                                     << "0x483/5720/1"
                                     << "" << -1;
    // Five digits are refused, not shortened: the last four of 10483 would be 0483 and would match
    // a supported reader.
    QTest::newRow("PRODUCT with five digits") << ""
                                              << ""
                                              << "10483/5720/1"
                                              << "" << -1;
    // Space and sign are refused although common number parsers skip or accept them. Only hex
    // digits may make up a field.
    QTest::newRow("PRODUCT with space") << ""
                                        << ""
                                        << " 483/5720/1"
                                        << "" << -1;
    QTest::newRow("PRODUCT with sign") << ""
                                       << ""
                                       << "+483/5720/1"
                                       << "" << -1;
    QTest::newRow("nothing") << ""
                             << ""
                             << ""
                             << "" << -1;
}

void TestReaderPaths::udevPaths() {
    QFETCH(QString, vendorId);
    QFETCH(QString, modelId);
    QFETCH(QString, product);
    QFETCH(QString, path);
    QFETCH(int, row);
    const QString formed = udevDevicePath(vendorId, modelId, product);
    // The path is checked before the lookup uses it, so a wrong path is reported as such and not
    // as a wrong row. An empty path must lead to -1.
    QCOMPARE(formed, path);
    QCOMPARE(supportedReaderRow(formed), row);
}

QTEST_APPLESS_MAIN(TestReaderPaths)
#include "tst_parts_reader_paths.moc"
