/*
 * Turns box requests into modal QMessageBox and QInputDialog windows and sends the program's box
 * functions to the prompter in use. Those functions only pack their arguments into a request and
 * pass it to whatever prompter() returns at that moment. Each widget box runs its own event loop
 * through exec(), so the caller waits for the answer while timers and other events go on being
 * handled. The placement arithmetic is kept apart from the widgets and matters only to message
 * boxes given an area to keep in view.
 */
#include "shell/prompt.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace larkspan
{

namespace
{

// Null selects the built-in widget prompter; the pointer is read anew for each box and never
// deleted here.
Prompter* g_installed = nullptr;

QMessageBox::Icon toBoxIcon(PromptIcon icon)
{
    switch (icon) {
    case PromptIcon::Error:
        return QMessageBox::Critical;
    case PromptIcon::Warning:
        return QMessageBox::Warning;
    case PromptIcon::Information:
        return QMessageBox::Information;
    case PromptIcon::Question:
        return QMessageBox::Question;
    case PromptIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

PromptAnswer WidgetPrompter::message(const MessageRequest& request)
{
    const bool yesNo = request.buttons == PromptButtons::YesNo;
    QMessageBox box(toBoxIcon(request.icon),
                    request.title,
                    request.text,
                    yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    request.owner ? request.owner : QApplication::activeWindow());
    // Modality follows the request's owner, not the parent in use: without an owner the active
    // window is still the parent, but the whole application is blocked.
    box.setWindowModality(request.owner ? Qt::WindowModal : Qt::ApplicationModal);
    // Texts from a server or a file name must not be read as markup.
    box.setTextFormat(Qt::PlainText);
    if (request.keepClear.isValid()) {
        // The centre decides which monitor counts when the area spans two; a centre on no screen
        // falls back to the primary one.
        const QScreen* screen = QGuiApplication::screenAt(request.keepClear.center());
        if (screen == nullptr)
            screen = QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            // The size hint stands in for the real size, as the box has not been shown yet.
            // Without a result the box is not moved.
            if (const std::optional<QPoint> at =
                    placeClearOf(box.sizeHint(), request.keepClear, screen->availableGeometry()))
                box.move(*at);
        }
    }
    const int result = box.exec();
    if (!yesNo)
        return PromptAnswer::Ok;
    // Anything but a click on Yes counts as No, so closing the box never confirms.
    return result == QMessageBox::Yes ? PromptAnswer::Yes : PromptAnswer::No;
}

QString WidgetPrompter::input(const InputRequest& request)
{
    QInputDialog box(request.owner ? request.owner : QApplication::activeWindow());
    box.setWindowModality(request.owner ? Qt::WindowModal : Qt::ApplicationModal);
    box.setWindowTitle(request.title);
    box.setLabelText(request.prompt);
    box.setTextEchoMode(request.secret ? QLineEdit::Password : QLineEdit::Normal);
    box.setTextValue(request.defaultText);
    // An accepted empty answer and a cancelled box both give an empty text, so callers cannot tell
    // them apart.
    return box.exec() == QDialog::Accepted ? box.textValue() : QString();
}

int WidgetPrompter::choice(const ChoiceRequest& request)
{
    QMessageBox box(
        toBoxIcon(request.icon), request.title, request.text, QMessageBox::NoButton, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    // Kept in the order of the choices, so that a button's position here is the index to return.
    QList<QAbstractButton*> buttons;
    for (const QString& text : request.choices)
        buttons.append(box.addButton(text, QMessageBox::ActionRole));
    // All buttons share one role, so Qt cannot work out by itself which of several Escape stands
    // for. The same button is the default, so Enter picks it too.
    if (request.escapeChoice >= 0 && request.escapeChoice < buttons.size()) {
        box.setEscapeButton(buttons.at(request.escapeChoice));
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.at(request.escapeChoice)));
    }
    box.exec();
    const int chosen = int(buttons.indexOf(box.clickedButton()));
    // A clicked button that is not in the list, or none at all, gives -1 and so becomes the escape
    // choice.
    return chosen >= 0 ? chosen : request.escapeChoice;
}

std::optional<QPoint> placeClearOf(const QSize& box, const QRect& keepClear, const QRect& screen)
{
    // A margin for the box's frame and a little air.
    constexpr int kGap = 12;
    const QSize room = box + QSize(kGap, kGap);
    // Centres the box on the area, then shifts it back onto the screen; `high` is exclusive. With
    // a screen of 0 to 1920, a 400 wide box centred on 1900 would start at 1700 and is moved to
    // 1520. The inner max keeps the clamp's bounds in order when the box is longer than the
    // screen; it then starts at `low`.
    const auto along = [](int centre, int length, int low, int high) {
        return std::clamp(centre - length / 2, low, std::max(low, high - length));
    };
    // QRect's right() and bottom() name the last pixel inside, hence the + 1 for an exclusive end.
    const int x = along(keepClear.center().x(), box.width(), screen.left(), screen.right() + 1);
    const int y = along(keepClear.center().y(), box.height(), screen.top(), screen.bottom() + 1);
    // With the screen's bottom at 1079 and the area's at 899, 180 pixels are free: a box 160 high
    // needs 172 and goes to y = 911, while one 170 high needs 182 and is tried above instead.
    if (screen.bottom() - keepClear.bottom() >= room.height())
        return QPoint(x, keepClear.bottom() + kGap);
    if (keepClear.top() - screen.top() >= room.height())
        return QPoint(x, keepClear.top() - kGap - box.height());
    if (screen.right() - keepClear.right() >= room.width())
        return QPoint(keepClear.right() + kGap, y);
    if (keepClear.left() - screen.left() >= room.width())
        return QPoint(keepClear.left() - kGap - box.width(), y);
    return std::nullopt;
}

PromptAnswer MsgBoxClearOf(
    const QRect& keepClear, const QString& text, PromptIcon icon, PromptButtons buttons, const QString& title)
{
    // The values are matched by position to the request's fields, so title and text, both strings,
    // would swap unnoticed if the order changed.
    return prompter().message({title, icon, buttons, text, keepClear});
}

PromptAnswer MsgBoxFor(QWidget* owner,
                       const QRect& keepClear,
                       const QString& text,
                       PromptIcon icon,
                       PromptButtons buttons,
                       const QString& title)
{
    return prompter().message({title, icon, buttons, text, keepClear, owner});
}

Prompter& prompter()
{
    static WidgetPrompter widgetPrompter;
    return g_installed ? *g_installed : widgetPrompter;
}

void setPrompter(Prompter* prompter)
{
    // The previous prompter is not remembered: null brings back the widget one, not the one
    // installed before.
    g_installed = prompter;
}

PromptAnswer MsgBox(const QString& text, PromptIcon icon, PromptButtons buttons, const QString& title)
{
    // The area is left as a null rectangle, which is not valid, so the widget prompter skips the
    // placement.
    return prompter().message({title, icon, buttons, text});
}

int ChoiceBox(const QString& text, const QStringList& choices, int escapeChoice, PromptIcon icon, const QString& title)
{
    return prompter().choice({title, icon, text, choices, escapeChoice});
}

QString InputBox(const QString& prompt, const QString& title, const QString& defaultText)
{
    return prompter().input({prompt, title, defaultText});
}

QString InputBoxFor(QWidget* owner, const QString& prompt, const QString& title, const QString& defaultText)
{
    // `false` is the `secret` field, spelled out only to reach `owner` behind it.
    return prompter().input({prompt, title, defaultText, false, owner});
}

QString PasswordBox(const QString& prompt, const QString& title)
{
    return prompter().input({prompt, title, QString(), true});
}

} // namespace larkspan
