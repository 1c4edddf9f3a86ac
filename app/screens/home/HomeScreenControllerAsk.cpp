// Asking the notes: the ask button's rules and the run from the question to the answer card.
#include "AskScoring.h"
#include "HomeScreenController.h"

#include "platform/Async.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/pipeline/EntryProvider.h"

#include <QPointer>

namespace {
const QString kTag = QStringLiteral("HomeScreen");
}

bool HomeScreenController::askEnabled() const {
    return _entryProvider && _entryProvider->_isLlmAvailable() && !_isAiSearching;
}

QCoro::Task<void> HomeScreenController::_performAiSearch() {
    QPointer<HomeScreenController> self(this);
    const QString question = _searchText.trimmed();
    if (question.isEmpty()) {
        _showError(QStringLiteral("Enter a query first"));
        co_return;
    }
    if (!_entryProvider || !_entryProvider->_isLlmAvailable()) {
        _showError(
            QStringLiteral("On-device AI not available. Enable Gemini Nano in Google AI Core settings."));
        co_return;
    }
    _isAiSearching = true;
    _aiResponse.reset();
    _aiSourceEntries.clear();
    const quint64 asked = ++_askGeneration;
    emit changed();
    // The question is still the one on the screen: nothing was typed, searched or cleared since.
    const auto current = [self, asked] { return self && self->_shown && self->_askGeneration == asked; };
    const auto finish = [self] {
        if (!self || !self->_shown) return;
        self->_isAiSearching = false;
        emit self->changed();
    };

    AskScoring::Choice choice;
    try {
        choice = co_await AskScoring::chooseForQuestion(question);
    } catch (const std::exception& e) {
        // As reading every note for the question reports it: an empty list, the reason in the error.
        if (self && self->_entryProvider)
            self->_entryProvider->_setError(QStringLiteral("Failed to get entries: ") +
                                            QString::fromUtf8(e.what()));
    }
    if (!self || !self->_shown) co_return;
    if (choice.notesRead == 0) {
        finish();
        if (current()) _showError(QStringLiteral("No entries to search. Create some notes first."));
        co_return;
    }
    if (!current()) {
        finish();
        co_return;
    }

    const AiTextResult result = co_await OnDeviceAiService::instance().answerQuery(question, choice.contexts);
    if (!self || !self->_shown) co_return;
    finish();
    if (!current()) co_return;
    if (result.error) {
        _showError(*result.error);
    } else if (result.text && !result.text->isEmpty()) {
        _aiResponse = *result.text;
        _aiSourceEntries = choice.chosen;
        emit changed();
        // The service keeps nothing of its own: one in the task's frame outlives a closed screen.
        detach(
            [](QPointer<HomeScreenController> c, QString q) -> QCoro::Task<void> {
                RecentSearchesService recent;
                co_await recent.addSearch(q);
                if (c) co_await c->_loadRecentSearches();
            }(self, question),
            kTag);
    } else {
        _showError(QStringLiteral("AI returned empty response. Try rephrasing your question."));
    }
}
