#include "service_test_case.h"

#include "startup_settings.h"

#include "palvex_sim.h"

#include <QtTest>

void ServiceTestCase::initTestCase() {
    initServiceResources();
    QVERIFY(installCatalogue(translator, 0));
}

void ServiceTestCase::init() {
    palvexsim_reset();
}
