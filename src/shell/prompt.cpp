#include "shell/prompt.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace larkspan
{

namespace
{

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
                    QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    // Texts from a server or a file name must not be read as markup.
    box.setTextFormat(Qt::PlainText);
    const int result = box.exec();
    if (!yesNo)
        return PromptAnswer::Ok;
    return result == QMessageBox::Yes ? PromptAnswer::Yes : PromptAnswer::No;
}

QString WidgetPrompter::input(const InputRequest& request)
{
    bool ok = false;
    const QString text = QInputDialog::getText(QApplication::activeWindow(),
                                               request.title,
                                               request.prompt,
                                               request.secret ? QLineEdit::Password : QLineEdit::Normal,
                                               request.defaultText,
                                               &ok);
    return ok ? text : QString();
}

int WidgetPrompter::choice(const ChoiceRequest& request)
{
    QMessageBox box(
        toBoxIcon(request.icon), request.title, request.text, QMessageBox::NoButton, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    QList<QAbstractButton*> buttons;
    for (const QString& text : request.choices)
        buttons.append(box.addButton(text, QMessageBox::ActionRole));
    if (request.escapeChoice >= 0 && request.escapeChoice < buttons.size()) {
        box.setEscapeButton(buttons.at(request.escapeChoice));
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.at(request.escapeChoice)));
    }
    box.exec();
    const int chosen = int(buttons.indexOf(box.clickedButton()));
    return chosen >= 0 ? chosen : request.escapeChoice;
}

Prompter& prompter()
{
    static WidgetPrompter widgetPrompter;
    return g_installed ? *g_installed : widgetPrompter;
}

void setPrompter(Prompter* prompter)
{
    g_installed = prompter;
}

PromptAnswer MsgBox(const QString& text, PromptIcon icon, PromptButtons buttons, const QString& title)
{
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

QString PasswordBox(const QString& prompt, const QString& title)
{
    return prompter().input({prompt, title, QString(), true});
}

} // namespace larkspan
