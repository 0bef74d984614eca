// The site manager's profiles: the tree of profile files (any file name, long names, keys),
// loading, saving and deleting profiles, and the warnings when that cannot be done (fixture in
// support/sitemanagerfixture.h).

#include "support/sitemanagerfixture.h"

using namespace larkspan;
using namespace larkspan::test;

// Checks the round trip between profile files on disk, the tree that lists them and the window's
// fields. Most tests write files into m_folder, list them with ProfileListRefresh or a newly
// opened window, act through a click or key, and then compare the fields, the tree, the files and
// the boxes recorded by m_prompt. Answers to message boxes are queued before the action that
// raises them, in the order the boxes appear. The tree shows the folder as it was last read, so a
// test that changes files behind its back depends on when it refreshes.
class TestSiteManagerProfiles : public SiteManagerFixture
{
    Q_OBJECT

private slots:
    // The profile tree.

    void treeListsProfileFiles()
    {
        // The names are out of order and mix what belongs in the list with what does not: the
        // extension counts in either case, while another extension and a hidden file are left out.
        for (const char* name : {"b.ftp", "A.ftp", "c.FTP", "notes.txt", ".hidden.ftp", "a2.ftp"})
            QVERIFY(writeBytes(profilePath(QString::fromLatin1(name)), "[PROFIL]\r\n"));
        // A folder with the right extension must not be listed either, as it could not be loaded
        // as a profile.
        QVERIFY(QDir(m_folder).mkdir(QStringLiteral("folder.ftp")));
        // The window lists the folder as it is when it opens.
        QCOMPARE(profileNodes(*m_dialog), QStringList());
        openDialog();
        QCOMPARE(profileNodes(*m_dialog), QStringList({"A.ftp", "a2.ftp", "b.ftp", "c.FTP"}));
        const QTreeWidgetItem* root = m_dialog->TView1()->findNode(FrmConnect::kRootKey);
        QVERIFY(root->isExpanded());
        // Profile nodes have no key.
        for (int i = 0; i < root->childCount(); ++i)
            QCOMPARE(NodeTree::nodeKey(root->child(i)), QByteArray());
        // Rebuilding reads the folder afresh.
        QVERIFY(QFile::remove(profilePath(QStringLiteral("b.ftp"))));
        m_dialog->ProfileListRefresh();
        QCOMPARE(profileNodes(*m_dialog), QStringList({"A.ftp", "a2.ftp", "c.FTP"}));
        // The root plus three profiles make 4. A refresh that added to the old nodes without
        // clearing them would give a higher count.
        QCOMPARE(m_dialog->TView1()->nodeCount(), 4);
    }

    // A file name that is not UTF-8 (written on another system) is listed with its name read as
    // Windows-1252, and it loads and deletes like any other.
    void nonUtf8FileNamesListed()
    {
        // Paths are built as bytes here because a QString name would be encoded on its way to the
        // file system, and the single bytes wanted in these names would not survive that.
        const QByteArray folder = QFile::encodeName(m_folder) + '/';
        // Byte E9 is é in Windows-1252 and 80 is the euro sign. The second one matters because
        // Latin-1 has a control character there, so reading the name as Latin-1 would fail the
        // test.
        for (const QByteArray& name : {QByteArray("Caf\xe9.ftp"), QByteArray("\x80uro.FTP"), QByteArray("plain.ftp")}) {
            // chopped(4) drops the extension, so the stored site name holds the same raw byte as
            // the file name and the file's content is tested for its encoding too.
            QVERIFY(writeRawFile(folder + name, "[PROFIL]\nsname=" + name.chopped(4) + "\nadresa=ftp.example.org\n"));
        }
        openDialog();
        QCOMPARE(
            profileNodes(*m_dialog),
            QStringList({QString::fromUtf8("Café.ftp"), QStringLiteral("plain.ftp"), QString::fromUtf8("€uro.FTP")}));

        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QString::fromUtf8("Café.ftp")));
        QCOMPARE(m_dialog->txtSiteName()->text(), QString::fromUtf8("Café"));
        QCOMPARE(m_dialog->txtServer()->text(), QStringLiteral("ftp.example.org"));
        QVERIFY(m_dialog->cmdDelete()->isEnabled());

        // The answer is queued first because the question is asked, and has to be answered, while
        // the click is still being handled.
        m_prompt->answerMessage(PromptAnswer::Yes);
        m_dialog->cmdDelete()->click();
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(m_prompt->messages().at(0).text,
                 QString::fromUtf8("Are you sure you want to delete this profile: Café.ftp?"));
        // Asked of the system with the raw bytes: QFile::exists with the displayed name could
        // encode é differently and look for another file, and would then report success even if
        // nothing had been deleted.
        QVERIFY(::access((folder + "Caf\xe9.ftp").constData(), F_OK) != 0);
        QVERIFY(::access((folder + "\x80uro.FTP").constData(), F_OK) == 0);
        QCOMPARE(profileNodes(*m_dialog), QStringList({QStringLiteral("plain.ftp"), QString::fromUtf8("€uro.FTP")}));
    }

    // A name wider than the tree can be scrolled to.
    void longNamesScroll()
    {
        // Sixty letters and the extension make 64 characters, enough to be wider than the tree.
        const QString name = QString(60, u'n') + QStringLiteral(".ftp");
        QVERIFY(writeBytes(profilePath(name), "[PROFIL]\n"));
        QVERIFY(writeBytes(profilePath(QStringLiteral("short.ftp")), "[PROFIL]\n"));
        openDialog();
        NodeTree* tree = m_dialog->TView1();
        // Waits for the scroll range, which may settle only once events have been handled after
        // the window is shown.
        QTRY_VERIFY(tree->horizontalScrollBar()->maximum() > 0);
        QVERIFY(tree->columnWidth(0) > tree->viewport()->width());
        // Being wider than the view is not enough; the column must hold the whole name, or its end
        // could not be scrolled to.
        QVERIFY(tree->columnWidth(0) >= tree->fontMetrics().horizontalAdvance(name));
    }

    // The current profile loads however it was reached: arrow keys as a click does, and Enter or
    // Space on it load it again; the Delete key then names the profile whose fields are shown.
    void keysLoadTheCurrentProfile()
    {
        // Each file has its own site name and server, so the fields tell which profile was loaded
        // last.
        for (const char* site : {"Alpha", "Beta", "Gamma"})
            QVERIFY(writeBytes(profilePath(QString::fromLatin1(site) + QStringLiteral(".ftp")),
                               QByteArray("[PROFIL]\nsname=") + site + "\nadresa=" + site + ".example\nID=u\n"));
        openDialog();
        NodeTree* tree = m_dialog->TView1();
        clickNode(tree, profileNode(*m_dialog, QStringLiteral("Alpha.ftp")));
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("Alpha"));

        // No mouse is involved from here on, so the load has to follow the change of the current
        // item.
        QTest::keyClick(tree, Qt::Key_Down);
        QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Beta.ftp"));
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("Beta"));
        QCOMPARE(m_dialog->txtServer()->text(), QStringLiteral("Beta.example"));
        QVERIFY(m_dialog->cmdDelete()->isEnabled());
        QTest::keyClick(tree, Qt::Key_End);
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("Gamma"));

        // Enter and Space load the current profile again over typed changes.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
            // The typed server makes a reload visible, since the current item stays the same and
            // the other fields would look alike with or without it.
            m_dialog->txtServer()->setText(QStringLiteral("typed.example"));
            QTest::keyClick(tree, key);
            QCOMPARE(m_dialog->txtServer()->text(), QStringLiteral("Gamma.example"));
        }

        // Up to the root: nothing loads, "Delete" is off.
        QTest::keyClick(tree, Qt::Key_Home);
        QCOMPARE(tree->currentItem(), tree->findNode(FrmConnect::kRootKey));
        QVERIFY(!m_dialog->cmdDelete()->isEnabled());
        // The fields of the last profile stay; moving to the root does not empty them.
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("Gamma"));

        // The Delete key asks about the profile the arrow keys reached, whose fields are shown.
        QTest::keyClick(tree, Qt::Key_Down);
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("Alpha"));
        // "No" keeps the file, as the test is about which profile the question names.
        m_prompt->answerMessage(PromptAnswer::No);
        QTest::keyClick(tree, Qt::Key_Delete);
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(m_prompt->messages().at(0).text,
                 QStringLiteral("Are you sure you want to delete this profile: Alpha.ftp?"));
    }

    // Loading.

    void loadFields_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("fields"); // name, server, user, password, port
        QTest::addColumn<bool>("anonymous");
        // In all rows this is true exactly when a password was loaded. No key in the file stores
        // the tick; it follows from the password.
        QTest::addColumn<bool>("savePassword");

        QTest::addRow("clear pass, no passprot")
            << QByteArray("[PROFIL]\r\nsname=Old\r\nadresa=ftp.old.example\r\nID=bob\r\npass=plain\r\nport=21\r\n")
            << QStringList{"Old", "ftp.old.example", "bob", "plain", "21"} << false << true;
        // An empty passprot counts like a missing one, so the clear password is used. The empty
        // port stays empty and is not replaced by 21.
        QTest::addRow("clear pass, empty passprot")
            << QByteArray(
                   "[PROFIL]\r\nsname=Old\r\nadresa=ftp.old.example\r\nID=bob\r\npass=plain\r\npassprot=\r\nport=\r\n")
            << QStringList{"Old", "ftp.old.example", "bob", "plain", ""} << false << true;
        // Ticking "Annonymous" by hand writes a fixed password; loading sets the same tick but
        // must keep the password from the file.
        QTest::addRow("anonymous keeps its stored password")
            << QByteArray("[PROFIL]\nsname=Pub\nadresa=ftp.pub.example\nID=anonymous\npass=me@example.com\nport=2121\n")
            << QStringList{"Pub", "ftp.pub.example", "anonymous", "me@example.com", "2121"} << true << true;
        QTest::addRow("anonymous, no password")
            << QByteArray("[PROFIL]\nsname=Pub\nadresa=ftp.pub.example\nID=anonymous\npass=\npassprot=\nport=21\n")
            << QStringList{"Pub", "ftp.pub.example", "anonymous", "", "21"} << true << false;
        // The user name is compared with its case, so this one leaves the tick off.
        QTest::addRow("Anonymous in another case is another user")
            << QByteArray("[PROFIL]\nsname=Pub\nadresa=ftp.pub.example\nID=Anonymous\npass=x\nport=21\n")
            << QStringList{"Pub", "ftp.pub.example", "Anonymous", "x", "21"} << false << true;
        // Section and key names match in any case, blanks around a value are dropped, and one pair
        // of double or single quotes is removed: 'carol' loads as carol.
        QTest::addRow("written on Windows: blanks, quotes, key case")
            << QByteArray("[profil]\r\nSNAME = \"Win Site\"\r\nAdresa= ftp.win.example "
                          "\r\nid='carol'\r\nPASS=\r\nPort=990\r\n")
            << QStringList{"Win Site", "ftp.win.example", "carol", "", "990"} << false << false;
        // The server is limited to 74 characters, so the last 6 of the 80 are dropped without a
        // message. The file has no pass or port key, and both fields load empty.
        QTest::addRow("80-character server cut to 74")
            << (QByteArray("[PROFIL]\r\nsname=Long\r\nadresa=") + QByteArray(80, 's') + "\r\nID=u\r\n")
            << QStringList{"Long", QString(74, u's'), "u", "", ""} << false << false;
        // A key outside the section is not read, so even the site name stays empty.
        QTest::addRow("no section") << QByteArray("sname=Nothing\r\n") << QStringList{"", "", "", "", ""} << false
                                    << false;
        // An empty file still loads: it empties all five fields, raises no warning and leaves the
        // profile ready for deleting.
        QTest::addRow("empty file") << QByteArray() << QStringList{"", "", "", "", ""} << false << false;
    }

    void loadFields()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, fields);
        QFETCH(bool, anonymous);
        QFETCH(bool, savePassword);
        QVERIFY(writeBytes(profilePath(QStringLiteral("Site.ftp")), content));
        m_dialog->ProfileListRefresh();
        // Start from the opposite ticks: loading sets them without running their click actions.
        if (anonymous)
            QTest::mouseClick(m_dialog->chkAnonymous(), Qt::LeftButton);
        // The window opens with "Save password" unticked and "Annonymous" ticked, so a click is
        // made just where the expected state equals the initial one. Without it, a load that never
        // touched the tick would pass.
        if (!savePassword)
            m_dialog->chkSavePassword()->click();
        m_dialog->optActive()->setChecked(true);
        // This click also turns "Delete" off, so finding it on at the end is the work of the load.
        m_dialog->optASCII()->click();

        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Site.ftp")));

        QCOMPARE(m_dialog->txtSiteName()->text(), fields.at(0));
        QCOMPARE(m_dialog->txtServer()->text(), fields.at(1));
        QCOMPARE(m_dialog->txtUser()->text(), fields.at(2));
        QCOMPARE(m_dialog->txtPass()->text(), fields.at(3));
        QCOMPARE(m_dialog->txtPort()->text(), fields.at(4));
        QCOMPARE(m_dialog->chkAnonymous()->isChecked(), anonymous);
        QCOMPARE(m_dialog->chkSavePassword()->isChecked(), savePassword);
        QVERIFY(m_dialog->cmdDelete()->isEnabled());
        // The other choices keep their state.
        QVERIFY(m_dialog->optActive()->isChecked());
        QVERIFY(m_dialog->optASCII()->isChecked());
        QCOMPARE(m_prompt->messages().size(), 0);
    }

    void rootClickLoadsNothing()
    {
        QVERIFY(writeBytes(profilePath(QStringLiteral("Site.ftp")),
                           "[PROFIL]\nsname=Site\nadresa=ftp.site.example\nID=bob\npass=pw\nport=21\n"));
        m_dialog->ProfileListRefresh();
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Site.ftp")));
        QVERIFY(m_dialog->cmdDelete()->isEnabled());
        // Typed over the loaded server so that a reload would show: it would bring back
        // ftp.site.example.
        m_dialog->txtServer()->setText(QStringLiteral("typed.example"));

        clickNode(m_dialog->TView1(), m_dialog->TView1()->findNode(FrmConnect::kRootKey));
        QVERIFY(!m_dialog->cmdDelete()->isEnabled());
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("Site"));
        QCOMPARE(m_dialog->txtServer()->text(), QStringLiteral("typed.example"));
        QCOMPARE(m_dialog->txtUser()->text(), QStringLiteral("bob"));

        // The Delete key on the selected root does nothing either.
        QCOMPARE(m_dialog->TView1()->selectedNode(), m_dialog->TView1()->findNode(FrmConnect::kRootKey));
        // The key reaches the tree directly and does not pass through the disabled button, so the
        // root has to be turned away on this path as well. No answer is queued, since no question
        // may come.
        QTest::keyClick(m_dialog->TView1(), Qt::Key_Delete);
        QCOMPARE(m_prompt->messages().size(), 0);
        QVERIFY(QFile::exists(profilePath(QStringLiteral("Site.ftp"))));
    }

    // Saving.

    void saveNeedsNameAndServer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("server");
        QTest::addRow("no name") << ""
                                 << "ftp.example.org";
        QTest::addRow("no server") << "Mirror"
                                   << "";
        QTest::addRow("neither") << ""
                                 << "";
    }

    void saveNeedsNameAndServer()
    {
        QFETCH(QString, name);
        QFETCH(QString, server);
        // A listed and loaded profile gives the refusal something to disturb: the file list, the
        // tree and the enabled "Delete" button.
        QVERIFY(writeBytes(profilePath(QStringLiteral("Kept.ftp")), "[PROFIL]\nsname=Kept\nadresa=kept.example\n"));
        m_dialog->ProfileListRefresh();
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Kept.ftp")));
        // Filled in after the click, since loading the profile would overwrite the fields.
        fillSite(name, server, QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("21"));
        m_prompt->answerMessage();
        QTest::mouseClick(m_dialog->cmdSave(), Qt::LeftButton);
        QCOMPARE(m_prompt->messages().size(), 1);
        const MessageRequest& box = m_prompt->messages().at(0);
        QCOMPARE(box.text, kFillInMessage);
        QCOMPARE(box.icon, PromptIcon::Warning);
        QCOMPARE(box.title, QStringLiteral("Larkspan"));
        QCOMPARE(QDir(m_folder).entryList(QDir::Files), QStringList{QStringLiteral("Kept.ftp")});
        QCOMPARE(profileNodes(*m_dialog), QStringList{QStringLiteral("Kept.ftp")});
        // Nothing else happened: "Delete" stays as it was.
        QVERIFY(m_dialog->cmdDelete()->isEnabled());
    }

    // Follows one save from the fields to the file and the tree, then saves the same name again to
    // see that the file is replaced and not listed twice.
    void saveAndListMirror()
    {
        fillSite(QStringLiteral("Mirror"),
                 QStringLiteral("ftp.mirror.example"),
                 QStringLiteral("bob"),
                 QStringLiteral("pw"),
                 QStringLiteral("2121"));
        m_prompt->answerMessage();
        QTest::mouseClick(m_dialog->cmdSave(), Qt::LeftButton);
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(m_prompt->messages().at(0).text, QStringLiteral("Profil Saved"));
        QCOMPARE(m_prompt->messages().at(0).icon, PromptIcon::Information);

        // The file name is the site name with .ftp added.
        const QString file = profilePath(QStringLiteral("Mirror.ftp"));
        QVERIFY(QFile::exists(file));
        QCOMPARE(profileNodes(*m_dialog), QStringList{QStringLiteral("Mirror.ftp")});
        QVERIFY(m_dialog->TView1()->findNode(FrmConnect::kRootKey)->isExpanded());
        // A save leaves "Delete" off even though the new profile is now listed; it takes a click
        // on the profile to turn it on.
        QVERIFY(!m_dialog->cmdDelete()->isEnabled());
        // The six keys in their order, section "PROFIL".
        const QByteArray bytes = fileBytes(file);
        QVERIFY2(bytes.startsWith("[PROFIL]\n"), bytes.constData());
        const QList<QByteArray> keys = {"sname=", "adresa=", "ID=", "pass=", "passprot=", "port="};
        qsizetype at = 0;
        for (const QByteArray& key : keys) {
            // The search starts where the last key was found, so a key out of order is not seen.
            // The line break in front ties the key to the start of a line: "\nsname=" is found at
            // 8, right after [PROFIL], and at becomes 9.
            const qsizetype found = bytes.indexOf("\n" + key, at);
            QVERIFY2(found >= 0, key.constData());
            at = found + 1;
        }
        QCOMPARE(readKey(file, "sname"), QStringLiteral("Mirror"));
        QCOMPARE(readKey(file, "adresa"), QStringLiteral("ftp.mirror.example"));
        QCOMPARE(readKey(file, "ID"), QStringLiteral("bob"));
        // "Save password" is unticked here, so the typed password is dropped, yet both password
        // keys are still written, with empty values.
        QCOMPARE(readKey(file, "pass"), QString());
        QCOMPARE(readKey(file, "passprot"), QString());
        QCOMPARE(readKey(file, "port"), QStringLiteral("2121"));

        // Saved again with other values: the same file, rewritten.
        m_dialog->txtPort()->setText(QString());
        m_prompt->answerMessage();
        m_dialog->cmdSave()->click();
        QCOMPARE(readKey(file, "port"), QString());
        QCOMPARE(profileNodes(*m_dialog), QStringList{QStringLiteral("Mirror.ftp")});
    }

    void savePassword_data()
    {
        QTest::addColumn<bool>("savePassword");
        QTest::addColumn<QString>("password");
        // The password is unlike anything else in the file, so finding it in the bytes can only
        // mean that it was written in clear.
        QTest::addRow("ticked") << true << "Zq7-never-in-clear";
        QTest::addRow("unticked") << false << "Zq7-never-in-clear";
        QTest::addRow("ticked, empty password") << true << "";
        // The umlauts exist in Latin-1 and the last letter does not, so a store that goes through
        // a one-byte encoding would lose it on the way back.
        QTest::addRow("ticked, not ASCII") << true << QString::fromUtf8("Pässwört-ℵ");
    }

    // Saves with and without the tick, looks for the password in the file's bytes, and then loads
    // the file into a new window, so the password can come from nowhere but the file.
    void savePassword()
    {
        QFETCH(bool, savePassword);
        QFETCH(QString, password);
        fillSite(QStringLiteral("Vault"),
                 QStringLiteral("ftp.vault.example"),
                 QStringLiteral("bob"),
                 password,
                 QStringLiteral("21"));
        if (savePassword)
            QTest::mouseClick(m_dialog->chkSavePassword(), Qt::LeftButton);
        QCOMPARE(m_dialog->chkSavePassword()->isChecked(), savePassword);
        m_prompt->answerMessage();
        m_dialog->cmdSave()->click();
        QCOMPARE(m_prompt->messages().value(0).text, QStringLiteral("Profil Saved"));

        const QString file = profilePath(QStringLiteral("Vault.ftp"));
        const QByteArray bytes = fileBytes(file);
        QVERIFY(!bytes.isEmpty());
        QCOMPARE(readKey(file, "pass"), QString());
        // An empty password is skipped because a search for an empty string succeeds in any
        // content.
        if (!password.isEmpty()) {
            QVERIFY2(!bytes.contains(password.toUtf8()), bytes.constData());
            // Both encodings are searched, since the umlauts have different bytes in UTF-8 and
            // Latin-1 and a clear password could hide from one search.
            QVERIFY(!bytes.contains(password.toLatin1()));
        }
        // Both conditions are needed: with the tick set and an empty password nothing is stored,
        // passprot stays empty, and the profile comes back with the tick off.
        const bool stored = savePassword && !password.isEmpty();
        QCOMPARE(readKey(file, "passprot").isEmpty(), !stored);

        // Loaded again into a new window.
        openDialog();
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Vault.ftp")));
        QCOMPARE(m_dialog->txtPass()->text(), stored ? password : QString());
        QCOMPARE(m_dialog->chkSavePassword()->isChecked(), stored);
        QCOMPARE(m_dialog->txtUser()->text(), QStringLiteral("bob"));
        QVERIFY(!m_dialog->chkAnonymous()->isChecked());
    }

    // Saving goes by the name in the field and not by the file that was loaded, so a changed name
    // makes a second profile and leaves the first in place.
    void storedNameDiffersFromFileName()
    {
        const QString old = profilePath(QStringLiteral("Old.ftp"));
        // The line ends here are CR LF, while a saved file begins with a plain line feed after its
        // section, so the byte comparison below would notice even a rewrite with equal values.
        const QByteArray oldBytes =
            "[PROFIL]\r\nsname=New Name\r\nadresa=ftp.renamed.example\r\nID=bob\r\npass=\r\npassprot=\r\nport=21\r\n";
        QVERIFY(writeBytes(old, oldBytes));
        m_dialog->ProfileListRefresh();
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Old.ftp")));
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("New Name"));

        m_prompt->answerMessage();
        m_dialog->cmdSave()->click();
        QCOMPARE(m_prompt->messages().value(0).text, QStringLiteral("Profil Saved"));
        QCOMPARE(profileNodes(*m_dialog), QStringList({"New Name.ftp", "Old.ftp"}));
        QCOMPARE(fileBytes(old), oldBytes);
        QCOMPARE(readKey(profilePath(QStringLiteral("New Name.ftp")), "adresa"), QStringLiteral("ftp.renamed.example"));
    }

    // These names would leave the profile folder, name another folder, or give a file the tree
    // does not list. They are refused as they stand and not altered into something usable.
    void unsafeSiteNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("dot") << ".";
        QTest::addRow("dot dot") << "..";
        QTest::addRow("parent path") << "../escaped";
        QTest::addRow("sub folder") << "sub/site";
        QTest::addRow("absolute path") << "/tmp/larkspan-site";
        QTest::addRow("trailing slash") << "site/";
        QTest::addRow("control character") << QStringLiteral("bad\x01name");
        // A hidden file would be saved but never listed.
        QTest::addRow("leading dot") << ".hidden";
        QTest::addRow("leading dot and extension") << ".ftp";
    }

    void unsafeSiteNames()
    {
        QFETCH(QString, name);
        fillSite(
            name, QStringLiteral("ftp.example.org"), QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("21"));
        // Taken before the save, so that a file written one level above the profile folder, as
        // "../escaped" could cause, shows up as a difference.
        const QStringList outsideBefore = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        m_prompt->answerMessage();
        m_dialog->cmdSave()->click();
        QCOMPARE(m_prompt->messages().size(), 1);
        const MessageRequest& box = m_prompt->messages().at(0);
        QCOMPARE(box.icon, PromptIcon::Warning);
        QVERIFY2(box.text.contains(QStringLiteral("Nothing was saved")), qPrintable(box.text));
        // The box has to repeat the name as typed, so the user can see what was refused.
        QVERIFY2(box.text.contains(name), qPrintable(box.text));
        // Nothing written, in the folder or around it.
        QVERIFY(QDir(m_folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), outsideBefore);
        // The absolute path points outside both folders compared above, so it is looked for
        // separately.
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/larkspan-site.ftp")));
        QCOMPARE(profileNodes(*m_dialog), QStringList());
    }

    void failedSaveWarns_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addRow("profile folder is a file") << 0;
        QTest::addRow("profile file is a folder") << 1;
    }

    // Makes a save fail in two ways that do not depend on file permissions, and checks that the
    // warning gives a reason and the typed fields survive.
    void failedSaveWarns()
    {
        QFETCH(int, failure);
        if (failure == 0) {
            // Root too cannot make a folder where a file stands.
            const QString blocker = m_dir->filePath(QStringLiteral("blocker"));
            QVERIFY(writeBytes(blocker, "not a folder"));
            setProfileFolder(blocker + QStringLiteral("/profiles"));
            // Opened again after the folder was changed, so that the window under test works with
            // the blocked path.
            openDialog();
        } else {
            // The inner folder keeps Mirror.ftp from being empty, so it cannot be replaced by
            // removing it as an empty folder first.
            QVERIFY(QDir(m_folder).mkpath(QStringLiteral("Mirror.ftp/inside")));
        }
        fillSite(QStringLiteral("Mirror"),
                 QStringLiteral("ftp.mirror.example"),
                 QStringLiteral("bob"),
                 QStringLiteral("pw"),
                 QStringLiteral("21"));
        // Ticked so that the password takes part in the failing save; the check that it is absent
        // from the warning would otherwise mean less.
        QTest::mouseClick(m_dialog->chkSavePassword(), Qt::LeftButton);
        m_prompt->answerMessage();
        m_dialog->cmdSave()->click();
        QCOMPARE(m_prompt->messages().size(), 1);
        const MessageRequest& box = m_prompt->messages().at(0);
        QCOMPARE(box.icon, PromptIcon::Warning);
        QVERIFY2(box.text.startsWith(QStringLiteral("The profile was not saved. ")), qPrintable(box.text));
        // The reason follows.
        QVERIFY2(box.text.size() > QStringLiteral("The profile was not saved. ").size() + 5, qPrintable(box.text));
        QVERIFY(!box.text.contains(QStringLiteral("pw")));
        if (failure == 1)
            QVERIFY(QFileInfo(profilePath(QStringLiteral("Mirror.ftp"))).isDir());
        // The fields stay for another try.
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("Mirror"));
        QCOMPARE(m_dialog->txtPass()->text(), QStringLiteral("pw"));
    }

    // Deleting.

    void deleteProfile_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<bool>("yes");
        QTest::addRow("button, Yes") << false << true;
        QTest::addRow("button, No") << false << false;
        QTest::addRow("Delete key, Yes") << true << true;
        QTest::addRow("Delete key, No") << true << false;
    }

    // Runs both ways of deleting against both answers; button and key must ask the same question
    // and have the same effect.
    void deleteProfile()
    {
        QFETCH(bool, byKey);
        QFETCH(bool, yes);
        // Both profiles store the site name "x", so a question that names Beta.ftp must have taken
        // the name from the file.
        for (const char* name : {"Alpha.ftp", "Beta.ftp"})
            QVERIFY(writeBytes(profilePath(QString::fromLatin1(name)), "[PROFIL]\nsname=x\nadresa=ftp.x.example\n"));
        m_dialog->ProfileListRefresh();
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Beta.ftp")));
        QVERIFY(m_dialog->cmdDelete()->isEnabled());

        m_prompt->answerMessage(yes ? PromptAnswer::Yes : PromptAnswer::No);
        if (byKey)
            QTest::keyClick(m_dialog->TView1(), Qt::Key_Delete);
        else
            QTest::mouseClick(m_dialog->cmdDelete(), Qt::LeftButton);
        QCOMPARE(m_prompt->messages().size(), 1);
        const MessageRequest& box = m_prompt->messages().at(0);
        QCOMPARE(box.text, QStringLiteral("Are you sure you want to delete this profile: Beta.ftp?"));
        QCOMPARE(box.icon, PromptIcon::None);
        QCOMPARE(box.buttons, PromptButtons::YesNo);
        // "Yes" must remove the file and "No" must keep it, hence the negation. Alpha.ftp has to
        // stay in both cases.
        QCOMPARE(QFile::exists(profilePath(QStringLiteral("Beta.ftp"))), !yes);
        QVERIFY(QFile::exists(profilePath(QStringLiteral("Alpha.ftp"))));
        QCOMPARE(profileNodes(*m_dialog), yes ? QStringList{"Alpha.ftp"} : QStringList({"Alpha.ftp", "Beta.ftp"}));
    }

    void deleteWithNothingSelected()
    {
        QVERIFY(writeBytes(profilePath(QStringLiteral("Alpha.ftp")), "[PROFIL]\n"));
        m_dialog->ProfileListRefresh();
        // A refresh may leave a node selected, so the selection is cleared to make sure there is
        // none.
        m_dialog->TView1()->clearSelection();
        // Called directly, because this case has to be handled by the method itself, whatever
        // state the button is in.
        m_dialog->ProfileDelete();
        QCOMPARE(m_prompt->messages().size(), 0);
        QVERIFY(QFile::exists(profilePath(QStringLiteral("Alpha.ftp"))));
    }

    void deleteFailureWarns()
    {
        QVERIFY(writeBytes(profilePath(QStringLiteral("Stuck.ftp")), "[PROFIL]\n"));
        QVERIFY(writeBytes(profilePath(QStringLiteral("Gone.ftp")), "[PROFIL]\n"));
        // Both names have to be listed while they are still files. After the swap below a refresh
        // would drop Stuck.ftp, since folders are not listed, and there would be no node left to
        // click.
        m_dialog->ProfileListRefresh();

        // A file that cannot be deleted (here a folder now stands in its place, which even root
        // cannot remove as a file): a warning naming it and the reason.
        QVERIFY(QFile::remove(profilePath(QStringLiteral("Stuck.ftp"))));
        QVERIFY(QDir(m_folder).mkpath(QStringLiteral("Stuck.ftp/inside")));
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Stuck.ftp")));
        // Two boxes will come: "Yes" answers the question and the next answer closes the warning.
        // The order of these two calls must match.
        m_prompt->answerMessage(PromptAnswer::Yes);
        m_prompt->answerMessage();
        m_dialog->cmdDelete()->click();
        QCOMPARE(m_prompt->messages().size(), 2);
        const MessageRequest& box = m_prompt->messages().at(1);
        QCOMPARE(box.icon, PromptIcon::Warning);
        const QString path = profilePath(QStringLiteral("Stuck.ftp"));
        QVERIFY2(box.text.startsWith(QStringLiteral("The profile file %1 could not be deleted: ").arg(path)),
                 qPrintable(box.text));
        // The text must not stop at the colon, which would mean that the reason was empty.
        QVERIFY2(!box.text.endsWith(QStringLiteral(": ")), qPrintable(box.text));
        QVERIFY(QFileInfo(path).isDir());
        // The list shows the folder as it is now.
        QCOMPARE(profileNodes(*m_dialog), QStringList{QStringLiteral("Gone.ftp")});

        // A file someone else removed already: nothing to report, it leaves the list.
        m_prompt->reset();
        QVERIFY(QFile::remove(profilePath(QStringLiteral("Gone.ftp"))));
        // The tree was last read before the file was removed, so its node is still there to be
        // clicked.
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Gone.ftp")));
        m_prompt->answerMessage(PromptAnswer::Yes);
        m_dialog->cmdDelete()->click();
        // The one box is the question; a file that is already gone counts as deleted and brings no
        // warning.
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(profileNodes(*m_dialog), QStringList());
    }
};

// As the tests run in one program, they rely on the fixture for a fresh window and profile folder
// and must not build on files left by one another.
QTEST_MAIN(TestSiteManagerProfiles)
#include "test_sitemanager_profiles.moc"
