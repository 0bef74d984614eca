// The site manager window FrmConnect, shown for real (offscreen) over the main window: its frame,
// layout and initial states, and its buttons and choices with their effect on "Delete" (fixture in
// support/sitemanagerfixture.h; profiles in test_sitemanager_profiles.cpp, connects in
// test_sitemanager_connect.cpp).

#include "support/sitemanagerfixture.h"

using namespace larkspan;
using namespace larkspan::test;

// Drives the shown window with mouse clicks, a key press and setters, then reads back its widgets,
// the recorded message boxes and the profile folder. A slot whose name ends in _data fills a
// table, and Qt Test runs the slot of the same name once per row. Tests that need a loaded profile
// write its file, refresh the tree and click its node, in that order, because the click is what
// turns "Delete" on. From there "New" or a click on one of the toggles turns it off again.
class TestSiteManager : public SiteManagerFixture
{
    Q_OBJECT

private slots:
    // Window, layout and initial states.

    void windowFrame()
    {
        QCOMPARE(m_dialog->objectName(), QStringLiteral("FrmConnect"));
        QCOMPARE(m_dialog->windowTitle(), QStringLiteral("FTP Site Manager"));
        QCOMPARE(m_dialog->size(), QSize(376, 304));
        // Equal minimum and maximum sizes mean the user can't resize the window, which the fixed
        // places in controlPlaces depend on.
        QCOMPARE(m_dialog->minimumSize(), m_dialog->maximumSize());
        const Qt::WindowFlags flags = m_dialog->windowFlags();
        // The window type is a value of several bits, and Qt::Tool shares bits with Dialog and
        // Popup. Masking and comparing the whole type tells them apart, where testing one flag
        // would not.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(m_dialog->isModal());
        QCOMPARE(m_dialog->palette().color(QPalette::Window), QColor(224, 224, 224));
        const QRect screen = m_window->screen()->availableGeometry();
        const QPoint offset = m_dialog->frameGeometry().center() - screen.center();
        // Centring may be a few pixels off through rounding and the frame, so the horizontal and
        // vertical distances may add up to 4: an offset of 2,-2 passes, 3,2 fails. The message
        // prints the offset.
        QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        // Shown, it is the site manager the connect asks.
        QCOMPARE(openSiteManager(), static_cast<SiteManagerHooks*>(m_dialog.data()));
        QCOMPARE(m_dialog->closeTimer().interval(), 2000);
        QVERIFY(m_dialog->closeTimer().isSingleShot());
        // The timer must be idle in a window just shown; if it were running, the window would
        // close by itself after two seconds without any connect.
        QVERIFY(!m_dialog->closeTimer().isActive());
    }

    void initialStates()
    {
        // The fixture holds these checks because the connect tests run the same ones on a window
        // reopened from the File menu.
        verifyInitialStates(*m_dialog);
    }

    void controlPlaces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<bool>("sizeToo");
        // A row without width and height tests the position only: "lblName" gets w = 0, so sizeToo
        // is false and the empty size in its rectangle is never compared. "txtSiteName" gets w =
        // 169, so its size must match too.
        auto row = [](const char* name, int x, int y, int w = 0, int h = 0) {
            QTest::addRow("%s", name) << QString::fromLatin1(name) << QRect(x, y, w, h) << (w > 0);
        };
        row("TView1", 3, 3, 143, 212);
        row("lblName", 160, 11);
        row("txtSiteName", 200, 8, 169, 19);
        row("optFTP", 192, 27);
        row("optHTTP", 240, 27);
        row("lblServer", 144, 47, 41, 13);
        row("txtServer", 200, 44, 169, 19);
        row("lblUser", 152, 69);
        row("txtUser", 200, 68, 169, 19);
        row("lblPass", 147, 95);
        row("txtPass", 200, 92, 169, 19);
        row("lblPort", 168, 119);
        row("txtPort", 200, 116, 169, 19);
        row("lblTr", 160, 152);
        row("TransferModePanel", 200, 152, 169, 41);
        row("optBinary", 168, 200, 81, 25);
        row("optASCII", 264, 200, 89, 25);
        row("chkAnonymous", 168, 232, 81, 25);
        row("chkSavePassword", 264, 232, 89, 25);
        row("lblSync", 4, 219);
        row("txtSyncLocal", 3, 233, 143, 18);
        row("txtSyncRemote", 3, 253, 143, 18);
        row("cmdNew", 8, 272, 57, 25);
        row("cmdSave", 80, 272, 57, 25);
        row("cmdDelete", 152, 272, 57, 25);
        row("cmdConnect", 224, 272, 65, 25);
        row("cmdCancel", 304, 272, 57, 25);
    }

    void controlPlaces()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        QFETCH(bool, sizeToo);
        // Finds the control by object name, so a renamed control fails here with a null pointer
        // before anything is read from it.
        const auto* control = m_dialog->findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QVERIFY(control->isVisible());
        // Places are in the window's client area.
        const QPoint at = control->mapTo(m_dialog.data(), QPoint(0, 0));
        // The position is mapped to the window because a control may sit inside a panel, where its
        // own coordinates would start at the panel's corner.
        QCOMPARE(at, place.topLeft());
        // Without a given size, a label must still end at or before x = 200, where the fields
        // start: "lblPort" at 168 may be at most 32 wide. Other controls without a size, which the
        // cast turns into null, get no further check.
        if (sizeToo)
            QCOMPARE(control->size(), place.size());
        else if (const auto* label = qobject_cast<const QLabel*>(control))
            QVERIFY2(at.x() + label->width() <= 200, "a caption ends before its field");
    }

    void controlLooks()
    {
        const QColor lightBlue(192, 192, 255);
        const QColor silver(192, 192, 192);
        for (QLineEdit* field : {m_dialog->txtSiteName(),
                                 m_dialog->txtServer(),
                                 m_dialog->txtUser(),
                                 m_dialog->txtPass(),
                                 m_dialog->txtPort()}) {
            QCOMPARE(field->palette().color(QPalette::Base), lightBlue);
            QVERIFY(field->alignment().testFlag(Qt::AlignRight));
        }
        QCOMPARE(m_dialog->lblServer()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        QCOMPARE(m_dialog->findChild<QWidget*>(QStringLiteral("TransferModePanel"))->palette().color(QPalette::Window),
                 lightBlue);
        QCOMPARE(m_dialog->optPassive()->text(), QStringLiteral("Passive tr."));
        QCOMPARE(m_dialog->optActive()->text(), QStringLiteral("Active tr."));
        // The password shows as stars.
        QCOMPARE(m_dialog->txtPass()->echoMode(), QLineEdit::Password);
        // The style hint returns the character as an integer code, hence the cast of the star.
        // Passing the field itself lets a style set on that field answer.
        QCOMPARE(m_dialog->txtPass()->style()->styleHint(
                     QStyle::SH_LineEdit_PasswordCharacter, nullptr, m_dialog->txtPass()),
                 int(u'*'));
        // The four toggles look like push buttons on silver.
        const QList<std::pair<QPushButton*, QString>> toggles = {
            {m_dialog->optBinary(), QStringLiteral("Binary")},
            {m_dialog->optASCII(), QStringLiteral("ASCII")},
            {m_dialog->chkAnonymous(), QStringLiteral("Annonymous")},
            {m_dialog->chkSavePassword(), QStringLiteral("Save password")}};
        for (const auto& [toggle, caption] : toggles) {
            QCOMPARE(toggle->text(), caption);
            QVERIFY(toggle->isCheckable());
            QCOMPARE(toggle->palette().color(QPalette::Button), silver);
        }
        // Fonts of the buttons.
        const QList<std::pair<QPushButton*, QString>> buttons = {{m_dialog->cmdNew(), QStringLiteral("New")},
                                                                 {m_dialog->cmdSave(), QStringLiteral("Save")},
                                                                 {m_dialog->cmdDelete(), QStringLiteral("Delete")},
                                                                 {m_dialog->cmdConnect(), QStringLiteral("Connect")},
                                                                 {m_dialog->cmdCancel(), QStringLiteral("Cancel")}};
        for (const auto& [button, caption] : buttons) {
            QCOMPARE(button->text(), caption);
            QVERIFY(button->font().bold());
            // The size is read as a real number, since the integer point size would lose the
            // quarter point.
            QCOMPARE(button->font().pointSizeF(), 8.25);
            const QString family =
                button == m_dialog->cmdDelete() ? QStringLiteral("MS Sans Serif") : QStringLiteral("Verdana");
            // This is the family asked for, not the font drawn, so the test passes on a machine
            // without these fonts. If no family was set, value(0) gives an empty string and the
            // comparison fails.
            QCOMPARE(button->font().families().value(0), family);
            // No button is the window's default: Enter in a field presses none of them.
            QVERIFY(!button->autoDefault());
            QVERIFY(!button->isDefault());
        }
        // The two pictures of the tree.
        const QTreeWidgetItem* root = m_dialog->TView1()->findNode(FrmConnect::kRootKey);
        QVERIFY(!root->icon(0).isNull());
        QVERIFY(writeBytes(profilePath(QStringLiteral("One.ftp")), "[PROFIL]\r\nsname=One\r\n"));
        // The file written above gets its node only through this refresh, so the node must be
        // looked up afterwards.
        m_dialog->ProfileListRefresh();
        const QTreeWidgetItem* node = profileNode(*m_dialog, QStringLiteral("One.ftp"));
        QVERIFY(node != nullptr);
        QVERIFY(!node->icon(0).isNull());
        // The root is looked up again instead of reusing the earlier pointer, which may not
        // outlive the refresh. Copies of one icon share a cache key, so different keys show that
        // the two nodes don't use the same icon.
        QVERIFY(node->icon(0).cacheKey() != m_dialog->TView1()->findNode(FrmConnect::kRootKey)->icon(0).cacheKey());
    }

    // Each button would leave its own trace: "New" would clear the name, "Cancel" would hide the
    // window, and "Save" would write a profile. The checks after the key press look for these
    // traces and for a message box.
    void enterPressesNoButton()
    {
        fillSite(QStringLiteral("Typed"),
                 QStringLiteral("ftp.example.org"),
                 QStringLiteral("bob"),
                 QStringLiteral("pw"),
                 QStringLiteral("2121"));
        // The field has the focus as it would for a user typing; a Return that a line edit leaves
        // unused goes on to the dialog, which would press a default button if it had one.
        m_dialog->txtServer()->setFocus();
        QTest::keyClick(m_dialog->txtServer(), Qt::Key_Return);
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("Typed"));
        QCOMPARE(m_prompt->messages().size(), 0);
        QVERIFY(QDir(m_folder).isEmpty());
    }

    // The other buttons and choices.

    void newSite_data()
    {
        QTest::addColumn<bool>("anonymous");
        QTest::addRow("Annonymous ticked") << true;
        QTest::addRow("Annonymous unticked") << false;
    }

    // Loads a profile and moves the choices away from their initial states, so that what "New"
    // resets can be told from what it keeps.
    void newSite()
    {
        QFETCH(bool, anonymous);
        QVERIFY(writeBytes(profilePath(QStringLiteral("Site.ftp")),
                           "[PROFIL]\nsname=Site\nadresa=ftp.site.example\nID=bob\npass=pw\nport=2121\n"));
        m_dialog->ProfileListRefresh();
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Site.ftp")));
        m_dialog->chkAnonymous()->setChecked(anonymous);
        m_dialog->optHTTP()->click();
        // Set after the HTTP click, because that click writes 80 into the port. With 2121 in
        // place, the 21 found later can only come from "New".
        m_dialog->txtPort()->setText(QStringLiteral("2121"));
        // setChecked emits no clicked signal, unlike a mouse click, which for "ASCII" turns
        // "Delete" off. This way "Delete" is still on just before "New" is pressed.
        m_dialog->optActive()->setChecked(true);
        m_dialog->optASCII()->setChecked(true);
        QVERIFY(m_dialog->chkSavePassword()->isChecked());
        QVERIFY(m_dialog->cmdDelete()->isEnabled());

        QTest::mouseClick(m_dialog->cmdNew(), Qt::LeftButton);
        QCOMPARE(m_dialog->txtSiteName()->text(), QString());
        QCOMPARE(m_dialog->txtServer()->text(), QString());
        // With "Annonymous" ticked, "New" fills in the anonymous login instead of leaving user and
        // password empty, so bob and pw are gone in both rows.
        QCOMPARE(m_dialog->txtUser()->text(), anonymous ? QStringLiteral("anonymous") : QString());
        QCOMPARE(m_dialog->txtPass()->text(), anonymous ? settings::kAnonymousPassword : QString());
        // The port goes back to 21 even though HTTP is still chosen; "New" doesn't derive it from
        // the protocol.
        QCOMPARE(m_dialog->txtPort()->text(), QStringLiteral("21"));
        QVERIFY(!m_dialog->cmdDelete()->isEnabled());
        // The choices and "Save password" keep their state.
        QCOMPARE(m_dialog->chkAnonymous()->isChecked(), anonymous);
        QVERIFY(m_dialog->chkSavePassword()->isChecked());
        QVERIFY(m_dialog->optHTTP()->isChecked());
        QVERIFY(m_dialog->optActive()->isChecked());
        QVERIFY(m_dialog->optASCII()->isChecked());
        QCOMPARE(m_prompt->messages().size(), 0);
    }

    // The window starts with "Annonymous" ticked, so the first click unticks it and empties user
    // and password. The second click ticks it and overwrites the typed bob and pw; the site name
    // stays through both.
    void anonymousToggle()
    {
        m_dialog->txtSiteName()->setText(QStringLiteral("Kept"));
        QTest::mouseClick(m_dialog->chkAnonymous(), Qt::LeftButton);
        QVERIFY(!m_dialog->chkAnonymous()->isChecked());
        QCOMPARE(m_dialog->txtUser()->text(), QString());
        QCOMPARE(m_dialog->txtPass()->text(), QString());
        m_dialog->txtUser()->setText(QStringLiteral("bob"));
        m_dialog->txtPass()->setText(QStringLiteral("pw"));
        QTest::mouseClick(m_dialog->chkAnonymous(), Qt::LeftButton);
        QVERIFY(m_dialog->chkAnonymous()->isChecked());
        QCOMPARE(m_dialog->txtUser()->text(), QStringLiteral("anonymous"));
        QCOMPARE(m_dialog->txtPass()->text(), settings::kAnonymousPassword);
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("Kept"));
    }

    void protocolChoice()
    {
        m_dialog->txtServer()->setText(QStringLiteral("ftp.example.org"));
        QTest::mouseClick(m_dialog->optHTTP(), Qt::LeftButton);
        QVERIFY(m_dialog->optHTTP()->isChecked());
        QCOMPARE(m_dialog->txtPort()->text(), QStringLiteral("80"));
        QCOMPARE(m_dialog->lblServer()->text(), QStringLiteral("HTTP://"));
        // The longer caption sits 5 pixels further right, at x = 149 instead of 144, with the same
        // size. Choosing FTP must move it back, which is checked below.
        QCOMPARE(m_dialog->lblServer()->geometry(), QRect(149, 47, 41, 13));
        // The protocol choice touches nothing else.
        QCOMPARE(m_dialog->txtServer()->text(), QStringLiteral("ftp.example.org"));
        QVERIFY(m_dialog->optPassive()->isChecked());
        QVERIFY(m_dialog->optBinary()->isChecked());

        QTest::mouseClick(m_dialog->optFTP(), Qt::LeftButton);
        QVERIFY(m_dialog->optFTP()->isChecked());
        QCOMPARE(m_dialog->txtPort()->text(), QStringLiteral("21"));
        QCOMPARE(m_dialog->lblServer()->text(), QStringLiteral("FTP://"));
        QCOMPARE(m_dialog->lblServer()->geometry(), QRect(144, 47, 41, 13));
    }

    void choicesAreSeparateGroups()
    {
        // Each pair of choices is exclusive on its own: choosing in one leaves the others alone.
        QTest::mouseClick(m_dialog->optASCII(), Qt::LeftButton);
        QVERIFY(m_dialog->optASCII()->isChecked());
        QVERIFY(!m_dialog->optBinary()->isChecked());
        QVERIFY(m_dialog->optFTP()->isChecked());
        QVERIFY(m_dialog->optPassive()->isChecked());
        QTest::mouseClick(m_dialog->optActive(), Qt::LeftButton);
        QVERIFY(m_dialog->optActive()->isChecked());
        QVERIFY(!m_dialog->optPassive()->isChecked());
        // passiveChosen must follow the radio buttons, since the connect tests compare it with the
        // mode they picked.
        QVERIFY(!m_dialog->passiveChosen());
        QVERIFY(m_dialog->optASCII()->isChecked());
        QVERIFY(m_dialog->optFTP()->isChecked());
        // Choosing "Active tr." does nothing else.
        QCOMPARE(m_dialog->txtPort()->text(), QStringLiteral("21"));
        // Clicking a chosen "Binary" keeps it chosen.
        QTest::mouseClick(m_dialog->optBinary(), Qt::LeftButton);
        // The first click brings the choice back from "ASCII"; this second one hits a button
        // already chosen. A checkable button outside an exclusive group would switch off here and
        // leave neither mode chosen.
        QTest::mouseClick(m_dialog->optBinary(), Qt::LeftButton);
        QVERIFY(m_dialog->optBinary()->isChecked());
        QVERIFY(!m_dialog->optASCII()->isChecked());
    }

    void togglesDisableDelete_data()
    {
        // The column holds object names, not captions, because the test finds the button with
        // findChild.
        QTest::addColumn<QString>("toggle");
        QTest::addRow("Binary (already chosen)") << "optBinary";
        QTest::addRow("ASCII") << "optASCII";
        QTest::addRow("Save password") << "chkSavePassword";
        QTest::addRow("Annonymous") << "chkAnonymous";
    }

    // Even a click that changes no choice, as on the already chosen "Binary", turns "Delete" off.
    // Only a new click on the profile's node turns it on again.
    void togglesDisableDelete()
    {
        QFETCH(QString, toggle);
        QVERIFY(writeBytes(profilePath(QStringLiteral("Site.ftp")),
                           "[PROFIL]\nsname=Site\nadresa=ftp.site.example\nID=bob\npass=pw\nport=21\n"));
        m_dialog->ProfileListRefresh();
        // This pointer is used again at the end, which works because the tree isn't refreshed in
        // between.
        QTreeWidgetItem* node = profileNode(*m_dialog, QStringLiteral("Site.ftp"));
        clickNode(m_dialog->TView1(), node);
        QVERIFY(m_dialog->cmdDelete()->isEnabled());

        auto* button = m_dialog->findChild<QPushButton*>(toggle);
        QVERIFY(button != nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!m_dialog->cmdDelete()->isEnabled());
        // "Annonymous" is left out because its click rewrites user and password, as
        // anonymousToggle shows.
        if (toggle != QLatin1String("chkAnonymous")) {
            // Nothing else changes.
            QCOMPARE(m_dialog->txtUser()->text(), QStringLiteral("bob"));
            QCOMPARE(m_dialog->txtPass()->text(), QStringLiteral("pw"));
        }

        // Clicking the profile again enables it again.
        clickNode(m_dialog->TView1(), node);
        QVERIFY(m_dialog->cmdDelete()->isEnabled());
    }

    // Besides hiding the window, "Cancel" must report Rejected, write no profile for the typed
    // server, and leave openSiteManager returning null, so a later connect finds no window to ask.
    // The window is still read after closing, so it has to outlive the click.
    void cancelCloses()
    {
        m_dialog->txtServer()->setText(QStringLiteral("ftp.example.org"));
        QTest::mouseClick(m_dialog->cmdCancel(), Qt::LeftButton);
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
        QVERIFY(openSiteManager() == nullptr);
        QVERIFY(QDir(m_folder).isEmpty());
    }
};

// Generates a main function that creates the application object and runs the slots. The moc
// include after it is needed because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(TestSiteManager)
#include "test_sitemanager.moc"
