/*
 * Takes the place of the program's prompter and answers its boxes from a script. One queue serves
 * all four kinds of box, so a test must queue its answers in the order in which the boxes will
 * come up. Each box function records its request, calls the observer and then takes the first
 * answer if its type fits. Where none fits it returns a fallback, so the command under test still
 * runs to its end.
 */
#include "support/scriptedprompt.h"

#include <QTest>

namespace larkspan::test
{

QString iconName(larkspan::PromptIcon icon)
{
    switch (icon) {
    case PromptIcon::None:
        return QStringLiteral("none");
    case PromptIcon::Error:
        return QStringLiteral("error");
    case PromptIcon::Warning:
        return QStringLiteral("warning");
    case PromptIcon::Information:
        return QStringLiteral("information");
    case PromptIcon::Question:
        return QStringLiteral("question");
    }
    return QStringLiteral("?");
}

// The old prompter is saved before the body installs this one. Nested instances must therefore be
// destroyed in reverse order, each putting back the one it found.
ScriptedPrompt::ScriptedPrompt() : m_previous(&larkspan::prompter())
{
    larkspan::setPrompter(this);
}

ScriptedPrompt::~ScriptedPrompt()
{
    // The widget prompter is the default; anything else installed before goes back in place.
    larkspan::setPrompter(dynamic_cast<larkspan::WidgetPrompter*>(m_previous) ? nullptr : m_previous);
}

void ScriptedPrompt::answerMessage(larkspan::PromptAnswer answer)
{
    m_answers.append(answer);
}

void ScriptedPrompt::answerInput(const QString& text)
{
    m_answers.append(text);
}

void ScriptedPrompt::answerChoice(int index)
{
    m_answers.append(index);
}

void ScriptedPrompt::answerReplace(larkspan::ReplaceChoice choice, bool applyToRest)
{
    m_answers.append(larkspan::ReplaceReply{choice, applyToRest});
}

// The observer and the lenient setting stay as they were.
void ScriptedPrompt::reset()
{
    m_replaces.clear();
    m_answers.clear();
    m_messages.clear();
    m_inputs.clear();
    m_choices.clear();
}

larkspan::PromptAnswer ScriptedPrompt::message(const larkspan::MessageRequest& request)
{
    // Recorded before the observer runs, so that the observer already finds this box in
    // messages().
    m_messages.append(request);
    if (m_observer)
        m_observer();
    const bool yesNo = request.buttons == PromptButtons::YesNo;
    const PromptAnswer fallback = yesNo ? PromptAnswer::No : PromptAnswer::Ok;
    // Lenient mode covers only an empty queue; a queued answer of another kind still fails below.
    if (m_answers.isEmpty() && m_lenient)
        return fallback;
    if (m_answers.isEmpty() || !std::holds_alternative<PromptAnswer>(m_answers.first())) {
        // qFail marks the test as failed but does not leave this function, so a value must still
        // be returned. An answer of the wrong kind stays at the head of the queue, where
        // pendingAnswers() still counts it.
        QTest::qFail(qPrintable(QStringLiteral("unexpected message box \"%1\" (title \"%2\", icon %3)")
                                    .arg(request.text, request.title, iconName(request.icon))),
                     __FILE__,
                     __LINE__);
        return fallback;
    }
    const PromptAnswer answer = std::get<PromptAnswer>(m_answers.takeFirst());
    // The two sides must agree: a YesNo box takes anything but Ok, and other boxes take only Ok.
    // Ok for a YesNo box gives true != false and fails, with the answer already used up.
    if (yesNo != (answer != PromptAnswer::Ok)) {
        QTest::qFail(
            qPrintable(QStringLiteral("message box \"%1\" answered with a button it does not have").arg(request.text)),
            __FILE__,
            __LINE__);
        return fallback;
    }
    return answer;
}

QString ScriptedPrompt::input(const larkspan::InputRequest& request)
{
    m_inputs.append(request);
    if (m_observer)
        m_observer();
    if (m_answers.isEmpty() && m_lenient)
        return QString();
    if (m_answers.isEmpty() || !std::holds_alternative<QString>(m_answers.first())) {
        QTest::qFail(
            qPrintable(QStringLiteral("unexpected input box \"%1\" (title \"%2\")").arg(request.prompt, request.title)),
            __FILE__,
            __LINE__);
        return QString();
    }
    return std::get<QString>(m_answers.takeFirst());
}

int ScriptedPrompt::choice(const larkspan::ChoiceRequest& request)
{
    m_choices.append(request);
    if (m_observer)
        m_observer();
    if (m_answers.isEmpty() && m_lenient)
        return request.escapeChoice;
    if (m_answers.isEmpty() || !std::holds_alternative<int>(m_answers.first())) {
        QTest::qFail(
            qPrintable(QStringLiteral("unexpected choice box \"%1\" (title \"%2\")").arg(request.text, request.title)),
            __FILE__,
            __LINE__);
        return request.escapeChoice;
    }
    const int answer = std::get<int>(m_answers.takeFirst());
    // With three choices the indexes 0 to 2 pass, while -1 and 3 fail.
    if (answer < 0 || answer >= request.choices.size()) {
        QTest::qFail(
            qPrintable(QStringLiteral("choice box \"%1\" answered with a button it does not have").arg(request.text)),
            __FILE__,
            __LINE__);
        return request.escapeChoice;
    }
    return answer;
}

larkspan::ReplaceReply ScriptedPrompt::replace(const larkspan::ReplaceRequest& request)
{
    m_replaces.append(request);
    if (m_observer)
        m_observer();
    if (m_answers.isEmpty() && m_lenient)
        return {};
    if (m_answers.isEmpty() || !std::holds_alternative<larkspan::ReplaceReply>(m_answers.first())) {
        QTest::qFail(qPrintable(QStringLiteral("unexpected replace question for \"%1\"").arg(request.targetName)),
                     __FILE__,
                     __LINE__);
        return {};
    }
    const larkspan::ReplaceReply reply = std::get<larkspan::ReplaceReply>(m_answers.takeFirst());
    // Resume is the one choice that depends on the request; the others are passed on unchecked.
    if (reply.choice == larkspan::ReplaceChoice::Resume && !request.resumeOffered) {
        QTest::qFail("replace question answered Resume, which it does not offer", __FILE__, __LINE__);
        return {};
    }
    return reply;
}

} // namespace larkspan::test
