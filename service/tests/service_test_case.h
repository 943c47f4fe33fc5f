// The set-up that the QtTest classes running a Window share: the compiled-in
// resources and the English catalogue once, a fresh simulated reader before
// every test. A class that needs more before each test declares its own
// init() and calls ServiceTestCase::init() first.
#ifndef QUENLITH_TESTS_SERVICE_TEST_CASE_H
#define QUENLITH_TESTS_SERVICE_TEST_CASE_H

#include <QObject>
#include <QTranslator>

class ServiceTestCase : public QObject {
    Q_OBJECT

protected slots:
    void initTestCase();
    void init();

private:
    QTranslator translator;
};

#endif
