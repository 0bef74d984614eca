#pragma once

// A prompter for tests: records every message box and input box the program shows and answers
// each from a queue. A box with no answer queued, or of another kind than the next answer, fails
// the running test (and is answered Ok / No / cancelled so that nothing goes ahead).

#include "shell/prompt.h"

#include <QList>
#include <QString>

#include <functional>
#include <variant>

namespace larkspan::test
{

class ScriptedPrompt : public larkspan::Prompter
{
public:
    /// Installs itself as the program's prompter; the destructor puts the previous one back.
    ScriptedPrompt();
    ~ScriptedPrompt() override;
    ScriptedPrompt(const ScriptedPrompt&) = delete;
    ScriptedPrompt& operator=(const ScriptedPrompt&) = delete;

    /// Queues the answer to the next message box.
    void answerMessage(larkspan::PromptAnswer answer = larkspan::PromptAnswer::Ok);
    /// Queues the answer to the next input box (an empty text stands for Cancel).
    void answerInput(const QString& text);

    /// Queues the answer to the next box with buttons of its own: the index of the button.
    void answerChoice(int index);
    /// Queues the answer to the next replace question.
    void answerReplace(larkspan::ReplaceChoice choice, bool applyToRest = false);

    /// Every message box shown so far, oldest first.
    const QList<larkspan::MessageRequest>& messages() const
    {
        return m_messages;
    }
    /// Every input box shown so far, oldest first.
    const QList<larkspan::InputRequest>& inputs() const
    {
        return m_inputs;
    }
    /// Every replace question shown so far, oldest first.
    const QList<larkspan::ReplaceRequest>& replaces() const
    {
        return m_replaces;
    }
    /// Every box with buttons of its own shown so far, oldest first.
    const QList<larkspan::ChoiceRequest>& choices() const
    {
        return m_choices;
    }
    /// Answers queued but not used yet.
    int pendingAnswers() const
    {
        return static_cast<int>(m_answers.size());
    }
    /// Called for every box as it is shown, before it is answered (to look at the program's state
    /// at that moment).
    void setObserver(std::function<void()> observer)
    {
        m_observer = std::move(observer);
    }
    /// Lenient: a box with no answer queued is answered Ok / No / cancelled / its escape button without failing the
    /// test (for tests that run commands whose boxes are not what they look at).
    void setLenient(bool lenient)
    {
        m_lenient = lenient;
    }
    /// Forgets what was shown and drops the queued answers.
    void reset();

    larkspan::PromptAnswer message(const larkspan::MessageRequest& request) override;
    QString input(const larkspan::InputRequest& request) override;
    int choice(const larkspan::ChoiceRequest& request) override;
    larkspan::ReplaceReply replace(const larkspan::ReplaceRequest& request) override;

private:
    using Answer = std::variant<larkspan::PromptAnswer, QString, int, larkspan::ReplaceReply>;
    QList<Answer> m_answers;
    QList<larkspan::MessageRequest> m_messages;
    QList<larkspan::InputRequest> m_inputs;
    QList<larkspan::ChoiceRequest> m_choices;
    QList<larkspan::ReplaceRequest> m_replaces;
    larkspan::Prompter* m_previous = nullptr;
    std::function<void()> m_observer;
    bool m_lenient = false;
};

/// "Warning", "Error", ... for test messages.
QString iconName(larkspan::PromptIcon icon);

} // namespace larkspan::test
