// The replace question as a window: both files side by side (name, size in bytes, time), one
// button per answer and "apply to the rest of this run". Every control has a name for screen
// readers and an access key; Escape is Cancel.

#include "shell/prompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace larkspan
{

namespace
{

// Runs a modal dialog and turns the button pressed into a ReplaceReply. ReplaceBox hands the
// request to whatever prompter() returns; WidgetPrompter::replace builds the dialog on the stack
// and blocks in exec() until it closes. The button handlers write into the local reply, which is
// completed from the checkbox afterwards. Labels come from plainLabel, which fixes the format to
// plain text so that a file name containing markup is shown literally.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& accessibleName = QString())
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!accessibleName.isEmpty())
        label->setAccessibleName(accessibleName + QStringLiteral(": ") + text);
    return label;
}

} // namespace

ReplaceReply WidgetPrompter::replace(const ReplaceRequest& request)
{
    QDialog box(request.owner ? request.owner : QApplication::activeWindow());
    box.setObjectName(QStringLiteral("frmReplace"));
    box.setWindowTitle(request.title);
    // With an owner only its window hierarchy is blocked; without one the active window, if there
    // is one, becomes the parent and the whole application is blocked.
    box.setWindowModality(request.owner ? Qt::WindowModal : Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(plainLabel(request.text, &box));

    auto* grid = new QGridLayout;
    const auto addFile = [&](int column, const QString& caption, const QString& name, const QString& size,
                             const QString& time) {
        auto* heading = plainLabel(caption, &box);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        grid->addWidget(heading, 0, column);
        grid->addWidget(plainLabel(name, &box, caption + QStringLiteral(" name")), 1, column);
        // An empty size means unknown. A size of "1024" shows as "1024 bytes", and its accessible
        // name is the caption followed by " size: 1024 bytes".
        grid->addWidget(plainLabel(size.isEmpty() ? QStringLiteral("size unknown") : size + QStringLiteral(" bytes"),
                                   &box,
                                   caption + QStringLiteral(" size")),
                        2,
                        column);
        grid->addWidget(plainLabel(time.isEmpty() ? QStringLiteral("time unknown") : time,
                                   &box,
                                   caption + QStringLiteral(" modified")),
                        3,
                        column);
    };
    addFile(0, request.sourceLabel, request.sourceName, request.sourceSize, request.sourceTime);
    addFile(1, request.targetLabel, request.targetName, request.targetSize, request.targetTime);
    grid->setHorizontalSpacing(24);
    layout->addLayout(grid);

    auto* rest = new QCheckBox(QStringLiteral("&Apply to the rest of this run"), &box);
    rest->setObjectName(QStringLiteral("chkApplyToRest"));
    layout->addWidget(rest);

    ReplaceReply reply;
    auto* buttons = new QHBoxLayout;
    // The click handler copies choice, because addButton's parameters are gone by the time of a
    // click; box and reply can be held by reference since both outlive exec().
    const auto addButton = [&](const QString& text, const char* name, ReplaceChoice choice) {
        auto* button = new QPushButton(text, &box);
        button->setObjectName(QLatin1String(name));
        // An auto-default button takes over Enter when it has the focus. With this off, Enter
        // stays with Skip, the default set below, although Overwrite starts with the focus; Space
        // presses Overwrite.
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, &box, [&box, &reply, choice] {
            reply.choice = choice;
            box.accept();
        });
        buttons->addWidget(button);
        return button;
    };
    QPushButton* overwrite = addButton(QStringLiteral("&Overwrite"), "cmdOverwrite", ReplaceChoice::Overwrite);
    addButton(QStringLiteral("If &newer"), "cmdOverwriteIfNewer", ReplaceChoice::OverwriteIfNewer)
        ->setAccessibleName(QStringLiteral("Overwrite if the source is newer"));
    QPushButton* resume = addButton(QStringLiteral("&Resume"), "cmdResume", ReplaceChoice::Resume);
    resume->setVisible(request.resumeOffered);
    addButton(QStringLiteral("Re&name..."), "cmdRename", ReplaceChoice::Rename);
    QPushButton* skip = addButton(QStringLiteral("&Skip"), "cmdSkip", ReplaceChoice::Skip);
    addButton(QStringLiteral("Cancel"), "cmdCancelRun", ReplaceChoice::Cancel)
        ->setAccessibleName(QStringLiteral("Cancel the run"));
    layout->addLayout(buttons);
    skip->setDefault(true);
    overwrite->setFocus();

    // Must be set before exec(): a rejected dialog runs no click handler, so this value is what
    // remains.
    reply.choice = ReplaceChoice::Cancel; // closing the window or Escape
    box.exec();
    // Cancel drops a ticked checkbox, so a cancelling reply never has applyToRest set.
    reply.applyToRest = rest->isChecked() && reply.choice != ReplaceChoice::Cancel;
    return reply;
}

ReplaceReply ReplaceBox(const ReplaceRequest& request)
{
    return prompter().replace(request);
}

} // namespace larkspan
