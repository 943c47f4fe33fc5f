// The set-up that the QtTest classes running a Window share: the compiled-in
// resources and the English catalogue once, a fresh simulated reader before
// every test. A class that needs more before each test declares its own
// init() and calls ServiceTestCase::init() first.
#pragma once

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
