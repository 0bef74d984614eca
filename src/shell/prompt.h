#pragma once

// Every message box and input box of the program goes through this interface, so that the
// boxes look alike and tests can read each one and script its answer.

#include "shell/appinfo.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace larkspan
{

enum class PromptIcon
{
    None,
    Error,
    Warning,
    Information,
    Question,
};

enum class PromptButtons
{
    Ok,
    YesNo,
};

enum class PromptAnswer
{
    Ok,
    Yes,
    No,
};

/// A modal message box: title, icon, buttons and text, and (when valid) the area of the screen it
/// must leave in view (a window whose figures the message is about).
struct MessageRequest
{
    QString title;
    PromptIcon icon = PromptIcon::None;
    PromptButtons buttons = PromptButtons::Ok;
    QString text;
    QRect keepClear{};
    QWidget* owner = nullptr; ///< set: modal to this window only (else to the application)
};

/// Where a box of `box` size goes so that it covers nothing of `keepClear` and stays on `screen`:
/// below it, else above, else to its right, else to its left (centred along it, kept on the
/// screen). Null when no side has room (the box then opens where it would).
std::optional<QPoint> placeClearOf(const QSize& box, const QRect& keepClear, const QRect& screen);

/// A modal input box: prompt, title and the text the answer field starts with.
struct InputRequest
{
    QString prompt;
    QString title;
    QString defaultText;
    bool secret = false; ///< a password: each typed character shows as "*"
    QWidget* owner = nullptr; ///< set: modal to this window only (else to the application)
};

/// A modal box whose buttons carry texts of their own ("Trust once", ...): title, icon, text and the
/// buttons from left to right. `escapeChoice` is the button that closing the box stands for.
struct ChoiceRequest
{
    QString title;
    PromptIcon icon = PromptIcon::None;
    QString text;
    QStringList choices;
    int escapeChoice = 0;
};

/// The question before an existing file is replaced: both files as shown, and whether Resume is
/// offered (the target is smaller).
struct ReplaceRequest
{
    QString title;
    QString text;
    QString sourceLabel; ///< "Source (on the server):" / "Source (local):"
    QString sourceName;
    QString sourceSize; ///< bytes, plain decimal ("" when unknown)
    QString sourceTime; ///< local date and time ("" when unknown)
    QString targetLabel;
    QString targetName;
    QString targetSize;
    QString targetTime;
    bool resumeOffered = false;
    QWidget* owner = nullptr; ///< set: modal to this window only (else to the application)
};

enum class ReplaceChoice
{
    Overwrite,
    OverwriteIfNewer,
    Resume,
    Rename,
    Skip,
    Cancel,
};

struct ReplaceReply
{
    ReplaceChoice choice = ReplaceChoice::Cancel;
    bool applyToRest = false;
};

/// Shows message and input boxes. The program's own implementation opens real boxes; tests
/// install one that answers from a script.
class Prompter
{
public:
    virtual ~Prompter() = default;
    /// Shows the box and returns the button chosen (No when a Yes/No box is closed otherwise).
    virtual PromptAnswer message(const MessageRequest& request) = 0;
    /// Shows the box and returns the text typed, or an empty text when cancelled.
    virtual QString input(const InputRequest& request) = 0;
    /// Shows the box and returns the index of the button chosen. A prompter that cannot show such
    /// boxes answers `escapeChoice`.
    virtual int choice(const ChoiceRequest& request)
    {
        return request.escapeChoice;
    }
    /// Asks what to do with an existing file. A prompter that cannot ask answers Cancel.
    virtual ReplaceReply replace(const ReplaceRequest& request)
    {
        (void)request;
        return {};
    }
};

/// QMessageBox / QInputDialog, modal to the application over the active window, or modal to the
/// request's owner only.
class WidgetPrompter : public Prompter
{
public:
    PromptAnswer message(const MessageRequest& request) override;
    QString input(const InputRequest& request) override;
    int choice(const ChoiceRequest& request) override;
    ReplaceReply replace(const ReplaceRequest& request) override;
};

/// The prompter in use (the widget one unless another is installed).
Prompter& prompter();
/// Installs `prompter` for every later box; null goes back to the widget one. The caller keeps
/// ownership and must uninstall it before it is destroyed.
void setPrompter(Prompter* prompter);

/// A message box with the application title unless another title is given.
PromptAnswer MsgBox(const QString& text,
                    PromptIcon icon = PromptIcon::None,
                    PromptButtons buttons = PromptButtons::Ok,
                    const QString& title = kAppTitle);

/// A message box that leaves `keepClear` (screen coordinates) in view.
PromptAnswer MsgBoxClearOf(const QRect& keepClear,
                           const QString& text,
                           PromptIcon icon = PromptIcon::None,
                           PromptButtons buttons = PromptButtons::Ok,
                           const QString& title = kAppTitle);

/// The same, modal to `owner` only: the other windows take input while it is open.
PromptAnswer MsgBoxFor(QWidget* owner,
                       const QRect& keepClear,
                       const QString& text,
                       PromptIcon icon = PromptIcon::None,
                       PromptButtons buttons = PromptButtons::Ok,
                       const QString& title = kAppTitle);

/// A box with buttons of its own; returns the index of the button chosen.
int ChoiceBox(const QString& text,
              const QStringList& choices,
              int escapeChoice,
              PromptIcon icon = PromptIcon::Question,
              const QString& title = kAppTitle);

/// The replace question.
ReplaceReply ReplaceBox(const ReplaceRequest& request);

/// An input box; returns the answer, empty when cancelled.
QString InputBox(const QString& prompt, const QString& title = kAppTitle, const QString& defaultText = QString());

/// An input box modal to `owner` only.
QString InputBoxFor(QWidget* owner, const QString& prompt, const QString& title, const QString& defaultText);

/// An input box for a password (shown as "*"); returns the answer, empty when cancelled.
QString PasswordBox(const QString& prompt, const QString& title = kAppTitle);

} // namespace larkspan
