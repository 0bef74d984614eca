/*
 * Pins the version label and the program title to their exact text, without needing a GUI.
 */
#include "shell/appinfo.h"

#include <QTest>

class TestAppInfo : public QObject
{
    Q_OBJECT
private slots:
    void versionLabel()
    {
        QCOMPARE(larkspan::versionLabel(), QStringLiteral("Version 1.0.0"));
        QCOMPARE(larkspan::kAppTitle, QStringLiteral("Larkspan"));
    }
};

QTEST_GUILESS_MAIN(TestAppInfo)
#include "test_appinfo.moc"
