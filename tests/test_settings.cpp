// The settings window (Tools > Properties) as a real widget offscreen: opened from the menu, the
// trusted servers of a real store file, removal after a confirmation, the transfer preferences
// applied by OK only, the keyboard and the names assistive technology reads; and the preferences
// kept in the window's state file.

#include "browse/presentation.h"
#include "session/truststore.h"
#include "shell/frmmain.h"
#include "shell/frmsettings.h"
#include "shell/windowlayout.h"
#include "shell/windowstate.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QScopeGuard>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

// Far longer than opening the window takes; a window still open then is closed and fails the test.
constexpr int kCloseWaitMs = 20000;

TrustedPeer peer(const QByteArray& host, std::uint16_t port, const QByteArray& kind, const QDateTime& since)
{
    TrustedPeer p;
    p.host = host;
    p.port = port;
    p.kind = kind;
    p.fingerprint = kind == "tls" ? QByteArray("AB:CD:EF:") + host : QByteArray("SHA256:key-of-") + host;
    p.data = "identity of " + host;
    p.since = since;
    return p;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QStringList rowTexts(const QTreeWidgetItem* row)
{
    QStringList texts;
    for (int column = 0; column < FrmSettings::ColumnCount; ++column)
        texts << row->text(column);
    return texts;
}

void choose(QComboBox* box, ReplaceAnswer answer)
{
    box->setCurrentIndex(box->findData(static_cast<int>(answer)));
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_store;

    // The store as the tests start it: an entry with the time it was stored (5 March 2024, 09:07
    // UTC), an SSH host key, and a line of an older version without the time.
    static const QDateTime& storedAt()
    {
        static const QDateTime time(QDate(2024, 3, 5), QTime(9, 7), Qt::UTC);
        return time;
    }
    bool writeStore()
    {
        const QByteArray lines = trustLine(peer("ftp.example.org", 990, "tls", storedAt())) + '\n' +
                                 trustLine(peer("files.example.org", 2222, "ssh", storedAt().addDays(1))) + '\n' +
                                 trustLine(peer("old.example.org", 21, "tls", QDateTime())) + '\n';
        return QDir().mkpath(QFileInfo(m_store).absolutePath()) && writeBytes(m_store, lines);
    }

    // Tools "Properties": runs `script` on the modal settings window once it is up; the window is
    // then closed with Cancel unless the script closed it. Returns whether the script ran and the
    // window closed without being forced to (after kCloseWaitMs).
    bool openFromMenu(const std::function<void(FrmSettings&)>& script)
    {
        bool ran = false;
        bool forced = false;
        QTimer poll;
        poll.setInterval(20);
        int ticks = 0;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<FrmSettings*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                if (++ticks > 250)
                    poll.stop();
                return;
            }
            poll.stop();
            ran = true;
            dialog->activateWindow();
            if (!QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; }, 5000))
                qWarning("the settings window did not become active");
            script(*dialog);
            if (dialog->isVisible())
                dialog->cmdCancel()->click();
        });
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<FrmSettings*>(widget); dialog && dialog->isVisible()) {
                    forced = true;
                    dialog->reject();
                }
            }
        });
        poll.start();
        guard.start(kCloseWaitMs);
        m_window->menuItem(QStringLiteral("chmod"))->trigger();
        poll.stop();
        guard.stop();
        return ran && !forced;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_store = m_dir->filePath(QStringLiteral("larkspan/known-servers"));
        setTrustStoreFile(m_store);
        transferPreferences() = {};
        QVERIFY(openMainWindow(m_window, m_prompt));
        // The main window's activation is settled before a dialog opens over it: a late one would
        // take the keys the tests send to the dialog.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    void cleanup()
    {
        const int unanswered = closeMainWindow(m_window, m_prompt);
        setTrustStoreFile(QString());
        transferPreferences() = {};
        m_dir.reset();
        QCOMPARE(unanswered, 0);
    }

    void opensFromToolsMenu()
    {
        QAction* item = m_window->menuItem(QStringLiteral("chmod"));
        QVERIFY(item->isEnabled());
        QVERIFY(openFromMenu([&](FrmSettings& dialog) {
            QCOMPARE(dialog.objectName(), QStringLiteral("frmSettings"));
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Properties"));
            QVERIFY(dialog.isModal());
            QCOMPARE(dialog.parentWidget(), m_window.get());
            // No store file yet: an empty list, nothing to remove.
            QCOMPARE(dialog.lstTrusted()->topLevelItemCount(), 0);
            QVERIFY(!dialog.cmdRemove()->isEnabled());
        }));
    }

    void listShowsStoredEntries()
    {
        QVERIFY(writeStore());
        QVERIFY(openFromMenu([&](FrmSettings& dialog) {
            QTreeWidget* list = dialog.lstTrusted();
            QCOMPARE(list->headerItem()->text(FrmSettings::FingerprintColumn), QStringLiteral("Fingerprint"));
            QCOMPARE(list->topLevelItemCount(), 3);
            QCOMPARE(rowTexts(list->topLevelItem(0)),
                     QStringList({"ftp.example.org",
                                  "990",
                                  "TLS certificate",
                                  localDateText(storedAt()),
                                  "AB:CD:EF:ftp.example.org"}));
            QCOMPARE(rowTexts(list->topLevelItem(1)),
                     QStringList({"files.example.org",
                                  "2222",
                                  "SSH host key",
                                  localDateText(storedAt().addDays(1)),
                                  "SHA256:key-of-files.example.org"}));
            QCOMPARE(list->topLevelItem(2)->text(FrmSettings::SinceColumn), QStringLiteral("unknown"));
            // The time is shown in local time (the tests run in Central European time: UTC+1).
            QVERIFY2(list->topLevelItem(0)->text(FrmSettings::SinceColumn).contains(QStringLiteral("10:07")),
                     qPrintable(list->topLevelItem(0)->text(FrmSettings::SinceColumn)));
            // Nothing is selected at first, so Remove waits for a choice.
            QVERIFY(!dialog.cmdRemove()->isEnabled());
            list->topLevelItem(1)->setSelected(true);
            QVERIFY(dialog.cmdRemove()->isEnabled());
        }));
    }

    void removeAsksFirst_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("byKey"); // the Delete key on the list instead of the button
        QTest::addRow("confirmed") << true << false;
        QTest::addRow("declined") << false << false;
        QTest::addRow("confirmed by the Delete key") << true << true;
    }

    void removeAsksFirst()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, byKey);
        QVERIFY(writeStore());
        const QByteArray before = fileBytes(m_store);
        m_prompt->answerMessage(confirm ? PromptAnswer::Yes : PromptAnswer::No);
        QStringList shownAfter;
        QVERIFY(openFromMenu([&](FrmSettings& dialog) {
            QTreeWidget* list = dialog.lstTrusted();
            list->setCurrentItem(list->topLevelItem(1));
            QVERIFY(dialog.cmdRemove()->isEnabled());
            if (byKey) {
                QVERIFY(QTest::qWaitForWindowActive(&dialog));
                list->setFocus();
                QTest::keyClick(list, Qt::Key_Delete);
            } else {
                QTest::mouseClick(dialog.cmdRemove(), Qt::LeftButton);
            }
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                shownAfter << list->topLevelItem(i)->text(FrmSettings::HostColumn);
            // The next row takes the removed one's place, ready for the next removal.
            if (confirm)
                QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>({list->topLevelItem(1)}));
        }));
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt,
                      0,
                      QStringLiteral("Remove the SSH host key of files.example.org, port 2222 from the trusted "
                                     "servers?\n\nThe next connection to this server asks again whether to trust it."),
                      PromptIcon::Question,
                      PromptButtons::YesNo);
        if (confirm) {
            // Gone from the file at once (not only when the window closes), the others kept as they were.
            QCOMPARE(shownAfter, QStringList({"ftp.example.org", "old.example.org"}));
            QVERIFY(!findTrustedPeer("files.example.org", 2222, "ssh").has_value());
            QList<QByteArray> lines = before.split('\n');
            lines.removeAt(1);
            QCOMPARE(fileBytes(m_store), lines.join('\n'));
        } else {
            QCOMPARE(shownAfter, QStringList({"ftp.example.org", "files.example.org", "old.example.org"}));
            QCOMPARE(fileBytes(m_store), before);
        }
    }

    // Another copy of the program holds the store: the removal waits for it with the window
    // live (its timers run), then says that it could not remove, and the store is as it was.
    void removeWhileStoreBusy()
    {
        QVERIFY(writeStore());
        const QByteArray before = fileBytes(m_store);
        const int lockFd = ::open(QFile::encodeName(m_store + QStringLiteral(".lock")).constData(),
                                  O_RDWR | O_CREAT | O_CLOEXEC,
                                  0600);
        QVERIFY(lockFd >= 0);
        const auto unlock = qScopeGuard([lockFd] {
            ::close(lockFd);
            setTrustStoreLockWait(10000);
        });
        QVERIFY(::flock(lockFd, LOCK_EX | LOCK_NB) == 0);
        setTrustStoreLockWait(1500);
        m_prompt->answerMessage(PromptAnswer::Yes);
        m_prompt->answerMessage();
        int ticks = 0;
        int ticksAtMessage = -1;
        QTimer ticker;
        ticker.setInterval(100);
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        m_prompt->setObserver([&] {
            if (m_prompt->messages().size() == 1)
                ticker.start();
            else if (ticksAtMessage < 0)
                ticksAtMessage = ticks;
        });
        QVERIFY(openFromMenu([&](FrmSettings& dialog) {
            QTreeWidget* list = dialog.lstTrusted();
            list->setCurrentItem(list->topLevelItem(1));
            QTest::mouseClick(dialog.cmdRemove(), Qt::LeftButton);
        }));
        m_prompt->setObserver({});
        QCOMPARE(m_prompt->messages().size(), 2);
        QVERIFY(m_prompt->messages().at(1).text.startsWith(QStringLiteral("Could not remove the SSH host key")));
        QVERIFY2(ticksAtMessage >= 5, qPrintable(QString::number(ticksAtMessage)));
        QCOMPARE(fileBytes(m_store), before);
    }

    void preferencesAppliedByOkOnly_data()
    {
        QTest::addColumn<QString>("closeBy"); // "OK", "Enter", "Cancel", "Escape"
        QTest::addColumn<bool>("applied");
        QTest::addRow("OK") << "OK" << true;
        QTest::addRow("Enter") << "Enter" << true;
        QTest::addRow("Cancel") << "Cancel" << false;
        QTest::addRow("Escape") << "Escape" << false;
    }

    void preferencesAppliedByOkOnly()
    {
        QFETCH(QString, closeBy);
        QFETCH(bool, applied);
        const TransferPreferences before{ReplaceAnswer::OverwriteIfNewer, ReplaceAnswer::Resume};
        transferPreferences() = before;
        QVERIFY(openFromMenu([&](FrmSettings& dialog) {
            // The boxes start at the preferences in use, offering the six answers.
            QCOMPARE(dialog.cboReplaceDownload()->currentText(), QStringLiteral("Overwrite if newer"));
            QCOMPARE(dialog.cboReplaceUpload()->currentText(), QStringLiteral("Resume"));
            QStringList offered;
            for (int i = 0; i < dialog.cboReplaceUpload()->count(); ++i)
                offered << dialog.cboReplaceUpload()->itemText(i);
            QCOMPARE(offered, QStringList({"Ask", "Overwrite", "Overwrite if newer", "Resume", "Rename", "Skip"}));
            choose(dialog.cboReplaceDownload(), ReplaceAnswer::Skip);
            choose(dialog.cboReplaceUpload(), ReplaceAnswer::Rename);
            // The count of transfers at once starts at the one in use and keeps to 1..8.
            QCOMPARE(dialog.spnAtOnce()->value(), kDefaultTransfersAtOnce);
            QCOMPARE(dialog.spnAtOnce()->minimum(), 1);
            QCOMPARE(dialog.spnAtOnce()->maximum(), kMaxTransfersAtOnce);
            dialog.spnAtOnce()->setValue(2);
            // The SSH keep-alive starts at its preset, from Off (0) to an hour.
            QCOMPARE(dialog.spnKeepAlive()->value(), kDefaultKeepAliveSeconds);
            QCOMPARE(dialog.spnKeepAlive()->minimum(), 0);
            QCOMPARE(dialog.spnKeepAlive()->maximum(), kMaxKeepAliveSeconds);
            dialog.spnKeepAlive()->setValue(0);
            QCOMPARE(dialog.spnKeepAlive()->text(), QStringLiteral("Off"));
            dialog.spnKeepAlive()->setValue(30);
            // Nothing changes before the window closes.
            QCOMPARE(transferPreferences(), before);
            if (closeBy == QLatin1String("OK")) {
                QTest::mouseClick(dialog.cmdOK(), Qt::LeftButton);
            } else if (closeBy == QLatin1String("Cancel")) {
                QTest::mouseClick(dialog.cmdCancel(), Qt::LeftButton);
            } else {
                // From the upload box, as a keyboard user leaves it.
                QVERIFY(QTest::qWaitForWindowActive(&dialog));
                dialog.cboReplaceUpload()->setFocus();
                QTest::keyClick(dialog.cboReplaceUpload(),
                                closeBy == QLatin1String("Enter") ? Qt::Key_Return : Qt::Key_Escape);
            }
            QVERIFY(!dialog.isVisible());
        }));
        const TransferPreferences expected =
            applied ? TransferPreferences{ReplaceAnswer::Skip, ReplaceAnswer::Rename, 2, 30} : before;
        QCOMPARE(transferPreferences(), expected);
    }

    // What assistive technology reads for each control, and the access key of its label or its own.
    void controlsAreNamed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("accessibleName");
        QTest::addColumn<QString>("accessKey"); // "" for none
        QTest::addRow("lstTrusted") << "lstTrusted"
                                    << "Trusted servers"
                                    << "Alt+T";
        QTest::addRow("cmdRemove") << "cmdRemove"
                                   << "Remove"
                                   << "Alt+R";
        QTest::addRow("cboReplaceDownload") << "cboReplaceDownload"
                                            << "When a downloaded file exists:"
                                            << "Alt+D";
        QTest::addRow("cboReplaceUpload") << "cboReplaceUpload"
                                          << "When an uploaded file exists:"
                                          << "Alt+U";
        QTest::addRow("spnAtOnce") << "spnAtOnce"
                                   << "Transfers at once"
                                   << "Alt+A";
        QTest::addRow("spnKeepAlive") << "spnKeepAlive"
                                      << "SSH keep-alive"
                                      << "Alt+K";
        QTest::addRow("cmdOK") << "cmdOK"
                               << "OK"
                               << "";
        QTest::addRow("cmdCancel") << "cmdCancel"
                                   << "Cancel"
                                   << "";
    }

    void controlsAreNamed()
    {
        QFETCH(QString, name);
        QFETCH(QString, accessibleName);
        QFETCH(QString, accessKey);
        QVERIFY(openFromMenu([&](FrmSettings& dialog) {
            auto* control = dialog.findChild<QWidget*>(name);
            QVERIFY2(control != nullptr, qPrintable(name));
            QVERIFY(control->focusPolicy() & Qt::TabFocus);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            QVERIFY(accessible != nullptr);
            if (qobject_cast<QComboBox*>(control) != nullptr) {
                // A drop-down list is named by its current entry; what it is comes from its label.
                const auto labels = accessible->relations(QAccessible::Label);
                QVERIFY(!labels.isEmpty());
                QCOMPARE(labels.first().first->text(QAccessible::Name), accessibleName);
            } else {
                QCOMPARE(accessible->text(QAccessible::Name), accessibleName);
            }
            if (accessKey.isEmpty())
                return;
            // The access key is the button's own or that of the label whose buddy the control is.
            QKeySequence key;
            if (auto* button = qobject_cast<QPushButton*>(control)) {
                key = button->shortcut();
            } else {
                for (QLabel* label : dialog.findChildren<QLabel*>()) {
                    if (label->buddy() == control)
                        key = QKeySequence::mnemonic(label->text());
                }
            }
            QCOMPARE(key.toString(), accessKey);
        }));
    }

    // The access keys move the focus where they say, and the list is left by Tab, as a keyboard
    // user goes through the window.
    void keyboardReachesEveryControl()
    {
        QVERIFY(writeStore());
        m_prompt->answerMessage(PromptAnswer::No);
        QVERIFY(openFromMenu([&](FrmSettings& dialog) {
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            QCOMPARE(QApplication::focusWidget(), dialog.lstTrusted());
            QTest::keyClick(&dialog, Qt::Key_U, Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget(), dialog.cboReplaceUpload());
            QTest::keyClick(&dialog, Qt::Key_T, Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget(), dialog.lstTrusted());
            // Down selects the next row; Alt+R asks about it (answered No above).
            QTest::keyClick(dialog.lstTrusted(), Qt::Key_Down);
            QCOMPARE(dialog.lstTrusted()->selectedItems().size(), 1);
            QTest::keyClick(&dialog, Qt::Key_R, Qt::AltModifier);
            // A button's access key clicks it after its pressed look has shown.
            QTRY_COMPARE(m_prompt->messages().size(), 1);
            QTest::keyClick(dialog.lstTrusted(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), dialog.cmdRemove());
        }));
    }

    // The preferences in the state file: written as lines of their own, read back the same; a file
    // of an older version without them reads with "Ask".
    void stateKeepsPreferences_data()
    {
        QTest::addColumn<int>("download");
        QTest::addColumn<int>("upload");
        QTest::addColumn<int>("atOnce");
        QTest::addColumn<int>("keepAlive");
        QTest::addColumn<QByteArray>("lines");
        const auto row = [](const char* name,
                            ReplaceAnswer download,
                            ReplaceAnswer upload,
                            int atOnce,
                            int keepAlive,
                            const char* lines) {
            QTest::addRow("%s", name) << int(download) << int(upload) << atOnce << keepAlive << QByteArray(lines);
        };
        row("ask",
            ReplaceAnswer::Ask,
            ReplaceAnswer::Ask,
            4,
            60,
            "replace-download=ask\nreplace-upload=ask\ntransfers-at-once=4\nssh-keepalive=60\n");
        row("skip and rename, one at a time, no keep-alive",
            ReplaceAnswer::Skip,
            ReplaceAnswer::Rename,
            1,
            0,
            "replace-download=skip\nreplace-upload=rename\ntransfers-at-once=1\nssh-keepalive=0\n");
        row("overwrite if newer and resume, eight at once, keep-alive hourly",
            ReplaceAnswer::OverwriteIfNewer,
            ReplaceAnswer::Resume,
            8,
            3600,
            "replace-download=overwrite-newer\nreplace-upload=resume\ntransfers-at-once=8\nssh-keepalive=3600\n");
        row("overwrite",
            ReplaceAnswer::Overwrite,
            ReplaceAnswer::Ask,
            2,
            15,
            "replace-download=overwrite\nreplace-upload=ask\ntransfers-at-once=2\nssh-keepalive=15\n");
    }

    void stateKeepsPreferences()
    {
        QFETCH(int, download);
        QFETCH(int, upload);
        QFETCH(int, atOnce);
        QFETCH(int, keepAlive);
        QFETCH(QByteArray, lines);
        WindowState state;
        state.columnWidths = {0, 120, 0};
        state.replaceDownload = static_cast<ReplaceAnswer>(download);
        state.replaceUpload = static_cast<ReplaceAnswer>(upload);
        state.transfersAtOnce = atOnce;
        state.keepAliveSeconds = keepAlive;
        const QByteArray text = serializeWindowState(state);
        QVERIFY2(text.endsWith(lines), text.constData());
        QCOMPARE(parseWindowState(text), std::optional<WindowState>(state));
        // The lines may come in any order, the upload's alone too.
        const std::optional<WindowState> uploadOnly =
            parseWindowState("larkspan-window-state 1\n" + lines.mid(lines.indexOf('\n') + 1));
        QVERIFY(uploadOnly.has_value());
        QCOMPARE(uploadOnly->replaceDownload, ReplaceAnswer::Ask);
        QCOMPARE(uploadOnly->replaceUpload, state.replaceUpload);
        QCOMPARE(uploadOnly->transfersAtOnce, atOnce);
        QCOMPARE(uploadOnly->keepAliveSeconds, keepAlive);
    }

    void olderStateFileReadsAsAsk()
    {
        const std::optional<WindowState> old =
            parseWindowState("larkspan-window-state 1\nsplitter.splitSides=400,226\ncolumns=0,120,0\n");
        QVERIFY(old.has_value());
        QCOMPARE(old->splitters.at(QStringLiteral("splitSides")), QList<int>({400, 226}));
        QCOMPARE(old->replaceDownload, ReplaceAnswer::Ask);
        QCOMPARE(old->replaceUpload, ReplaceAnswer::Ask);
        QCOMPARE(old->transfersAtOnce, kDefaultTransfersAtOnce);
        QCOMPARE(old->keepAliveSeconds, kDefaultKeepAliveSeconds);
    }

    // Start and exit: the main window's state brings the preferences into use and keeps the ones
    // chosen in the settings window.
    void preferencesLastAcrossRuns()
    {
        const QString path = pathIn(*m_dir, QStringLiteral("state/larkspan"));
        QVERIFY(QDir().mkpath(pathIn(*m_dir, QStringLiteral("state"))));
        QVERIFY(writeBytes(path, "larkspan-window-state 1\nreplace-download=skip\nreplace-upload=rename\n"));
        restoreWindowState(*m_window, path);
        QCOMPARE(transferPreferences(), (TransferPreferences{ReplaceAnswer::Skip, ReplaceAnswer::Rename}));

        QVERIFY(openFromMenu([&](FrmSettings& dialog) {
            QCOMPARE(dialog.cboReplaceDownload()->currentText(), QStringLiteral("Skip"));
            choose(dialog.cboReplaceDownload(), ReplaceAnswer::Overwrite);
            dialog.cmdOK()->click();
        }));
        QVERIFY(saveWindowState(*m_window, path));
        const QByteArray saved = fileBytes(path);
        QVERIFY2(saved.contains("\nreplace-download=overwrite\nreplace-upload=rename\n"), saved.constData());

        // The next run starts with what was kept.
        transferPreferences() = {};
        restoreWindowState(*m_window, path);
        QCOMPARE(transferPreferences(), (TransferPreferences{ReplaceAnswer::Overwrite, ReplaceAnswer::Rename}));
    }
};

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
